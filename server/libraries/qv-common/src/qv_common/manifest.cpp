/*
 * Turns the manifest file "inf", opened relative to the process's current directory, into an Inf.
 * read copies the whole file through an ifstream into a string and hands it to parse, which needs
 * a YAML mapping and reads five required keys into the name string or one of four paths.
 */
#include "qv_common/manifest.h"

#include <fstream>
#include <sstream>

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
  // Each slot sets exactly one of its two pointers. The loop returns at the first key that is
  // absent or that read_string rejects, so a partly filled Inf never reaches the caller.
  const Slot slots[] = {{"name", &inf.name, nullptr},  {"config", nullptr, &inf.config},
                        {"work", nullptr, &inf.work},  {"queue", nullptr, &inf.queue},
                        {"etc", nullptr, &inf.etc}};
  for (const auto& slot : slots) {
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
  std::ifstream in("inf", std::ios::binary);
  if (!in) return std::string("cannot open inf");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::string("cannot read inf");
  return parse(text.str());
}

}  // namespace qv_common::manifest
