/*
 * Runs built statements on a connection and decodes single result cells into C++ values. execute
 * returns the number of affected rows, and fetch_all returns the whole result. Each decode
 * specialization first checks the column's bounds, its type oid and null through non_null, then
 * parses the server's text form. ConnectionExecutor hands its single connection_ to every body.
 */
#include "qv_database/statement/executor.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace qv_database::statement {
namespace op {
namespace {

constexpr unsigned kBoolOid = 16;
constexpr unsigned kInt4Oid = 23;
// Only these oids decode as std::string; any other type, numeric ones included, is a Decode error.
constexpr unsigned kTextOids[] = {25, 1043, 1042, 19, 705};  // text, varchar, bpchar, name, unknown

client::ClientError decode_error(std::string message) {
  return client::ClientError::of(client::ClientError::Kind::Decode, std::move(message));
}

client::Result<std::string_view> non_null(const client::QueryResult& result, int row, int column, unsigned oid,
                                          bool type_ok, const char* wanted) {
  // The bounds check comes first because callers pass oid 0 for a column out of range, and without
  // it the message would name a wrong type.
  if (column >= result.columns()) return decode_error(fmt::format("no column {} in the result", column));
  if (!type_ok) return decode_error(fmt::format("column {} has type oid {}, not {}", column, oid, wanted));
  if (result.is_null(row, column)) return decode_error(fmt::format("column {} is null, expected {}", column, wanted));
  return result.text(row, column);
}

}  // namespace

client::Result<std::uint64_t> execute(const std::string& sql, const Values& values, client::Connection& connection) {
  QV_TRY(auto result, connection.query(sql, values));
  return result.rows_affected();
}

client::Result<client::QueryResult> fetch_all(const std::string& sql, const Values& values,
                                              client::Connection& connection) {
  return connection.query(sql, values);
}

template <>
client::Result<bool> decode<bool>(const client::QueryResult& result, int row, int column) {
  unsigned oid = column < result.columns() ? result.type_oid(column) : 0;
  QV_TRY(auto text, non_null(result, row, column, oid, oid == kBoolOid, "boolean"));
  // Booleans arrive in text form as "t" or "f"; anything other than "t" decodes as false.
  return text == "t";
}

template <>
client::Result<std::int32_t> decode<std::int32_t>(const client::QueryResult& result, int row, int column) {
  unsigned oid = column < result.columns() ? result.type_oid(column) : 0;
  QV_TRY(auto text, non_null(result, row, column, oid, oid == kInt4Oid, "integer"));
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters or an out-of-range value fail instead of truncating; "12a" gives "bad
  // integer '12a'".
  if (ec != std::errc() || end != text.data() + text.size()) return decode_error(fmt::format("bad integer '{}'", text));
  return value;
}

template <>
client::Result<std::string> decode<std::string>(const client::QueryResult& result, int row, int column) {
  unsigned oid = column < result.columns() ? result.type_oid(column) : 0;
  bool is_text = std::find(std::begin(kTextOids), std::end(kTextOids), oid) != std::end(kTextOids);
  QV_TRY(auto text, non_null(result, row, column, oid, is_text, "text"));
  return std::string(text);
}

}  // namespace op

client::Result<void> ConnectionExecutor::with_connection(const std::function<void(client::Connection&)>& body) {
  // Every body runs on the same connection, so all statements share its session and transaction
  // state.
  body(connection_);
  return {};
}

}  // namespace qv_database::statement
