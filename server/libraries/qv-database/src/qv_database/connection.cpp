/*
 * Runs lists of SQL texts one after another and stores secrets in settings local to the
 * transaction. The connection overload of execute_batch wraps connection.query in a callback and
 * passes it to the callback overload. That overload logs each text, runs it in order and returns
 * the first error. set_local_secret first runs a DO block that quiets server logging for
 * superusers, then calls pg_catalog.set_config with name and value as bound parameters.
 */
#include "qv_database/connection.h"

#include "qv_common/log/log.h"
#include "qv_database/statement/builder.h"
#include "qv_database/statement/executor.h"

namespace qv_database::connection {

namespace builder = qv_schema::builder;

client::Result<void> execute_batch(client::Connection& connection, const std::vector<std::string>& texts) {
  // The query's result is dropped; only its error reaches the caller, through QV_TRY_VOID.
  return execute_batch(texts, [&](const std::string& text) -> client::Result<void> {
    QV_TRY_VOID(connection.query(text));
    return {};
  });
}

client::Result<void> execute_batch(const std::vector<std::string>& texts,
                                   const std::function<client::Result<void>(const std::string&)>& run) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Checking the level first means the field list is never built when debug logging is off.
    // stmt_index counts from 1, so three texts log as 1 of 3, 2 of 3 and 3 of 3.
    if (qv_common::log::level_enabled(qv_common::log::Level::Debug)) {
      qv_common::log::emit(qv_common::log::Level::Debug, "qv_database::connection", "Executing batch statement",
                           {{"stmt_index", i + 1}, {"stmt_total", texts.size()}, {"sql", texts[i]}});
    }
    // A failure returns at once, so later texts never run; texts that already ran are not undone
    // here.
    QV_TRY_VOID(run(texts[i]));
  }
  return {};
}

namespace {

// Every setting that has the server log a statement's text or its parameters.
constexpr const char* kQuietLogSql =
    "DO $$ BEGIN IF pg_catalog.current_setting('is_superuser')::pg_catalog.bool THEN "
    "SET LOCAL log_statement = 'none'; SET LOCAL log_min_duration_statement = -1; "
    "SET LOCAL log_min_duration_sample = -1; SET LOCAL log_parameter_max_length = 0; "
    "SET LOCAL log_parameter_max_length_on_error = 0; END IF; END $$";

}  // namespace

client::Result<void> set_local_secret(client::Connection& connection, std::string_view name, std::string_view value) {
  // Must run before set_config and in the same transaction, because the SET LOCAL values last only
  // until that transaction ends.
  QV_TRY_VOID(connection.query(kQuietLogSql));
  builder::SelectStatement select;
  select.column(builder::func("pg_catalog.set_config", {builder::val(name), builder::val(value), builder::val(true)}));
  auto built = statement::build_statement(select);
  QV_TRY_VOID(statement::op::execute(built.sql, built.values, connection));
  return {};
}

}  // namespace qv_database::connection
