/*
 * Turns the manifest file "inf" of the current directory into an Inf. read loads at most
 * kMaxManifestBytes through files::read_file and passes the text to parse, which needs a YAML
 * mapping and copies all five required keys as text into the name string or one of four paths.
 */
#include "qv_common/manifest/manifest.h"

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/yaml/decode.h"
#include "qv_common/yaml/parse.h"

namespace qv_common::manifest {

Result<Inf, std::string> parse(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc.ok()) return doc.error().message;
  auto fields = yaml::Fields::of(*doc, {}, "struct Inf");
  if (!fields.ok()) return fields.error().message;
  Inf inf;
  struct Slot {
    const char* key;
    std::string* text;
    std::filesystem::path* path;
  };
  const Slot slots[] = {{"name", &inf.name, nullptr},
                        {"config", nullptr, &inf.config},
                        {"work", nullptr, &inf.work},
                        {"queue", nullptr, &inf.queue},
                        {"etc", nullptr, &inf.etc}};
  for (const auto& slot : slots) {
    // require fails on the first absent key, so the error names one missing key at a time. Keys
    // other than the five are never looked at.
    auto value = fields->require(slot.key);
    if (!value.ok()) return value.error().message;
    auto text = yaml::read_string(**value, fields->path().field(slot.key));
    if (!text.ok()) return text.error().message;
    if (slot.text) *slot.text = *text;
    if (slot.path) *slot.path = *text;
  }
  return inf;
}

Result<Inf, std::string> read() {
  auto text = files::read_file("inf", kMaxManifestBytes);
  if (!text.ok()) return fmt::format("cannot read inf: {}", text.error().message());
  return parse(*text);
}

}  // namespace qv_common::manifest
