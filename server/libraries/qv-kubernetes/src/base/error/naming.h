#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/message.h"

namespace qv_kubernetes::base::error {

// The part of a Kubernetes name that failed.
enum class NameSegment : std::uint8_t { Component, Name, WorkerId };

// "component", "name" or "workerid".
std::string_view display(NameSegment segment);

// Errors of assembling and reading Kubernetes names.
// Each kind has a fixed message; the fields fill its slots in order.
class NamingError : public CatalogueError {
 public:
  enum class Kind : std::uint8_t {
    PodMissingField,
    JobMissingField,
    CronJobMissingField,
    DeploymentMissingField,
    InvalidSegment,
    IdentifierTooLong,
    InvalidIdentifier,
    SegmentCount,
    InvalidConfigMapName,
  };

  // The number of fields must be the number the kind's message takes.
  NamingError(Kind kind, std::vector<std::string> fields);
  static NamingError invalid_segment(NameSegment segment, std::string value, std::string reason);

  Kind kind() const { return kind_; }

  static std::string_view template_of(Kind kind);
  static constexpr std::size_t kKinds = 9;

 private:
  Kind kind_;
};

}  // namespace qv_kubernetes::base::error
