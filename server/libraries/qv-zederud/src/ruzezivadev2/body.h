#pragma once
#include <cstddef>
#include <filesystem>

#include "qv_common/status.h"
#include "qv_common/yaml/value.h"
#include "qv_zederud/error.h"
#include "ruzezivadev2/request/options.h"
#include "ruzezivadev2/response.h"

namespace qv_zederud::ruzezivadev2 {

// The body of one transporter run: starts logging, runs the command, writes its
// response. Never fails: a failed command is reported and ends with Failure.
qv_common::ExitStatus run_commands(const request::TransporterParams& params);

// Reads the request record of a command from its resolved document and runs the
// command; the result is the response document.
Result<qv_common::yaml::Value> run_command(request::CommandKind kind, const qv_common::yaml::Value& request,
                                           const request::CmdArgs& args);

// Dispatches the subcommand. The response file is claimed before the request
// is read; a run stopped by SIGINT or SIGTERM writes no response and ends the
// process with 128 + the signal number once its work has wound down.
qv_common::ExitStatus run_impl(const request::TransporterParams& params);

// The largest request file read; a larger one is refused before it is read.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;

// Reads a request file into its resolved YAML value (steps open, parse, resolve,
// root check). A null root reads as an empty mapping. Only a regular file of at
// most kMaxRequestBytes is read.
Result<qv_common::yaml::Value> read_request_value(const std::filesystem::path& path);

// Writes a successful response or reports the failure (standard error and an
// error response); returns the run's status.
qv_common::ExitStatus finish(ResponseFile& response, Result<qv_common::yaml::Value> outcome);

// Writes an error response `{error: message}`.
Status write_response(ResponseFile& response, const std::string& error);

}  // namespace qv_zederud::ruzezivadev2
