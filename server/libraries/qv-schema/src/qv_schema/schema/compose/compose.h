#pragma once
#include <memory>
#include <string>
#include <vector>

#include "qv_schema/builder/expr.h"
#include "qv_schema/schema/compose/entity.h"
#include "qv_schema/schema/source.h"

// What a schema source hands out, composed from its entities in their order.
namespace qv_schema::schema::compose {

using Entities = std::vector<std::shared_ptr<const Entity>>;

// The group role whose members see and write the rows of every project.
inline constexpr const char* kAcrossProjectsRole = "qv_across_projects";

// CREATE TABLE texts.
std::vector<std::string> tables(const Entities& entities);
std::vector<Derived> triggers(const Entities& entities);
std::vector<Derived> views(const Entities& entities);
// Named indexes, then partial indexes. An unnamed index is a broken definition
// and stops the process.
std::vector<Derived> indexes(const Entities& entities);
std::vector<Derived> statistics(const Entities& entities);
// INSERT texts with every value inline.
std::vector<std::string> seeds(const Entities& entities);

// CREATE POLICY project_isolation: the rows of the connection's current
// project (the app.project_id setting) only.
std::string project_isolation_policy(const builder::Iden& table);
// CREATE POLICY across_projects: every row, for members of qv_across_projects.
std::string across_projects_policy(const builder::Iden& table);

// The five row-level-security statements of each project-scoped table: the
// project_id default from the app.project_id setting, row-level security
// enabled and forced, the project isolation policy and the policy letting
// qv_across_projects see and write every row.
std::vector<std::string> rls(const std::vector<builder::Iden>& project_tables);

// A schema source whose lists are composed from its entities, in their order,
// and whose row-level security covers its project-scoped tables.
class EntitySource : public SchemaSource {
 public:
  std::vector<std::string> tables() const override { return compose::tables(entity_list()); }
  std::vector<Derived> triggers() const override { return compose::triggers(entity_list()); }
  std::vector<Derived> views() const override { return compose::views(entity_list()); }
  std::vector<Derived> indexes() const override { return compose::indexes(entity_list()); }
  std::vector<Derived> statistics() const override { return compose::statistics(entity_list()); }
  std::vector<std::string> seeds() const override { return compose::seeds(entity_list()); }
  std::vector<std::string> rls() const override { return compose::rls(project_tables()); }

 private:
  virtual const Entities& entity_list() const = 0;
  virtual std::vector<builder::Iden> project_tables() const = 0;
};

}  // namespace qv_schema::schema::compose
