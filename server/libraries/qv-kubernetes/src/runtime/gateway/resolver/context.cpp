/*
 * Defines the names behind SystemValues and the two text forms of a placeholder's location that a
 * ResolveContext gives for error messages.
 */
#include "runtime/gateway/resolver/context.h"

namespace qv_kubernetes::runtime::gateway::resolver {

// The position of each name is its index into SystemValues, and SystemResolver scans this array in
// order. Inserting a name therefore shifts every later value, and callers must fill SystemValues
// in the same order.
const std::array<std::string_view, kSystemKeyCount> SYSTEM_KEYS{
    "qvk_repository_url",
    "qvk_repository_path",
    "qvk_database_path",
    "qvk_storage_url",
    "qvk_storage_path",
    "qvk_runtimes_root",
    "qvk_pyenv_base_root",
    "qvk_pyenv_qv_root",
    "qvk_pyenv_ag_root",
    "qvk_pyenv_fn_root",
    "qvk_pyenv_scripts_folder",
    "qvk_pyenv_libexec_folder",
    "qvk_exe_suffix",
    "qvk_instance_name",
    "qvk_namespace_name",
    "qvk_cluster_name",
    "qvk_plomtrix_version",
    "qvk_apiserver_public_port",
    "qvk_apiserver_private_port",
    "qvk_aiagent_private_port",
    "qvk_database_host",
    "qvk_database_port",
    "qvk_database_name",
    "qvk_database_ssl_mode",
    "qvk_database_ssl_root_cert",
    "qvk_zelkor_api_port",
    "qvk_connection_configmap_name",
    "qvk_connection_secret_name",
    "qvk_cron_schedule",
    "qvk_dbmanager_mode",
    "qvk_uv_default_index",
    "qvk_uv_index",
    "qvk_uv_index_strategy",
};

std::string ResolveContext::path_text() const { return join_path(path); }

// For example, source "<config>" with path {"database", "password"} gives
// "<config>:database.password". An empty path gives "<config>:".
std::string ResolveContext::displayed() const { return std::string(source) + ":" + path_text(); }

}  // namespace qv_kubernetes::runtime::gateway::resolver
