#pragma once
#include <string>
#include <string_view>

#include "qv_database/client/connection.h"
#include "qv_database/error.h"

// What provisioning makes of its roles and of the home schema, and the
// refusal of what exists and differs from it. A role or schema that exists
// before provisioning is adopted only when it is exactly what provisioning
// would have made: no list of dangers is complete.
namespace qv_database::components {

// The row-level-security roles of a component schema.
struct RlsRoles {
  std::string in_project;       // sessions see the current project's rows only
  std::string across_projects;  // sessions see every project's rows, through qv_across_projects
};

}  // namespace qv_database::components

namespace qv_database::components::adoption {

// Refuses a configured role's name that is not a plain identifier
// (InvalidName, naming `what`), or that the server reserves (RefusedRole): a
// pg_ name, or one that a grant or SET ROLE takes for a keyword (public,
// none, current_user, current_role, session_user, in any case).
Result<void> check_role_name(std::string_view what, std::string_view name);

// check_role_name for the owner and both RLS roles, then how they relate: an
// in-project role that is an across-projects role too, or an RLS role that is
// the owner, is RefusedRole.
Result<void> refuse_role_names(const std::string& owner, const RlsRoles& roles);

// When roles are compared with what provisioning makes.
enum class Stage {
  Provisioning,  // before provisioning creates what is missing
  Provisioned,   // preflight and upgrade: the RLS roles may have been granted to serving logins since
};

// RefusedRole for the first of the owner, the in-project role, the
// across-projects role and qv_across_projects that exists and is not what
// provisioning makes of it. Compared: the attributes (the owner LOGIN, the
// others NOLOGIN, all INHERIT NOSUPERUSER NOCREATEDB NOCREATEROLE
// NOREPLICATION NOBYPASSRLS); the roles it is a member of (the owner: the two
// RLS roles and qv_across_projects; the across-projects role:
// qv_across_projects; the others none), none WITH ADMIN OPTION; and its
// members beside administrators (the acting user, superusers and roles that
// can create roles, which could grant themselves any of these roles): none
// for the owner, the owner alone for the RLS roles while provisioning. The
// reason names every difference and the statements that mend them.
Result<void> refuse_roles_unlike_provisioning(client::Connection& connection, const std::string& owner,
                                              const RlsRoles& roles, Stage stage);

// RefusedSchema when `schema` exists and its holder is no owner that
// provisioning made for `roles` (a member of both).
Result<void> refuse_schema_not_made_by_provisioning(client::Connection& connection, const std::string& schema,
                                                    const RlsRoles& roles);

// What preflight and the upgrade adopt, judged alike: refuse_role_names,
// then refuse_schema_not_made_by_provisioning, then
// refuse_roles_unlike_provisioning of a provisioned schema.
Result<void> refuse_unlike_provisioned(client::Connection& connection, const std::string& schema,
                                       const std::string& owner, const RlsRoles& roles);

}  // namespace qv_database::components::adoption
