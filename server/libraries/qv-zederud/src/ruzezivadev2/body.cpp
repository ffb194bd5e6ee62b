#include "ruzezivadev2/body.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "qv_common/logging/startup.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/emit.h"
#include "qv_common/yaml/parse.h"
#include "ruzezivadev2/commands/copy.h"
#include "ruzezivadev2/commands/delete.h"
#include "ruzezivadev2/commands/find.h"
#include "ruzezivadev2/commands/find_copy.h"
#include "ruzezivadev2/commands/samples.h"
#include "ruzezivadev2/documents.h"
#include "ruzezivadev2/io/store.h"
#include "ruzezivadev2/resolve.h"

namespace qv_zederud::ruzezivadev2 {

using qv_common::ExitStatus;
using qv_common::yaml::Value;

namespace {

void print_error(std::string_view prefix, const std::string& message) {
  std::fflush(stdout);
  std::string line = fmt::format("{}{}\n", prefix, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

template <class T>
Result<T> read_request(const CmdArgs& args, qv_common::yaml::Decoded<T> decoded) {
  if (!decoded.ok()) return TransporterError::CouldNotReadRequest{args.request.string(), decoded.error().message};
  return std::move(decoded).value();
}

}  // namespace

Result<Value> read_request_value(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return io_error(errno ? errno : ENOENT);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string shown = path.string();
  if (in.bad()) return TransporterError::CouldNotReadRequest{shown, "could not read the file"};
  auto parsed = qv_common::yaml::parse(buffer.str());
  if (!parsed.ok()) return TransporterError::CouldNotReadRequest{shown, parsed.error().message};
  QV_TRY(Value resolved, resolve_yaml(*parsed));
  if (resolved.is_null()) return Value::mapping();
  if (!resolved.is_mapping())
    return TransporterError::CouldNotReadRequest{shown, qv_common::yaml::invalid_type(resolved, {}, "a mapping").message};
  return resolved;
}

Status write_document(const std::filesystem::path& path, const Value& document) {
  auto text = qv_common::yaml::emit(document);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return io_error(errno);
  if (!text.ok()) {
    std::fclose(file);
    return TransporterError::CouldNotWriteResponse{path.string(), text.error().message};
  }
  errno = 0;
  bool ok = std::fwrite(text->data(), 1, text->size(), file) == text->size();
  const int failure = errno;
  ok = std::fclose(file) == 0 && ok;
  if (!ok)
    return TransporterError::CouldNotWriteResponse{path.string(),
                                                   IoError::from_errno(failure ? failure : errno ? errno : EIO).message};
  return {};
}

Status write_response(const std::filesystem::path& path, const std::string& error) {
  return write_document(path, to_yaml(ErrorResponse{error}));
}

ExitStatus finish(const std::filesystem::path& response, Result<Value> outcome) {
  if (!outcome.ok()) {
    const std::string message = outcome.error().message();
    print_error("qv_ruzezivadev2 error: ", message);
    if (auto written = write_response(response, message); !written.ok())
      print_error("qv_ruzezivadev2: failed to write error response: ", written.error().message());
    return ExitStatus::Failure;
  }
  if (auto written = write_document(response, *outcome); !written.ok()) {
    print_error("qv_ruzezivadev2 error: ", written.error().message());
    return ExitStatus::Failure;
  }
  return ExitStatus::Success;
}

Result<Value> run_command(CommandKind kind, const Value& request, const CmdArgs& args) {
  switch (kind) {
    case CommandKind::Copy: {
      QV_TRY(CopyRequest copy, read_request(args, read::copy_request(request)));
      QV_TRY(auto files, commands::run_copy(copy.pairs, copy, args.options()));
      return to_yaml(CopyResponse{std::move(files), std::nullopt, std::nullopt});
    }
    case CommandKind::Find: {
      QV_TRY(FindRequest find, read_request(args, read::find_request(request)));
      QV_TRY(FindResponse response, commands::run_find(find));
      return to_yaml(response);
    }
    case CommandKind::FindCopy: {
      QV_TRY(FindCopyRequest find_copy, read_request(args, read::find_copy_request(request)));
      QV_TRY(CopyResponse response, commands::run_find_copy(find_copy, args.options()));
      return to_yaml(response);
    }
    case CommandKind::Delete: {
      QV_TRY(DeleteRequest del, read_request(args, read::delete_request(request)));
      return to_yaml(commands::run_delete(del.files));
    }
    case CommandKind::Samples:
      break;
  }
  return other_error("samples reads no request");
}

ExitStatus run_impl(const TransporterParams& params) {
  const Command& command = params.command;
  if (command.kind == CommandKind::Samples) {
    std::string text = commands::samples_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitStatus::Success;
  }
  const CmdArgs& args = command.args;
  auto outcome = [&]() -> Result<Value> {
    QV_TRY(Value request, read_request_value(args.request));
    return run_command(command.kind, request, args);
  }();
  return finish(args.response, std::move(outcome));
}

ExitStatus run_commands(const TransporterParams& params) {
  qv_common::logging::start_with();
  qv_common::logging::install_fatal_hook();  // from here on a fatal error is one error event
  ExitStatus status = run_impl(params);
  io::shutdown();  // every store is gone by now
  return status;
}

}  // namespace qv_zederud::ruzezivadev2
