// The client against the test server: values, errors, refused texts.
#include <gtest/gtest.h>

#include "qv_schema/builder/postgres.h"
#include "test_database.h"

using namespace qv_test;
namespace b = qv_schema::builder;
using qv_database::client::ClientError;

namespace {

// Checks the client against the test server. Parameters bound as $1 come back with their server
// type and exact text, and b::literal and quoted builder names keep their meaning. Texts with two
// statements, NUL bytes or COPY FROM STDIN are refused. Failures arrive as ClientError values
// whose kind tells client refusals, server errors and connection failures apart, and several tests
// check that the connection still answers after a refusal.
class Client : public PostgresTest {};

// Values that try to end their literal early.
const char* const kHostileTexts[] = {
    "it's", "a\\b", "\\'; SELECT 1; --", "x\\", "'') OR true --", "$$ $1 \" \\\\' E'", "caf\xC3\xA9 \xE2\x82\xAC",
};

}  // namespace

TEST_F(Client, ParametersTravelApartFromTheText) {
  auto c = connect();
  struct Case {
    b::Value value;
    const char* type;
    const char* text;
  };
  // The int32 minimum is written -2147483647 - 1 because 2147483648 alone does not fit in int, so
  // negating it would give a wider type. The null Value is expected to come back typed text.
  const Case cases[] = {
      {b::Value(true), "boolean", "true"},
      {b::Value(std::int32_t{-2147483647 - 1}), "integer", "-2147483648"},
      {b::Value(std::int64_t{9223372036854775807}), "bigint", "9223372036854775807"},
      {b::Value(0.1), "double precision", "0.1"},
      {b::Value("text"), "text", "text"},
      {b::Value(), "text", "NULL"},
  };
  for (const auto& k : cases) {
    // Casting x to text in the outer query makes every cell readable as text, while pg_typeof
    // shows the type the server gave $1, e.g. bigint for the int64 case.
    auto result = must(c, "SELECT x::text, pg_typeof(x)::text FROM (SELECT $1 AS x) AS s", {k.value});
    // A null cell is compared as the string NULL, so it cannot pass for an empty text.
    EXPECT_EQ(result.is_null(0, 0) ? "NULL" : std::string(result.text(0, 0)), k.text);
    EXPECT_EQ(result.text(0, 1), k.type);
  }
  // Sent as parameters, the hostile texts come back byte for byte.
  for (const char* text : kHostileTexts) EXPECT_EQ(scalar(c, "SELECT $1", {b::Value(text)}), text);
}

TEST_F(Client, InlineLiteralsMeanTheirValueWhateverTheStringSetting) {
  auto c = connect();
  // Each text must survive both settings, since with standard_conforming_strings off, backslashes
  // inside plain quotes act as escapes.
  for (const char* setting : {"on", "off"}) {
    must(c, fmt::format("SET standard_conforming_strings = {}", setting));
    must(c, "SET escape_string_warning = off");
    for (const char* text : kHostileTexts) {
      auto sql = "SELECT " + b::literal(b::Value(text)) + " AS v";
      EXPECT_EQ(column_of(c, sql), std::vector<std::string>{text}) << setting << ": " << sql;
    }
  }
}

TEST_F(Client, QuotedIdentifiersNameWhatTheySay) {
  auto c = connect();
  // The names hold a double quote and a semicolon, so the test passes only if they are quoted well
  // enough that the server creates exactly that table and column.
  b::TableCreateStatement create("odd \"table\"; DROP");
  create.column(b::ColumnDef("col\"umn").text());
  must(c, b::to_sql(create));
  b::InsertStatement insert("odd \"table\"; DROP");
  insert.columns({"col\"umn"});
  ASSERT_TRUE(insert.values({b::val("v")}));
  auto built = b::to_sql_with_values(insert);
  must(c, built.sql, built.values);
  // relkind 'r' limits pg_class to ordinary tables, and the test schema holds only this one.
  EXPECT_EQ(
      scalar(c, "SELECT relname FROM pg_class WHERE relnamespace = current_schema()::regnamespace AND relkind = 'r'"),
      "odd \"table\"; DROP");
  EXPECT_EQ(scalar(c, b::to_sql(b::SelectStatement().column(b::col("col\"umn")).from(b::table("odd \"table\"; DROP")))),
            "v");
}

TEST_F(Client, OneStatementPerText) {
  auto c = connect();
  // Kind Database with sqlstate 42601, the server's syntax error, shows the server refused the
  // text, not the client.
  auto error = refused(c, "SELECT 1; SELECT 2");
  EXPECT_EQ(error.kind, ClientError::Kind::Database);
  EXPECT_EQ(error.sqlstate, "42601");
  // The connection stays usable.
  EXPECT_EQ(scalar(c, "SELECT 3"), "3");
}

TEST_F(Client, NulBytesAreRefusedBeforeSending) {
  auto c = connect();
  // sizeof cut - 1 drops only the terminating NUL, so the string keeps the embedded one and the
  // DROP after it. The three-byte parameter likewise holds a NUL.
  const char cut[] = "SELECT 1\0; DROP TABLE x";
  EXPECT_EQ(refused(c, std::string(cut, sizeof cut - 1)).kind, ClientError::Kind::InvalidInput);
  EXPECT_EQ(refused(c, "SELECT $1", {b::Value(std::string("a\0b", 3))}).kind, ClientError::Kind::InvalidInput);
  EXPECT_EQ(scalar(c, "SELECT 1"), "1");
}

TEST_F(Client, ServerErrorsKeepTheirSqlstateAndTexts) {
  auto c = connect();
  must(c, "CREATE TABLE u (name text PRIMARY KEY)");
  must(c, "INSERT INTO u VALUES ($1)", {b::Value("ann")});
  // Inserting the same key again breaks the primary key: sqlstate 23505, with the server's message
  // and detail kept verbatim.
  auto error = refused(c, "INSERT INTO u VALUES ($1)", {b::Value("ann")});
  EXPECT_EQ(error.kind, ClientError::Kind::Database);
  EXPECT_EQ(error.sqlstate, "23505");
  EXPECT_EQ(error.message, "duplicate key value violates unique constraint \"u_pkey\"");
  EXPECT_EQ(error.detail, "Key (name)=(ann) already exists.");
  EXPECT_EQ(refused(c, "SELECT * FROM missing").sqlstate, "42P01");
  // COPY FROM STDIN is refused as InvalidInput, and the count of 1 after it shows the failed
  // insert added nothing.
  EXPECT_EQ(refused(c, "COPY u FROM STDIN").kind, ClientError::Kind::InvalidInput);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM u"), "1");
}

TEST_F(Client, ConnectionFailuresAreErrors) {
  // Opening a database that does not exist fails with kind Connection, and the message names that
  // database.
  auto bad = qv_database::client::Connection::open(server() + " dbname=no_such_database");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ClientError::Kind::Connection);
  EXPECT_NE(bad.error().message.find("no_such_database"), std::string::npos) << bad.error().message;
}
