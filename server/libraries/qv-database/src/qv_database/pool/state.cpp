#include "qv_database/pool/state.h"

#include "qv_schema/system.h"

namespace qv_database::pool {

namespace builder = qv_schema::builder;
using qv_schema::PlomtrixSystem;

Result<std::optional<std::string>> read_system_value(statement::StatementExecutor& executor, std::string_view key) {
  builder::SelectStatement select;
  select.column(builder::col(PlomtrixSystem::Value))
      .from(builder::table(PlomtrixSystem::Table))
      .and_where(builder::col(PlomtrixSystem::Name).eq(builder::val(key)));
  auto value = executor.run_fetch_optional_scalar<std::string>(select);
  if (!value.ok()) return map_system_db_error(std::move(value).error());
  return std::move(value).value();
}

DbError map_system_db_error(client::ClientError error) {
  if (error.kind == client::ClientError::Kind::Database && error.sqlstate == "42P01") {
    return DbError::SystemTableMissing{};
  }
  return DbError::QueryFailed{std::move(error)};
}

}  // namespace qv_database::pool
