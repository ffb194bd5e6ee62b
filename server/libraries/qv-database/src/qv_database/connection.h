#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_database/client/connection.h"

// Operations on one connection used by provisioning and upgrade.
namespace qv_database::connection {

// Runs the texts one by one, each as one statement without values, and stops
// at the first failure with its error. A debug event precedes each statement.
client::Result<void> execute_batch(client::Connection& connection, const std::vector<std::string>& texts);
// The same, each text handed to `run` instead.
client::Result<void> execute_batch(const std::vector<std::string>& texts,
                                   const std::function<client::Result<void>(const std::string&)>& run);

// Places a secret into a setting local to the current transaction. The value
// travels only as a bound parameter, never inside SQL text. A superuser first
// turns off, for the rest of the transaction, the server's logging of
// statements and their parameters; any other role may not, and a server that
// logs statements records the value.
client::Result<void> set_local_secret(client::Connection& connection, std::string_view name, std::string_view value);

}  // namespace qv_database::connection
