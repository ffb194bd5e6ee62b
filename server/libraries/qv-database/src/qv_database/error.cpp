#include "qv_database/error.h"

#include <fmt/format.h>

#include "qv_common/overloaded.h"

namespace qv_database {

using qv_common::Overloaded;

std::uint16_t DbError::code() const {
  return std::visit(Overloaded{
                        [](const SystemTableMissing&) -> std::uint16_t { return 5000; },
                        [](const DatabaseOutdated&) -> std::uint16_t { return 5001; },
                        [](const DatabaseNewer&) -> std::uint16_t { return 5002; },
                        [](const InvalidSystemRow&) -> std::uint16_t { return 5003; },
                        [](const InvalidName&) -> std::uint16_t { return 5004; },
                        [](const ExecutionFailed&) -> std::uint16_t { return 5008; },
                        [](const QueryFailed&) -> std::uint16_t { return 5009; },
                        [](const GenerationMismatch&) -> std::uint16_t { return 5017; },
                        [](const PostgresTooOld&) -> std::uint16_t { return 5020; },
                        [](const ServingRoleBypassesRls&) -> std::uint16_t { return 5021; },
                        [](const MissingPrivilege&) -> std::uint16_t { return 5022; },
                        [](const UpgradeLocked&) -> std::uint16_t { return 5046; },
                        [](const InProjectRoleAcrossProjects&) -> std::uint16_t { return 5050; },
                    },
                    variant);
}

std::string DbError::to_string() const {
  return std::visit(
      Overloaded{
          [](const SystemTableMissing&) { return std::string("SystemTableMissing"); },
          [](const DatabaseOutdated& e) { return fmt::format("DatabaseOutdated({})", e.version); },
          [](const DatabaseNewer& e) { return fmt::format("DatabaseNewer({}, {})", e.database_version, e.built_in); },
          [](const InvalidSystemRow& e) { return fmt::format("InvalidSystemRow({})", e.row); },
          [](const InvalidName& e) { return fmt::format("InvalidName({} '{}')", e.what, e.name); },
          [](const ExecutionFailed& e) { return fmt::format("ExecutionFailed({})", e.error.to_string()); },
          [](const QueryFailed& e) { return fmt::format("QueryFailed({})", e.error.to_string()); },
          [](const GenerationMismatch& e) { return fmt::format("GenerationMismatch({}, {})", e.found, e.expected); },
          [](const PostgresTooOld& e) { return fmt::format("PostgresTooOld({}, {})", e.found, e.required); },
          [](const ServingRoleBypassesRls&) { return std::string("ServingRoleBypassesRls"); },
          [](const MissingPrivilege& e) { return fmt::format("MissingPrivilege({})", e.privilege); },
          [](const UpgradeLocked& e) { return fmt::format("UpgradeLocked({})", e.schema); },
          [](const InProjectRoleAcrossProjects&) { return std::string("InProjectRoleAcrossProjects"); },
      },
      variant);
}

}  // namespace qv_database
