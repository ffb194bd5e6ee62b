#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error/gateway.h"
#include "qv_common/result.h"
#include "qv_common/yaml/value.h"
#include "runtime/gateway/resolver/context.h"

// The materialising walk: every placeholder in the values of a YAML tree is
// replaced by what its kind's resolver reads, in place.
namespace qv_kubernetes::runtime::gateway::resolver {

class MaterializeVisitor {
 public:
  explicit MaterializeVisitor(SystemValues system) { tables_.system = std::move(system); }
  VisitorTables& tables() { return tables_; }

 private:
  VisitorTables tables_;
};

using WalkResult = qv_common::Result<void, base::error::ResolverError>;

// The source name of configuration text in locations.
inline constexpr std::string_view kConfigSource = "<config>";

// Walks one node in place; `path` holds the segments leading to it.
WalkResult walk_node(qv_common::yaml::Value& node, std::vector<std::string>& path, MaterializeVisitor& visitor);

// Replaces every placeholder of one scalar.
qv_common::Result<std::string, base::error::ResolverError> substitute_scalar(std::string_view text,
                                                                             const std::vector<std::string>& path,
                                                                             MaterializeVisitor& visitor);

bool sequence_contains_placeholder(const qv_common::yaml::Sequence& items);
// Looks into strings, sequence items and mapping values; never into keys.
bool node_contains_placeholder(const qv_common::yaml::Value& node);

// A mapping key as a path segment: a string as it is, a boolean or a number as
// its text, anything else in its debug form.
std::string mapping_key_as_string(const qv_common::yaml::Value& key);

}  // namespace qv_kubernetes::runtime::gateway::resolver
