#include "ruzezivadev2/body.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "launcher/cli.h"
#include "qv_common/files.h"
#include "qv_common/log/log.h"
#include "qv_common/logging/startup.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/parse.h"
#include "ruzezivadev2/commands/copy.h"
#include "ruzezivadev2/commands/delete.h"
#include "ruzezivadev2/commands/find.h"
#include "ruzezivadev2/commands/find_copy.h"
#include "ruzezivadev2/commands/samples.h"
#include "ruzezivadev2/find/lastmod.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/request/documents.h"
#include "ruzezivadev2/request/resolve.h"
#include "transporter/interrupt.h"
#include "transporter/warning.h"

namespace qv_zederud::ruzezivadev2 {

using qv_common::ExitStatus;
using qv_common::yaml::Value;

namespace {

// How long a run stopped by SIGINT or SIGTERM may take to wind down (abort its
// uploads, remove its working files) before the process leaves without waiting.
constexpr std::chrono::seconds kStopGrace{10};

constexpr std::string_view kLogTarget = "qv_zederud::ruzezivadev2::request";

// Past these, the unknown keys of a request are counted in one line, so that
// a request of a million misspelled keys does not make a million lines.
constexpr std::size_t kMostUnknownKeysNamed = 100;

// A request read by `reader`; each key that no field takes is named in a
// warning on standard error and in the log, and otherwise ignored.
template <class T>
Result<T> read_request(const request::CmdArgs& args, const Value& document,
                       qv_common::yaml::Decoded<T> (*reader)(const Value&, std::vector<qv_common::yaml::UnknownKey>*)) {
  std::vector<qv_common::yaml::UnknownKey> unknown;
  auto decoded = reader(document, &unknown);
  for (std::size_t i = 0; i < unknown.size() && i < kMostUnknownKeysNamed; ++i) {
    const auto& [path, key] = unknown[i];
    transporter::warn(kLogTarget,
                      fmt::format("unknown key '{}' in {} ignored", key, path.empty() ? "the request" : path));
  }
  if (unknown.size() > kMostUnknownKeysNamed)
    transporter::warn(kLogTarget, fmt::format("{} more unknown keys ignored", unknown.size() - kMostUnknownKeysNamed));
  if (!decoded.ok()) return TransporterError::CouldNotReadRequest{args.request.string(), decoded.error().message};
  return std::move(decoded).value();
}

}  // namespace

// Every cursor a run writes is read back, with room for the rest of its request.
static_assert(find::kMaxCursorBytes <= kMaxRequestBytes / 2);

Result<Value> read_request_value(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto text = qv_common::files::read_file(path, kMaxRequestBytes);
  if (!text.ok()) {
    const qv_common::files::ReadError& failure = text.error();
    // A file too large, a folder, a device or a FIFO is refused before a byte is read.
    if (failure.code == 0 || failure.code == EFBIG || failure.code == EISDIR)
      return TransporterError::CouldNotReadRequest{shown, failure.message()};
    return TransporterError::Io{
        IoError::from_errno(failure.code, fmt::format("could not open the request file '{}'", shown))};
  }
  auto parsed = qv_common::yaml::parse(*text);
  if (!parsed.ok()) return TransporterError::CouldNotReadRequest{shown, parsed.error().message};
  QV_TRY(Value resolved, request::resolve_yaml(*parsed));
  if (resolved.is_null()) return Value::mapping();
  if (!resolved.is_mapping())
    return TransporterError::CouldNotReadRequest{shown,
                                                 qv_common::yaml::invalid_type(resolved, {}, "a mapping").message};
  return resolved;
}

Status write_response(ResponseFile& response, const std::string& error) {
  return response.publish(to_yaml(request::ErrorResponse{error}));
}

ExitStatus finish(ResponseFile& response, Result<Value> outcome) {
  if (!outcome.ok()) {
    const std::string message = outcome.error().message();
    transporter::print_error("qv_ruzezivadev2 error: ", message);
    if (auto written = write_response(response, message); !written.ok())
      transporter::print_error("qv_ruzezivadev2: failed to write error response: ", written.error().message());
    return ExitStatus::Failure;
  }
  if (auto written = response.publish(*outcome); !written.ok()) {
    transporter::print_error("qv_ruzezivadev2 error: ", written.error().message());
    return ExitStatus::Failure;
  }
  return ExitStatus::Success;
}

Result<Value> run_command(request::CommandKind kind, const Value& request, const request::CmdArgs& args) {
  switch (kind) {
    case request::CommandKind::Copy: {
      QV_TRY(request::CopyRequest copy, read_request(args, request, request::read::copy_request));
      QV_TRY(auto files, commands::run_copy(copy.pairs, copy, args.options()));
      return to_yaml(request::CopyResponse{std::move(files), std::nullopt, std::nullopt});
    }
    case request::CommandKind::Find: {
      QV_TRY(request::FindRequest find, read_request(args, request, request::read::find_request));
      QV_TRY(request::FindResponse response, commands::run_find(find));
      return to_yaml(response);
    }
    case request::CommandKind::FindCopy: {
      QV_TRY(request::FindCopyRequest find_copy, read_request(args, request, request::read::find_copy_request));
      QV_TRY(request::CopyResponse response, commands::run_find_copy(find_copy, args.options()));
      return to_yaml(response);
    }
    case request::CommandKind::Delete: {
      QV_TRY(request::DeleteRequest del, read_request(args, request, request::read::delete_request));
      return to_yaml(commands::run_delete(del.files));
    }
    case request::CommandKind::Samples: break;
  }
  return other_error("samples reads no request");
}

ExitStatus run_impl(const request::TransporterParams& params) {
  const request::Command& command = params.command;
  if (command.kind == request::CommandKind::Samples) {
    std::string text = commands::samples_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitStatus::Success;
  }
  const request::CmdArgs& args = command.args;
  // The response must be creatable, and not claimed by another run, before
  // anything is done; it is written only at the end.
  auto response = ResponseFile::claim(args.response);
  if (!response.ok()) {
    transporter::print_error("qv_ruzezivadev2 error: ", response.error().message());
    return ExitStatus::Failure;
  }
  auto outcome = [&]() -> Result<Value> {
    QV_TRY(Value request, read_request_value(args.request));
    return run_command(command.kind, request, args);
  }();
  if (const int signal = transporter::interrupt::requested()) {
    // Stopped from outside: the work has wound down; no response is written.
    response->release();
    qv_process::launcher::exit_code(128 + signal);
  }
  return finish(*response, std::move(outcome));
}

ExitStatus run_commands(const request::TransporterParams& params) {
  qv_common::logging::start_with();
  qv_common::logging::install_fatal_hook();  // from here on a fatal error is one error event
  transporter::interrupt::install(kStopGrace);
  ExitStatus status = run_impl(params);
  io::shutdown();  // every store is gone by now
  return status;
}

}  // namespace qv_zederud::ruzezivadev2
