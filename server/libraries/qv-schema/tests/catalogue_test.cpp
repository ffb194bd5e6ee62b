// What each entity of the current catalogue contributes, against the entity
// table of the catalogue's definition.
#include <gtest/gtest.h>

#include <typeinfo>

#include "qv_schema/builder/postgres.h"
#include "qv_schema/schema/catalogue/current.h"
#include "qv_schema/schema/current/system.h"
#include "qv_schema/schema/current/users.h"
#include "qv_schema/schema/current/service_tokens.h"
#include "qv_schema/schema/current/groups.h"
#include "qv_schema/schema/current/projects.h"
#include "qv_schema/schema/current/connections.h"
#include "qv_schema/schema/current/collections.h"
#include "qv_schema/schema/current/roles.h"
#include "qv_schema/schema/current/users_roles.h"
#include "qv_schema/schema/current/sessions.h"
#include "qv_schema/schema/current/permissions.h"
#include "qv_schema/schema/current/bundles.h"
#include "qv_schema/schema/current/functions.h"
#include "qv_schema/schema/current/function_patches.h"
#include "qv_schema/schema/current/function_versions.h"
#include "qv_schema/schema/current/tables.h"
#include "qv_schema/schema/current/dependencies.h"
#include "qv_schema/schema/current/triggers.h"
#include "qv_schema/schema/current/executions.h"
#include "qv_schema/schema/current/transactions.h"
#include "qv_schema/schema/current/logical_function_runs.h"
#include "qv_schema/schema/current/logical_table_data_versions.h"
#include "qv_schema/schema/current/physical_function_runs.h"
#include "qv_schema/schema/current/physical_table_data_versions.h"
#include "qv_schema/schema/current/table_partitions.h"
#include "qv_schema/schema/current/workers.h"
#include "qv_schema/schema/current/logical_function_run_inputs.h"
#include "qv_schema/schema/current/metrics_facts.h"

using namespace qv_schema::schema;

namespace {

// An expected row of counts for one entity. The rows of kContributions must follow the order of
// catalogue::entities(), because the tests pair the two by index.
struct Contribution {
  const std::type_info& entity;
  std::size_t tables, indexes, statistics, views, triggers, seeds;
};

// The tables, indexes, statistics, views, triggers and seed rows (T, I, St, V,
// Tr and S) each entity contributes to the catalogue.
const Contribution kContributions[] = {
    {typeid(current::system::Defs), 0, 0, 0, 0, 0, 1},
    {typeid(current::users::Defs), 1, 0, 0, 1, 0, 2},
    {typeid(current::service_tokens::Defs), 1, 1, 0, 1, 0, 0},
    {typeid(current::groups::Defs), 1, 2, 0, 1, 0, 0},
    {typeid(current::projects::Defs), 1, 2, 0, 3, 0, 0},
    {typeid(current::connections::Defs), 1, 0, 0, 0, 0, 0},
    {typeid(current::collections::Defs), 1, 4, 0, 3, 0, 0},
    {typeid(current::roles::Defs), 1, 2, 0, 1, 0, 3},
    {typeid(current::users_roles::Defs), 1, 2, 0, 1, 0, 2},
    {typeid(current::sessions::Defs), 1, 2, 0, 1, 0, 0},
    {typeid(current::permissions::Defs), 1, 1, 0, 1, 0, 6},
    {typeid(current::bundles::Defs), 1, 0, 0, 0, 0, 0},
    {typeid(current::functions::Defs), 1, 7, 0, 1, 1, 0},
    {typeid(current::function_patches::Defs), 1, 3, 0, 1, 2, 0},
    {typeid(current::function_versions::Defs), 0, 0, 0, 1, 0, 0},
    {typeid(current::tables::Defs), 1, 9, 0, 1, 1, 0},
    {typeid(current::dependencies::Defs), 1, 8, 0, 1, 1, 0},
    {typeid(current::triggers::Defs), 1, 8, 0, 2, 1, 0},
    {typeid(current::executions::Defs), 1, 7, 0, 1, 0, 0},
    {typeid(current::transactions::Defs), 1, 7, 0, 1, 0, 0},
    {typeid(current::logical_function_runs::Defs), 1, 13, 0, 1, 1, 0},
    {typeid(current::logical_table_data_versions::Defs), 1, 7, 0, 2, 0, 0},
    {typeid(current::physical_function_runs::Defs), 1, 9, 0, 1, 3, 0},
    {typeid(current::physical_table_data_versions::Defs), 1, 4, 0, 2, 1, 0},
    {typeid(current::table_partitions::Defs), 1, 0, 0, 0, 0, 0},
    {typeid(current::workers::Defs), 1, 8, 0, 1, 1, 0},
    {typeid(current::logical_function_run_inputs::Defs), 1, 3, 0, 0, 0, 0},
    {typeid(current::metrics_facts::Defs), 1, 5, 1, 0, 0, 0},
};

}  // namespace

TEST(CurrentCatalogue, EachEntityContributesWhatItsPartLists) {
  const auto& entities = catalogue::entities();
  // If the counts differ, the index walk below would compare each entity with the wrong row, so
  // the test stops here.
  ASSERT_EQ(entities.size(), std::size(kContributions));
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const auto& e = *entities[i];
    const auto& c = kContributions[i];
    // Labels every failure in this pass with the type name that std::type_info reports.
    SCOPED_TRACE(c.entity.name());
    EXPECT_EQ(typeid(e), c.entity);
    EXPECT_EQ(e.create_tables().size(), c.tables);
    EXPECT_EQ(e.create_indices().size(), c.indexes);
    EXPECT_EQ(e.create_statistics().size(), c.statistics);
    EXPECT_EQ(e.create_views().size(), c.views);
    EXPECT_EQ(e.create_db_triggers().size(), c.triggers);
    EXPECT_EQ(e.seeds().size(), c.seeds);
    // No current entity adds partial indices or extras, so both lists must stay empty.
    EXPECT_TRUE(e.create_partial_indices().empty());
    EXPECT_TRUE(e.create_extras().empty());
  }
}

// The source lists concatenate each entity's contributions in entity order. Tables: 28 rows, of
// which system and function_versions add none, gives 26, so users comes first and metrics_facts
// last. Seeds: 1 + 2 + 3 + 2 + 6 = 14, and system's seed leads.
TEST(CurrentCatalogue, SourceListsFollowTheEntityOrder) {
  const auto& source = catalogue::source();
  auto tables = source.tables();
  ASSERT_EQ(tables.size(), 26u);
  EXPECT_EQ(tables.front().substr(0, 21), R"(CREATE TABLE "users" )");
  EXPECT_EQ(tables.back().substr(0, 29), R"(CREATE TABLE "metrics_facts" )");
  auto seeds = source.seeds();
  ASSERT_EQ(seeds.size(), 14u);
  EXPECT_EQ(seeds.front(), R"(INSERT INTO "plomtrix_system" ("name", "value") VALUES ('plomtrix_version', '2'))");
  // Only the derived kinds are summed. The table and seed totals are checked against fixed numbers
  // above.
  Contribution sum{typeid(void), 0, 0, 0, 0, 0, 0};
  for (const auto& c : kContributions) {
    sum.indexes += c.indexes;
    sum.statistics += c.statistics;
    sum.views += c.views;
    sum.triggers += c.triggers;
  }
  EXPECT_EQ(source.views().size(), sum.views);
  EXPECT_EQ(source.triggers().size(), sum.triggers);
  EXPECT_EQ(source.indexes().size(), sum.indexes);
  EXPECT_EQ(source.statistics().size(), sum.statistics);
  // One derived object may carry several create scripts, so the script is counted by
  // create_scripts rather than by object. The total is 26 tables, then every such script, then 14
  // seeds, then 95 more statements.
  auto script = install_script(source);
  std::size_t derived_texts = 0;
  for (const auto& list : {source.triggers(), source.views(), source.indexes(), source.statistics()})
    for (const auto& d : list) derived_texts += d.create_scripts.size();
  EXPECT_EQ(script.size(), 26u + derived_texts + 14u + 95u);
  // Composing twice yields the same text.
  EXPECT_EQ(install_script(source), script);
}

// The constant is 97 characters long and opens with the argon2id prefix. The rendered seed must
// not contain it. Seed index 2 is the second of the users seeds, since system's single seed comes
// first.
TEST(CurrentCatalogue, TheAdministratorsSeedReadsItsHashFromASetting) {
  using namespace current::users;
  EXPECT_EQ(std::string(kDefaultAdminPasswordHash).size(), 97u);
  EXPECT_EQ(std::string(kDefaultAdminPasswordHash).substr(0, 31), "$argon2id$v=19$m=19456,t=2,p=1$");
  auto admin_seed = catalogue::source().seeds()[2];
  // The hash is read from the server setting when the seed runs, so the install script never
  // carries it.
  EXPECT_NE(admin_seed.find("current_setting('qv.admin_password_hash')"), std::string::npos) << admin_seed;
  EXPECT_EQ(admin_seed.find("$argon2id$"), std::string::npos) << admin_seed;
}
