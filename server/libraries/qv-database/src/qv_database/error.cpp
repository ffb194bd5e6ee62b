/*
 * Maps each DbError member to its numeric code and to a text for logs. Both methods visit the
 * variant with an Overloaded set that has one lambda per member and no generic one, so a member
 * added to DbError::Variant without a lambda here fails to compile.
 */
#include "qv_database/error.h"

#include <fmt/format.h>

#include "qv_common/overloaded.h"

namespace qv_database {

using qv_common::Overloaded;

// Codes are not contiguous: they jump from 5011 to 5017, then run 5020 to 5025, then 5046 and
// 5050. A code therefore cannot be derived from the member's index in the variant;
// GenerationMismatch is the thirteenth member and yields 5017.
std::uint16_t DbError::code() const {
  return std::visit(Overloaded{
                        [](const SystemTableMissing&) -> std::uint16_t { return 5000; },
                        [](const DatabaseOutdated&) -> std::uint16_t { return 5001; },
                        [](const DatabaseNewer&) -> std::uint16_t { return 5002; },
                        [](const InvalidSystemRow&) -> std::uint16_t { return 5003; },
                        [](const InvalidName&) -> std::uint16_t { return 5004; },
                        [](const RefusedRole&) -> std::uint16_t { return 5005; },
                        [](const InvalidSetting&) -> std::uint16_t { return 5006; },
                        [](const GrantIneffective&) -> std::uint16_t { return 5007; },
                        [](const ExecutionFailed&) -> std::uint16_t { return 5008; },
                        [](const QueryFailed&) -> std::uint16_t { return 5009; },
                        [](const SchemaMissing&) -> std::uint16_t { return 5010; },
                        [](const RefusedSchema&) -> std::uint16_t { return 5011; },
                        [](const GenerationMismatch&) -> std::uint16_t { return 5017; },
                        [](const PostgresTooOld&) -> std::uint16_t { return 5020; },
                        [](const ServingRoleBypassesRls&) -> std::uint16_t { return 5021; },
                        [](const MissingPrivilege&) -> std::uint16_t { return 5022; },
                        [](const ServingRoleAcrossProjects&) -> std::uint16_t { return 5023; },
                        [](const ServingRoleOutsideProject&) -> std::uint16_t { return 5024; },
                        [](const ServingRoleNotSessionUser&) -> std::uint16_t { return 5025; },
                        [](const UpgradeLocked&) -> std::uint16_t { return 5046; },
                        [](const InProjectRoleAcrossProjects&) -> std::uint16_t { return 5050; },
                    },
                    variant);
}

// Members without fields print their bare name. The others print their name with their fields in
// parentheses, so GenerationMismatch{1, 2} gives "GenerationMismatch(1, 2)". String fields go in
// unquoted, except InvalidName's name, which is wrapped in single quotes. ExecutionFailed and
// QueryFailed embed the ClientError's own to_string text.
std::string DbError::to_string() const {
  return std::visit(
      Overloaded{
          [](const SystemTableMissing&) { return std::string("SystemTableMissing"); },
          [](const DatabaseOutdated& e) { return fmt::format("DatabaseOutdated({})", e.version); },
          [](const DatabaseNewer& e) { return fmt::format("DatabaseNewer({}, {})", e.database_version, e.built_in); },
          [](const InvalidSystemRow& e) { return fmt::format("InvalidSystemRow({})", e.row); },
          [](const InvalidName& e) { return fmt::format("InvalidName({} '{}')", e.what, e.name); },
          [](const RefusedRole& e) { return fmt::format("RefusedRole({}: {})", e.role, e.reason); },
          [](const InvalidSetting& e) { return fmt::format("InvalidSetting({}: {})", e.name, e.reason); },
          [](const GrantIneffective& e) { return fmt::format("GrantIneffective({}: {})", e.role, e.warning); },
          [](const ExecutionFailed& e) { return fmt::format("ExecutionFailed({})", e.error.to_string()); },
          [](const QueryFailed& e) { return fmt::format("QueryFailed({})", e.error.to_string()); },
          [](const SchemaMissing& e) { return fmt::format("SchemaMissing({})", e.schema); },
          [](const RefusedSchema& e) { return fmt::format("RefusedSchema({}: {})", e.schema, e.reason); },
          [](const GenerationMismatch& e) { return fmt::format("GenerationMismatch({}, {})", e.found, e.expected); },
          [](const PostgresTooOld& e) { return fmt::format("PostgresTooOld({}, {})", e.found, e.required); },
          [](const ServingRoleBypassesRls&) { return std::string("ServingRoleBypassesRls"); },
          [](const MissingPrivilege& e) { return fmt::format("MissingPrivilege({})", e.privilege); },
          [](const ServingRoleAcrossProjects& e) { return fmt::format("ServingRoleAcrossProjects({})", e.role); },
          [](const ServingRoleOutsideProject& e) {
            // Reads as a sentence: role svc and in-project role proj_a give
            // "ServingRoleOutsideProject(svc is no member of proj_a)".
            return fmt::format("ServingRoleOutsideProject({} is no member of {})", e.role, e.in_project_role);
          },
          [](const ServingRoleNotSessionUser& e) {
            // Session user first, then the role its sessions act as:
            // "ServingRoleNotSessionUser(svc acts as proj_a)".
            return fmt::format("ServingRoleNotSessionUser({} acts as {})", e.session_user, e.current_user);
          },
          [](const UpgradeLocked& e) { return fmt::format("UpgradeLocked({})", e.schema); },
          [](const InProjectRoleAcrossProjects&) { return std::string("InProjectRoleAcrossProjects"); },
      },
      variant);
}

}  // namespace qv_database
