/*
 * Tests for the SQL builder that compare rendered text with exact expected strings. They cover
 * identifier and literal quoting, how values render inline through to_sql and as numbered
 * parameters through to_sql_with_values, SELECT with joins and subqueries, where operators get
 * parentheses, INSERT, UPDATE and DELETE, and the table and index DDL. The identifier sets
 * declared at the top name the tables and columns used throughout.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qv_schema/builder/postgres.h"

using namespace qv_schema::builder;

namespace {

// As the expected texts show, the table renders as its string and each member as a snake_case
// column, e.g. CreatedById as "created_by_id".
QV_IDENTIFIERS(Users, "users", Id, Name, CreatedById)
QV_IDENTIFIERS(Runs, "runs", Id, UserId, Status, StartedOn)

}  // namespace

// Every identifier is wrapped in double quotes with each embedded quote doubled, so a lone quote
// becomes four characters; qualified columns and aliases quote each part separately.
TEST(Builder, QuotesEveryIdentifierAndDoublesEmbeddedQuotes) {
  EXPECT_EQ(quote_identifier("users"), "\"users\"");
  EXPECT_EQ(quote_identifier("we\"ird"), "\"we\"\"ird\"");
  EXPECT_EQ(quote_identifier("\""), "\"\"\"\"");
  EXPECT_EQ(quote_identifiers({"a", "b\"c"}), "\"a\", \"b\"\"c\"");
  SelectStatement s;
  s.column(col("t\"x", "c\"y")).from(table_as("bad\" name", "a\"lias"));
  EXPECT_EQ(to_sql(s), R"(SELECT "t""x"."c""y" FROM "bad"" name" AS "a""lias")");
}

TEST(Builder, StringLiteralsCannotBeEnded) {
  struct Case {
    const char* value;
    const char* literal;
  };
  // Each input pairs with its exact literal: single quotes are doubled, and any backslash switches
  // to the E'' form with the backslash doubled, so neither a quote nor a backslash can close the
  // literal early; non-ASCII bytes pass through unchanged.
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"it's", "'it''s'"},
      {"'", "''''"},
      {"a\\b", "E'a\\\\b'"},
      {"\\'; DROP TABLE users; --", "E'\\\\''; DROP TABLE users; --'"},
      {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_literal(c.value), c.literal) << c.value;
}

TEST(Builder, ValuesInlineAndAsParameters) {
  struct Case {
    Value value;
    const char* literal;
  };
  // NULL and booleans render as keywords, numbers bare and strings quoted; the 64-bit case checks
  // that every digit survives.
  const Case cases[] = {
      {Value(), "NULL"},
      {Value(true), "TRUE"},
      {Value(false), "FALSE"},
      {Value(std::int32_t{-7}), "-7"},
      {Value(std::int64_t{9007199254740993}), "9007199254740993"},
      {Value(2.5), "2.5"},
      {Value("o'k"), "'o''k'"},
  };
  // Bound, every value becomes exactly one $1 parameter and comes back equal to the input, NULL
  // included.
  for (const auto& c : cases) {
    EXPECT_EQ(to_sql(val(c.value)), c.literal);
    auto bound = to_sql_with_values(val(c.value));
    EXPECT_EQ(bound.sql, "$1");
    ASSERT_EQ(bound.values.size(), 1u);
    EXPECT_EQ(bound.values[0], c.value);
  }
}

TEST(Builder, SelectWithJoinsSubqueriesGroupingAndCase) {
  // The inner count uses FILTER to count only rows whose status is D or F, grouped per user.
  SelectStatement counts;
  counts.expr_as(col(Runs::Table, Runs::UserId), "user_id")
      .expr_as(count_star().filter(col(Runs::Table, Runs::Status).is_in({val("D"), val("F")})), "finished")
      .from(table(Runs::Table))
      .group_by(col(Runs::Table, Runs::UserId));
  SelectStatement s;
  // The outer query mixes a qualified asterisk, COALESCE, CASE, a custom template, a self join
  // under an alias, a joined subquery, a row comparison and NOT IN.
  s.column(asterisk(Users::Table))
      .expr_as(coalesce({col("c", "finished"), val(0)}), "finished")
      .expr_as(case_when(col("c", "finished").gt(val(0)), val("busy")).else_(val("idle")), "state")
      .expr_as(custom("COALESCE($1, $2)", {col("c", "user_id"), val("none")}), "who")
      .from(table(Users::Table))
      .left_join(table_as(Users::Table, "author"), col("author", Users::Id).eq(col(Users::Table, Users::CreatedById)))
      .inner_join(subquery_as(counts, "c"), col("c", "user_id").eq(col(Users::Table, Users::Id)))
      .and_where(tuple({col(Users::Name), col(Users::Id)}).gt(tuple({val("m"), val("0")})))
      .and_where(col(Users::Name).is_not_in({val("system")}))
      .order_by(col(Users::Name), Order::Desc)
      .limit(10);
  // The shape holds {0} to {10} where values appear, so one text checks both inline literals and
  // bound parameter numbers.
  const char* shape =
      R"(SELECT "users".*, COALESCE("c"."finished", {0}) AS "finished", )"
      R"(CASE WHEN "c"."finished" > {1} THEN {2} ELSE {3} END AS "state", COALESCE("c"."user_id", {4}) AS "who" )"
      R"(FROM "users" LEFT JOIN "users" AS "author" ON "author"."id" = "users"."created_by_id" )"
      R"(INNER JOIN (SELECT "runs"."user_id" AS "user_id", COUNT(*) FILTER (WHERE "runs"."status" IN ({5}, {6})) AS "finished" )"
      R"(FROM "runs" GROUP BY "runs"."user_id") AS "c" ON "c"."user_id" = "users"."id" )"
      R"(WHERE ("name", "id") > ({7}, {8}) AND "name" NOT IN ({9}) ORDER BY "name" DESC LIMIT {10})";
  // Inline, numbers stay bare and strings are quoted; the custom template's $1 and $2 are replaced
  // by its arguments rather than left as parameters.
  EXPECT_EQ(to_sql(s), fmt::format(fmt::runtime(shape), "0", "0", "'busy'", "'idle'", "'none'", "'D'", "'F'", "'m'",
                                   "'0'", "'system'", "10"));
  // Parameters are numbered in the order they appear in the text, subqueries
  // and custom arguments included.
  auto bound = to_sql_with_values(s);
  // The outer select's values take $1 to $5, the subquery's D and F take $6 and $7, and the WHERE
  // and LIMIT values follow.
  EXPECT_EQ(bound.sql,
            fmt::format(fmt::runtime(shape), "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$10", "$11"));
  EXPECT_EQ(bound.values, (Values{0, 0, "busy", "idle", "none", "D", "F", "m", "0", "system", std::int64_t{10}}));
}

TEST(Builder, ParenthesesFollowPrecedence) {
  struct Case {
    Expr expr;
    const char* sql;
  };
  Expr a = col("a"), b = col("b"), c = col("c");
  // Parentheses appear only where needed: a lower-precedence operand inside a higher one gets
  // them, a left-nested chain of one operator does not, but a right-nested minus and any nested =
  // do. Empty any and all fold to FALSE and TRUE, as do empty IN and NOT IN. Custom text is
  // inserted as is: $n takes the n-th argument and may repeat, and a number with no argument, such
  // as $3 or $0 with one argument, stays as written.
  const Case cases[] = {
      {a.eq(val(1)).or_(b.eq(val(2))).and_(c.is_null()), R"(("a" = 1 OR "b" = 2) AND "c" IS NULL)"},
      {a.eq(val(1)).and_(b.eq(val(2)).or_(c.eq(val(3)))), R"("a" = 1 AND ("b" = 2 OR "c" = 3))"},
      {all({a.eq(val(1)), b.eq(val(2)), c.eq(val(3))}), R"("a" = 1 AND "b" = 2 AND "c" = 3)"},
      {any({}), "FALSE"},
      {all({}), "TRUE"},
      {a.eq(b).eq(c), R"(("a" = "b") = "c")"},
      {a.eq(b.eq(c)), R"("a" = ("b" = "c"))"},
      {a.sub(b.sub(c)), R"("a" - ("b" - "c"))"},
      {a.sub(b).sub(c), R"("a" - "b" - "c")"},
      {a.add(b).mul(c), R"(("a" + "b") * "c")"},
      {a.concat(val("]")).is_null(), R"("a" || ']' IS NULL)"},
      {a.eq(b).is_null(), R"(("a" = "b") IS NULL)"},
      {a.eq(b).not_(), R"(NOT ("a" = "b"))"},
      {a.is_in({}), "FALSE"},
      {a.is_not_in({}), "TRUE"},
      {a.is_distinct_from(case_when(b, c).end()), R"("a" IS DISTINCT FROM CASE WHEN "b" THEN "c" END)"},
      {custom("x = 1").and_(b), R"(x = 1 AND "b")"},
      {custom("f($1, $2, $1)", {a, val("v")}), R"(f("a", 'v', "a"))"},
      {custom("keep $3 and $0", {a}), "keep $3 and $0"},
      {in_subquery(a, SelectStatement().column(col("id")).from(table("t"))), R"("a" IN (SELECT "id" FROM "t"))"},
      {subquery(SelectStatement().column(max(col("id"))).from(table("t"))).ge(val(2)),
       R"((SELECT MAX("id") FROM "t") >= 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_sql(c.expr), c.sql);
}

TEST(Builder, InsertWithRowsSelectAndConflicts) {
  InsertStatement insert(Users::Table);
  insert.columns({Users::Id, Users::Name});
  // values() returns true only when the row holds one value per listed column.
  ASSERT_TRUE(insert.values({val("1"), val("ann")}));
  ASSERT_TRUE(insert.values({val("2"), null_value()}));
  EXPECT_FALSE(insert.values({val("3")}));  // one value for two columns
  // DO UPDATE sets each listed column from "excluded", the row that failed to insert; RETURNING
  // follows the conflict clause.
  insert.on_conflict_update({Users::Id}, {Users::Name}).returning(col(Users::Id));
  EXPECT_EQ(to_sql(insert), R"(INSERT INTO "users" ("id", "name") VALUES ('1', 'ann'), ('2', NULL) )"
                            R"(ON CONFLICT ("id") DO UPDATE SET "name" = "excluded"."name" RETURNING "id")");
  auto bound = to_sql_with_values(insert);
  // Bound, each row value becomes its own parameter, numbered row by row.
  EXPECT_EQ(bound.sql, R"(INSERT INTO "users" ("id", "name") VALUES ($1, $2), ($3, $4) )"
                       R"(ON CONFLICT ("id") DO UPDATE SET "name" = "excluded"."name" RETURNING "id")");
  // The NULL from null_value() is bound as an empty Value rather than written inline.
  EXPECT_EQ(bound.values, (Values{"1", "ann", "2", Value()}));

  InsertStatement copy(Users::Table);
  copy.columns({Users::Id, Users::Name});
  // select_from() likewise refuses a select whose width differs from the column list: one column
  // for two.
  EXPECT_FALSE(copy.select_from(SelectStatement().column(col("id")).from(table("old"))));
  ASSERT_TRUE(copy.select_from(SelectStatement().columns({col("id"), col("name")}).from(table("old"))));
  copy.on_conflict_do_nothing({Users::Id});
  EXPECT_EQ(to_sql(copy),
            R"(INSERT INTO "users" ("id", "name") SELECT "id", "name" FROM "old" ON CONFLICT ("id") DO NOTHING)");

  InsertStatement pairs("pairs");
  pairs.columns({"user_id", "role_id"});
  // Two from() calls render as a comma-separated list, a cross join narrowed by the WHERE.
  ASSERT_TRUE(pairs.select_from(SelectStatement()
                                    .columns({col("users", "id"), col("roles", "id")})
                                    .from(table("users"))
                                    .from(table("roles"))
                                    .and_where(col("users", "name").eq(val("admin")))));
  EXPECT_EQ(to_sql(pairs),
            R"(INSERT INTO "pairs" ("user_id", "role_id") SELECT "users"."id", "roles"."id" FROM "users", "roles" )"
            R"(WHERE "users"."name" = 'admin')");
}

TEST(Builder, InsertAfterCommonTableExpressions) {
  InsertStatement insert(Users::Table);
  // The true argument marks the first CTE MATERIALIZED; CTEs render in the order added, ahead of
  // INSERT, and a later one may read an earlier one.
  insert
      .with("active",
            SelectStatement()
                .column(col(Runs::UserId))
                .from(table(Runs::Table))
                .and_where(col(Runs::Status).eq(val("R"))),
            true)
      .with("named", SelectStatement().column(asterisk("active")).from(table("active")))
      .columns({Users::Id});
  ASSERT_TRUE(insert.select_from(SelectStatement().column(col("named", Runs::UserId)).from(table("named"))));
  EXPECT_EQ(to_sql(insert), R"(WITH "active" AS MATERIALIZED (SELECT "user_id" FROM "runs" WHERE "status" = 'R'), )"
                            R"("named" AS (SELECT "active".* FROM "active") )"
                            R"(INSERT INTO "users" ("id") SELECT "named"."user_id" FROM "named")");
  // Values inside the expressions are bound in order of appearance.
  auto bound = to_sql_with_values(insert);
  EXPECT_EQ(bound.values, (Values{"R"}));
  EXPECT_NE(bound.sql.find(R"(WHERE "status" = $1)"), std::string::npos) << bound.sql;
}

TEST(Builder, UpdateFromAndDelete) {
  UpdateStatement update("runs");
  // alias() names the updated table so SET and WHERE can refer to it beside the FROM subquery; the
  // IS DISTINCT FROM test keeps unchanged rows out of the update.
  update.alias("target")
      .set("status", col("s", "status"))
      .set("note", val("it's"))
      .from(subquery_as(SelectStatement().columns({col("id"), col("status")}).from(table("x")), "s"))
      .and_where(col("target", "id").eq(col("s", "id")))
      .and_where(col("target", "status").is_distinct_from(col("s", "status")));
  EXPECT_EQ(to_sql(update), R"(UPDATE "runs" AS "target" SET "status" = "s"."status", "note" = 'it''s' )"
                            R"(FROM (SELECT "id", "status" FROM "x") AS "s" )"
                            R"(WHERE "target"."id" = "s"."id" AND "target"."status" IS DISTINCT FROM "s"."status")");
  // Only the string is bound; column references and the subquery add no values.
  EXPECT_EQ(to_sql_with_values(update).values, (Values{"it's"}));

  DeleteStatement remove("runs");
  remove.and_where(col("id").eq(val(std::int64_t{4})));
  auto bound = to_sql_with_values(remove);
  EXPECT_EQ(bound.sql, R"(DELETE FROM "runs" WHERE "id" = $1)");
  EXPECT_EQ(bound.values, (Values{std::int64_t{4}}));
}

TEST(Builder, CreateAndAlterTable) {
  TableCreateStatement create("tokens");
  // Column clauses render in the order chained, so COLLATE added through extra() lands after
  // PRIMARY KEY; the foreign key follows the columns.
  create.if_not_exists()
      .column(ColumnDef("id").text().not_null().primary_key().extra("COLLATE \"C\""))
      .column(ColumnDef("slot").integer().not_null().check(col("slot").is_in({val(1), val(2)})))
      .column(ColumnDef("digest").text().not_null().unique())
      .column(ColumnDef("kind").text().not_null().default_value(val("R")))
      .column(ColumnDef("enabled").boolean().default_value(val(true)))
      .column(ColumnDef("note").text().null())
      .column(ColumnDef("user_id").text().not_null())
      .foreign_key(ForeignKey{
          std::nullopt, {"user_id"}, "users", {"id"}, ForeignKeyAction::Restrict, ForeignKeyAction::Restrict});
  EXPECT_EQ(
      to_sql(create),
      R"(CREATE TABLE IF NOT EXISTS "tokens" ( "id" text NOT NULL PRIMARY KEY COLLATE "C", )"
      R"("slot" integer NOT NULL CHECK ("slot" IN (1, 2)), "digest" text NOT NULL UNIQUE, )"
      R"("kind" text NOT NULL DEFAULT 'R', "enabled" boolean DEFAULT TRUE, "note" text NULL, )"
      R"("user_id" text NOT NULL, FOREIGN KEY ("user_id") REFERENCES "users" ("id") ON DELETE RESTRICT ON UPDATE RESTRICT ))");

  TableAlterStatement alter("tokens");
  // The bool on add_column and drop_column adds IF NOT EXISTS or IF EXISTS; all actions join one
  // ALTER TABLE, comma-separated, in call order, and a named foreign key without actions renders
  // no ON DELETE or ON UPDATE.
  alter.add_column(ColumnDef("hint").text(), true)
      .drop_column("note", true)
      .column_type("slot", "bigint")
      .set_default("kind", val("X"))
      .drop_default("enabled")
      .set_not_null("hint")
      .drop_not_null("digest")
      .add_foreign_key(ForeignKey{Iden("tokens_fk"), {"user_id"}, "users", {"id"}, std::nullopt, std::nullopt})
      .drop_constraint("old_fk", true);
  EXPECT_EQ(
      to_sql(alter),
      R"(ALTER TABLE "tokens" ADD COLUMN IF NOT EXISTS "hint" text, DROP COLUMN IF EXISTS "note", )"
      R"(ALTER COLUMN "slot" TYPE bigint, ALTER COLUMN "kind" SET DEFAULT 'X', ALTER COLUMN "enabled" DROP DEFAULT, )"
      R"(ALTER COLUMN "hint" SET NOT NULL, ALTER COLUMN "digest" DROP NOT NULL, )"
      R"(ADD CONSTRAINT "tokens_fk" FOREIGN KEY ("user_id") REFERENCES "users" ("id"), DROP CONSTRAINT IF EXISTS "old_fk")");
  EXPECT_EQ(to_sql(TableAlterStatement("tokens").rename_column("hint", "clue")),
            R"(ALTER TABLE "tokens" RENAME COLUMN "hint" TO "clue")");
  EXPECT_EQ(to_sql(TableAlterStatement("tokens").rename_to("keys")), R"(ALTER TABLE "tokens" RENAME TO "keys")");
}

TEST(Builder, CreateAndDropIndex) {
  IndexCreateStatement index;
  // A plain column key renders bare and an expression key in its own parentheses, in call order;
  // INCLUDE and WHERE follow the key list.
  index.name("t___a__b___uidx")
      .table("t")
      .unique()
      .column("a")
      .expression(coalesce({col("x"), col("b")}))
      .include("c")
      .where(col("d").is_null());
  EXPECT_EQ(
      to_sql(index),
      R"(CREATE UNIQUE INDEX "t___a__b___uidx" ON "t" ("a", (COALESCE("x", "b"))) INCLUDE ("c") WHERE "d" IS NULL)");
  // if_not_exists() and if_exists() add their clause; without them the statement renders without
  // it.
  EXPECT_EQ(to_sql(IndexCreateStatement().name("i").table("t").if_not_exists().column("a")),
            R"(CREATE INDEX IF NOT EXISTS "i" ON "t" ("a"))");
  EXPECT_EQ(to_sql(IndexDropStatement("i").if_exists()), R"(DROP INDEX IF EXISTS "i")");
  EXPECT_EQ(to_sql(IndexDropStatement("i")), R"(DROP INDEX "i")");
}
