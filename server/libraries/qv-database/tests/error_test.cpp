/*
 * Checks DbError without a server: the numeric code each variant carries and its text form, how
 * pool::map_system_db_error sorts client errors from the system-table read, and how
 * build_statement turns literal values into numbered parameters. Each test is table-driven or a
 * short sequence, and none needs a connection.
 */
#include <gtest/gtest.h>

#include "qv_database/error.h"
#include "qv_database/pool/state.h"
#include "qv_database/statement/builder.h"
#include "qv_database/statement/catalog.h"

using namespace qv_database;
namespace b = qv_schema::builder;

// The code of each variant is part of the contract. A new variant needs a row here, and the
// numbers are not contiguous, so a code cannot be derived from a variant's position.
TEST(DbError, MembersCarryTheirCodes) {
  auto client_error = client::ClientError::of(client::ClientError::Kind::Connection, "gone");
  struct Case {
    DbError error;
    std::uint16_t code;
  };
  const Case cases[] = {
      {DbError::SystemTableMissing{}, 5000},
      {DbError::DatabaseOutdated{"12"}, 5001},
      {DbError::DatabaseNewer{"14", 13}, 5002},
      {DbError::InvalidSystemRow{"db_version"}, 5003},
      {DbError::InvalidName{"schema", "a b"}, 5004},
      {DbError::RefusedRole{"postgres", "is a superuser"}, 5005},
      {DbError::InvalidSetting{"admin_password_hash", "is not an argon2id hash"}, 5006},
      {DbError::GrantIneffective{"app_rw", "no privileges were granted for \"users\""}, 5007},
      {DbError::ExecutionFailed{client_error}, 5008},
      {DbError::QueryFailed{client_error}, 5009},
      {DbError::SchemaMissing{"catalogue"}, 5010},
      {DbError::RefusedSchema{"catalogue", "belongs to role mallory, not to the owner app_owner"}, 5011},
      {DbError::GenerationMismatch{3, 2}, 5017},
      {DbError::PostgresTooOld{140000, 150000}, 5020},
      {DbError::ServingRoleBypassesRls{}, 5021},
      {DbError::MissingPrivilege{"CREATE"}, 5022},
      {DbError::ServingRoleAcrossProjects{"serving"}, 5023},
      {DbError::ServingRoleOutsideProject{"serving", "app_rw"}, 5024},
      {DbError::ServingRoleNotSessionUser{"serving", "app_rw"}, 5025},
      {DbError::UpgradeLocked{"catalogue"}, 5046},
      {DbError::InProjectRoleAcrossProjects{}, 5050},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.code(), c.code) << c.error.to_string();
  // The text form is the variant's name followed by its fields in order.
  EXPECT_EQ(DbError(DbError::DatabaseNewer{"14", 13}).to_string(), "DatabaseNewer(14, 13)");
}

// Only a server-reported 42P01 (undefined table) becomes SystemTableMissing. Any other SQLSTATE,
// such as 42501, is wrapped in QueryFailed with its sqlstate and message kept as they came.
TEST(DbError, SystemReadsMapUndefinedTableOnly) {
  client::ClientError undefined_table;
  undefined_table.sqlstate = "42P01";
  undefined_table.message = "relation \"plomtrix_system\" does not exist";
  EXPECT_NE(pool::map_system_db_error(undefined_table).as<DbError::SystemTableMissing>(), nullptr);

  client::ClientError denied;
  denied.sqlstate = "42501";
  denied.message = "permission denied for table plomtrix_system";
  auto mapped = pool::map_system_db_error(denied);
  ASSERT_NE(mapped.as<DbError::QueryFailed>(), nullptr);
  EXPECT_EQ(mapped.as<DbError::QueryFailed>()->error.sqlstate, "42501");
  EXPECT_EQ(mapped.as<DbError::QueryFailed>()->error.message, denied.message);

  // The SQLSTATE alone decides, and only for an error the server reported.
  auto lost = client::ClientError::of(client::ClientError::Kind::Connection, "42P01");
  // The message text "42P01" on a Connection-kind error does not count. Only the sqlstate of a
  // server error is consulted, never the message.
  EXPECT_NE(pool::map_system_db_error(lost).as<DbError::QueryFailed>(), nullptr);
}

// Each val() becomes the next $n in the order it appears in the text, including the setting name
// passed to current_setting. "p'1" is never spliced into the SQL, so its quote needs no escaping.
TEST(BuildStatement, LiteralsBecomeParametersInOrder) {
  b::SelectStatement select;
  select.column(b::col("value"))
      .from(b::table("plomtrix_system"))
      .and_where(b::col("name").eq(b::val("db_version")))
      .and_where(statement::current_setting("app.project_id").eq(b::val("p'1")))
      .and_where(statement::current_user().ne(b::val(true)));
  auto built = statement::build_statement(select);
  EXPECT_EQ(built.sql,
            R"(SELECT "value" FROM "plomtrix_system" WHERE "name" = $1 AND pg_catalog.current_setting($2) = $3 )"
            R"(AND current_user <> $4)");
  // Values keep their types: the string stays a string and true stays a bool.
  EXPECT_EQ(built.values, (b::Values{"db_version", "app.project_id", "p'1", true}));

  b::InsertStatement insert("plomtrix_system");
  insert.columns({"name", "value"});
  ASSERT_TRUE(insert.values({b::val("a\\b"), b::val(std::int64_t{5})}));
  built = statement::build_statement(insert);
  EXPECT_EQ(built.sql, R"(INSERT INTO "plomtrix_system" ("name", "value") VALUES ($1, $2))");
  // The backslash reaches the values unescaped, because it is sent as a parameter.
  EXPECT_EQ(built.values, (b::Values{"a\\b", std::int64_t{5}}));
}
