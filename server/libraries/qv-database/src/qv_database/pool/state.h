#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "qv_database/error.h"
#include "qv_database/statement/executor.h"

// The system key/value table of a component schema.
namespace qv_database::pool {

// The value of the row named `key`; absent when there is no such row.
Result<std::optional<std::string>> read_system_value(statement::StatementExecutor& executor, std::string_view key);

// An undefined table (SQLSTATE 42P01) is SystemTableMissing; anything else QueryFailed.
DbError map_system_db_error(client::ClientError error);

}  // namespace qv_database::pool
