#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv_database/error.h"
#include "qv_database/statement/executor.h"
#include "qv_schema/schema/source.h"

// The system key/value table of a component schema, and the checks that any
// pool can run on the schema and its server.
namespace qv_database::pool {

// The oldest server the catalogue runs on (server_version_num of 15.0).
inline constexpr std::int32_t kMinServerVersionNum = 150000;
// The product generation this code works with.
inline constexpr std::uint64_t kPlomtrixGeneration = 2;

// The value of the row named `key`; absent when there is no such row.
Result<std::optional<std::string>> read_system_value(statement::StatementExecutor& executor, std::string_view key);

// An undefined table (SQLSTATE 42P01) is SystemTableMissing; anything else QueryFailed.
DbError map_system_db_error(client::ClientError error);

// A stored number: decimal digits only, else InvalidSystemRow naming the key
// and the stored text.
Result<std::uint64_t> parse_system_number(std::string_view key, std::string_view text);

// The "plomtrix_version" row (absent counts as 1) must hold the current generation.
Result<void> check_plomtrix_version(statement::StatementExecutor& executor);

// The "db_version" row must be present and equal the source's version. A
// missing table counts as a missing row.
Result<void> check_db_version(statement::StatementExecutor& executor, const qv_schema::schema::SchemaSource& source);

// The server must be PostgreSQL 15 or later.
Result<void> check_pg_min_version(statement::StatementExecutor& executor);
// The verdict on a server_version_num (no row counts as 0).
Result<void> require_server_version(std::optional<std::int32_t> server_version_num);

}  // namespace qv_database::pool
