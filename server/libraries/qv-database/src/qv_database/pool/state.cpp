/*
 * Reads the component schema's system key/value rows and checks them, along with the server
 * version, against what this code expects. read_system_value fetches one row's value.
 * map_system_db_error turns an undefined table into SystemTableMissing, and parse_system_number
 * turns stored text into an unsigned number. The check functions combine these and return the
 * first failure. require_server_version holds the verdict that check_pg_min_version applies to the
 * fetched version.
 */
#include "qv_database/pool/state.h"

#include <charconv>

#include <fmt/format.h>

#include "qv_common/log/log.h"
#include "qv_database/statement/catalog.h"
#include "qv_schema/system.h"

namespace qv_database::pool {

namespace builder = qv_schema::builder;
using qv_schema::PlomtrixSystem;

namespace {

constexpr std::string_view kTarget = "qv_database::pool::state";
constexpr std::string_view kDbVersionKey = "db_version";
constexpr std::string_view kPlomtrixVersionKey = "plomtrix_version";

}  // namespace

Result<std::optional<std::string>> read_system_value(statement::StatementExecutor& executor, std::string_view key) {
  builder::SelectStatement select;
  // Selects the value column of the row whose name equals key; the key is bound as a value.
  select.column(builder::col(PlomtrixSystem::Value))
      .from(builder::table(PlomtrixSystem::Table))
      .and_where(builder::col(PlomtrixSystem::Name).eq(builder::val(key)));
  auto value = executor.run_fetch_optional_scalar<std::string>(select);
  if (!value.ok()) return map_system_db_error(std::move(value).error());
  return std::move(value).value();
}

DbError map_system_db_error(client::ClientError error) {
  // Only a Database error with SQLSTATE 42P01 counts; errors of any other kind become QueryFailed.
  if (error.kind == client::ClientError::Kind::Database && error.sqlstate == "42P01") {
    return DbError::SystemTableMissing{};
  }
  return DbError::QueryFailed{std::move(error)};
}

Result<std::uint64_t> parse_system_number(std::string_view key, std::string_view text) {
  std::uint64_t number = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, number);
  // Rejects empty text, a leading sign or space, trailing characters and values above 2^64-1. For
  // example, "42" gives 42, while "42x" and "-1" fail.
  if (text.empty() || ec != std::errc() || stop != end) {
    return DbError::InvalidSystemRow{fmt::format("'{}' value '{}' must be an integer", key, text)};
  }
  return number;
}

Result<void> check_plomtrix_version(statement::StatementExecutor& executor) {
  QV_TRY(auto stored, read_system_value(executor, kPlomtrixVersionKey));
  // A stored row replaces this default. A stored "1" and a missing row both give 1, which differs
  // from kPlomtrixGeneration 2 and yields GenerationMismatch{1, 2}.
  std::uint64_t generation = 1;  // schemas from before the row existed
  if (stored) {
    QV_TRY(generation, parse_system_number(kPlomtrixVersionKey, *stored));
  }
  if (generation != kPlomtrixGeneration) return DbError::GenerationMismatch{generation, kPlomtrixGeneration};
  QV_DEBUG(kTarget, "db.check: plomtrix version OK");
  return {};
}

Result<void> check_db_version(statement::StatementExecutor& executor, const qv_schema::schema::SchemaSource& source) {
  std::uint64_t built_in = source.current_version();
  auto stored = read_system_value(executor, kDbVersionKey);
  // Unlike check_plomtrix_version, this does not return SystemTableMissing; it falls through to
  // the missing-row error below. Other errors pass through unchanged.
  if (!stored.ok() && !stored.error().as<DbError::SystemTableMissing>()) return std::move(stored).error();
  if (!stored.ok() || !*stored) {
    return DbError::InvalidSystemRow{
        fmt::format("Missing '{}' row in '{}'", kDbVersionKey, qv_schema::name_of(PlomtrixSystem::Table))};
  }
  QV_TRY(auto database, parse_system_number(kDbVersionKey, **stored));
  // With a built-in version of 6, a stored 7 gives DatabaseNewer("7", 6), and a stored 5 gives
  // DatabaseOutdated naming both numbers.
  if (database > built_in) return DbError::DatabaseNewer{fmt::format("{}", database), built_in};
  if (database < built_in) {
    return DbError::DatabaseOutdated{
        fmt::format("Plomtrix database version is '{}', binary database version is '{}'", database, built_in)};
  }
  QV_DEBUG(kTarget, "db.check: db version OK");
  return {};
}

Result<void> check_pg_min_version(statement::StatementExecutor& executor) {
  builder::SelectStatement select;
  // The setting is cast to int in SQL, so decode<std::int32_t> sees an int4 column instead of
  // text.
  select.column(builder::custom("CAST($1 AS int)", {statement::current_setting("server_version_num")}));
  auto number = executor.run_fetch_optional_scalar<std::int32_t>(select);
  if (!number.ok()) return DbError::QueryFailed{std::move(number).error()};
  return require_server_version(*number);
}

Result<void> require_server_version(std::optional<std::int32_t> server_version_num) {
  // No row counts as 0, which always falls below the minimum. A value of 140005 fails with
  // PostgresTooOld{140005, 150000}, while 150000 or more passes.
  std::int32_t found = server_version_num.value_or(0);
  if (found < kMinServerVersionNum) return DbError::PostgresTooOld{found, kMinServerVersionNum};
  QV_DEBUG(kTarget, qv_common::log::Fields{{"server_version_num", found}}, "db.check: postgres version OK");
  return {};
}

}  // namespace qv_database::pool
