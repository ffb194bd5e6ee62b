#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "qv_common/result.h"
#include "qv_database/client/connection.h"

namespace qv_database {

// Errors of the catalogue database layer. Each member has a fixed code
// (5000-5051) and carries the values of the failure, no message of its own.
struct DbError {
  struct SystemTableMissing {};  // 5000
  struct DatabaseOutdated {
    std::string version;
  };  // 5001
  struct DatabaseNewer {
    std::string database_version;
    std::uint64_t built_in;
  };  // 5002
  struct InvalidSystemRow {
    std::string row;
  };  // 5003
  // A role or schema name that is not a plain identifier (lower-case letters,
  // digits and underscores, not starting with a digit, at most 63 bytes); such
  // names never enter SQL text.
  struct InvalidName {
    std::string what;
    std::string name;
  };  // 5004
  // A role provisioning will not create, adopt or grant, and why.
  struct RefusedRole {
    std::string role;
    std::string reason;
  };  // 5005
  // An instance setting whose value cannot be used (the value is left out: it
  // may be a secret).
  struct InvalidSetting {
    std::string name;
    std::string reason;
  };  // 5006
  // A grant the server answered with "no privileges were granted" (or "not
  // all ..."): the role would lack the rights it was meant to get.
  struct GrantIneffective {
    std::string role;
    std::string warning;
  };  // 5007
  struct ExecutionFailed {
    client::ClientError error;
  };  // 5008
  struct QueryFailed {
    client::ClientError error;
  };  // 5009
  struct SchemaMissing {
    std::string schema;
  };  // 5010
  // A home schema that another role holds than the one provisioning makes its
  // owner, and why: its holder could reach every catalogue table.
  struct RefusedSchema {
    std::string schema;
    std::string reason;
  };  // 5011
  struct GenerationMismatch {
    std::uint64_t found;
    std::uint64_t expected;
  };  // 5017
  struct PostgresTooOld {
    std::int32_t found;
    std::int32_t required;
  };                                 // 5020
  struct ServingRoleBypassesRls {};  // 5021
  struct MissingPrivilege {
    std::string privilege;
  };  // 5022
  // The serving user itself may act as qv_across_projects and so see every
  // project's rows.
  struct ServingRoleAcrossProjects {
    std::string role;
  };  // 5023
  // The serving user is no member of the in-project role its sessions name.
  struct ServingRoleOutsideProject {
    std::string role;
    std::string in_project_role;
  };  // 5024
  // The serving user's sessions start as another role (a role setting of the
  // user or the connection string): the user could RESET ROLE and act as
  // itself, so the user is judged, and its sessions must act as it.
  struct ServingRoleNotSessionUser {
    std::string session_user;
    std::string current_user;
  };  // 5025
  struct UpgradeLocked {
    std::string schema;
  };                                      // 5046
  struct InProjectRoleAcrossProjects {};  // 5050

  using Variant = std::variant<SystemTableMissing, DatabaseOutdated, DatabaseNewer, InvalidSystemRow, InvalidName,
                               RefusedRole, InvalidSetting, GrantIneffective, ExecutionFailed, QueryFailed,
                               SchemaMissing, RefusedSchema, GenerationMismatch, PostgresTooOld, ServingRoleBypassesRls,
                               MissingPrivilege, ServingRoleAcrossProjects, ServingRoleOutsideProject,
                               ServingRoleNotSessionUser, UpgradeLocked, InProjectRoleAcrossProjects>;

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  DbError(V&& v) : variant(std::forward<V>(v)) {}

  Variant variant;

  std::uint16_t code() const;
  template <class V>
  const V* as() const {
    return std::get_if<V>(&variant);
  }
  // The member's name and values, for logs.
  std::string to_string() const;
};

template <class T>
using Result = qv_common::Result<T, DbError>;

}  // namespace qv_database
