#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qv_database/client/connection.h"
#include "qv_database/statement/builder.h"

namespace qv_database::statement {

// Execution operations: (SQL text, values, connection) to the operation's value
// or the client's error.
namespace op {

using qv_schema::builder::Values;

// Rows affected.
client::Result<std::uint64_t> execute(const std::string& sql, const Values& values, client::Connection& connection);

// The first column of one row, decoded as T (bool, std::int32_t or std::string);
// a null is a decoding error.
template <class T>
client::Result<T> decode(const client::QueryResult& result, int row, int column);
template <>
client::Result<bool> decode<bool>(const client::QueryResult& result, int row, int column);
template <>
client::Result<std::int32_t> decode<std::int32_t>(const client::QueryResult& result, int row, int column);
template <>
client::Result<std::string> decode<std::string>(const client::QueryResult& result, int row, int column);

// The rows as they came, for statements that return more than one value.
client::Result<client::QueryResult> fetch_all(const std::string& sql, const Values& values,
                                              client::Connection& connection);

// Absent without a row; otherwise the first column of the first row.
template <class T>
client::Result<std::optional<T>> fetch_optional_scalar(const std::string& sql, const Values& values,
                                                       client::Connection& connection) {
  QV_TRY(auto result, connection.query(sql, values));
  if (result.rows() == 0) return std::optional<T>();
  QV_TRY(T value, decode<T>(result, 0, 0));
  return std::optional<T>(std::move(value));
}

// The first column of the one row; no row is an error.
template <class T>
client::Result<T> fetch_one_scalar(const std::string& sql, const Values& values, client::Connection& connection) {
  QV_TRY(auto result, connection.query(sql, values));
  if (result.rows() == 0) {
    return client::ClientError::of(client::ClientError::Kind::RowNotFound, "the query returned no row");
  }
  return decode<T>(result, 0, 0);
}

}  // namespace op

// Where statements run: a pool (pool::PoolExecutor, each run acquires a
// connection and gives it back) or one connection (runs follow one another on it).
class StatementExecutor {
 public:
  virtual ~StatementExecutor() = default;

  // Builds the statement and runs `operation` on a connection.
  template <class Statement, class Operation>
  auto run(const Statement& statement, Operation operation)
      -> decltype(operation(std::string(), op::Values(), std::declval<client::Connection&>())) {
    Built built = build_statement(statement);
    std::optional<decltype(operation(built.sql, built.values, std::declval<client::Connection&>()))> out;
    auto acquired = with_connection([&](client::Connection& c) { out.emplace(operation(built.sql, built.values, c)); });
    if (!acquired.ok()) return std::move(acquired).error();
    return std::move(*out);
  }

  template <class Statement>
  client::Result<std::uint64_t> run_execute(const Statement& statement) {
    return run(statement, op::execute);
  }

  template <class T, class Statement>
  client::Result<std::optional<T>> run_fetch_optional_scalar(const Statement& statement) {
    return run(statement, op::fetch_optional_scalar<T>);
  }

 protected:
  virtual client::Result<void> with_connection(const std::function<void(client::Connection&)>& body) = 0;
};

class ConnectionExecutor final : public StatementExecutor {
 public:
  explicit ConnectionExecutor(client::Connection& connection) : connection_(connection) {}

 protected:
  client::Result<void> with_connection(const std::function<void(client::Connection&)>& body) override;

 private:
  client::Connection& connection_;
};

}  // namespace qv_database::statement
