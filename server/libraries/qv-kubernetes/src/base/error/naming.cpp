/*
 * Holds the naming catalogue: one name-and-template entry per NamingError kind, in enumerator
 * order, so a kind's numeric value is its position. The constructor and template_of both look
 * entries up that way. invalid_segment turns a NameSegment into its display word, which becomes
 * the first of its three fields.
 */
#include "base/error/naming.h"

#include <array>

#include "base/error/message.h"

namespace qv_kubernetes::base::error {
namespace {

// Entry i must describe Kind value i; reordering either side pairs kinds with the wrong templates.
constexpr std::array<CatalogueEntry, NamingError::kKinds> kEntries{{
    {"PodMissingField", "Pod is missing metadata field '{}'."},
    {"JobMissingField", "Job is missing metadata field '{}'."},
    {"CronJobMissingField", "CronJob is missing metadata field '{}'."},
    {"DeploymentMissingField", "Deployment is missing metadata field '{}'."},
    {"InvalidSegment", "Name segment '{}' value '{}' is invalid: {}."},
    {"IdentifierTooLong", "Assembled kube identifier '{}' exceeds {} characters."},
    {"InvalidIdentifier", "Assembled kube identifier '{}' is not valid."},
    {"SegmentCount", "Kube identifier '{}' has {} dash-separated segments; expected 2 or 3."},
    {"InvalidConfigMapName",
     "Assembled configmap name '{}' is not a valid DNS-1123 subdomain (lowercase alphanumeric, '-', '.' only)."},
}};

// Each index comes from casting a Kind, and the array has one entry per enumerator.
const CatalogueEntry& entry(std::size_t index) { return kEntries[index]; }

}  // namespace

std::string_view display(NameSegment segment) {
  switch (segment) {
    case NameSegment::Component: return "component";
    case NameSegment::Name: return "name";
    case NameSegment::WorkerId: return "workerid";
  }
  return "";
}

NamingError NamingError::invalid_segment(NameSegment segment, std::string value, std::string reason) {
  // InvalidSegment has three slots: the segment word, the rejected value and the reason.
  return NamingError(Kind::InvalidSegment, {std::string(display(segment)), std::move(value), std::move(reason)});
}

NamingError::NamingError(Kind kind, std::vector<std::string> fields)
    : CatalogueError("NamingError", entry(static_cast<std::size_t>(kind)), std::move(fields)), kind_(kind) {}

std::string_view NamingError::template_of(Kind kind) { return entry(static_cast<std::size_t>(kind)).message; }

}  // namespace qv_kubernetes::base::error
