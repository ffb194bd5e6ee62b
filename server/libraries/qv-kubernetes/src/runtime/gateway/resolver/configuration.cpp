/*
 * Turns configuration YAML text into materialised YAML text. materialize parses the text, walks
 * the tree in place with walk_node and a MaterializeVisitor built from the caller's system values,
 * emits the changed tree and checks that the result is UTF-8. Any ResolverError met on the way
 * goes through to_qv_error. That call wraps it in the shared error record and keeps a boxed copy,
 * so the original message and debug text stay reachable.
 */
#include "runtime/gateway/resolver/configuration.h"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "qv_common/text.h"
#include "qv_common/yaml/emit.h"
#include "qv_common/yaml/parse.h"
#include "runtime/gateway/resolver/walker.h"

namespace qv_kubernetes::runtime::gateway::resolver {
namespace {

using base::error::ResolverError;

// Holds the resolver error itself inside the shared error and forwards its message and debug text,
// so wrapping loses no detail.
class BoxedResolverError final : public qv_errors::BoxedError {
 public:
  explicit BoxedResolverError(ResolverError error) : error_(std::move(error)) {}
  std::string message() const override { return error_.message(); }
  std::string debug() const override { return error_.debug(); }

 private:
  ResolverError error_;
};

}  // namespace

qv_errors::QvError to_qv_error(ResolverError error) {
  // The code text starts with the domain name, so the code says which domain produced it.
  std::string code = fmt::format("ResolverError::{}", error.code());
  return qv_errors::QvError{"ResolverError", std::move(code), qv_errors::ApiError::Kind::InternalError,
                            std::make_shared<BoxedResolverError>(std::move(error))};
}

qv_common::Result<std::string, qv_errors::QvError> ConfigurationResolver::materialize(std::string_view text,
                                                                                      const SystemValues& system) {
  auto document = qv_common::yaml::parse(text);
  if (!document.ok())
    return to_qv_error(ResolverError::parse_failed(std::string(kConfigSource), document.error().message));
  MaterializeVisitor visitor(system);
  // The path starts empty. The walk pushes and pops one segment per mapping key or sequence item,
  // so error locations read as dotted paths.
  std::vector<std::string> path;
  if (auto walked = walk_node(*document, path, visitor); !walked.ok()) return to_qv_error(std::move(walked).error());
  auto out = qv_common::yaml::emit(*document);
  // An emit failure is reported as parse_failed with the same source name.
  if (!out.ok()) return to_qv_error(ResolverError::parse_failed(std::string(kConfigSource), out.error().message));
  if (!qv_common::text::is_utf8(*out))
    return to_qv_error(ResolverError::parse_failed(std::string(kConfigSource), "the output is not valid UTF-8"));
  return std::move(*out);
}

}  // namespace qv_kubernetes::runtime::gateway::resolver
