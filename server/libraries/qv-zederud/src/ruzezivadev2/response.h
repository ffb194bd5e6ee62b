#pragma once
#include <filesystem>

#include "qv_common/yaml/value.h"
#include "qv_zederud/error.h"

namespace qv_zederud::ruzezivadev2 {

// The file of a command's response document. It is claimed before any work:
// a path that exists, or a folder that is missing or not writable, fails the
// run before anything is copied or deleted. The document is written at the
// end into a hidden sibling that is moved into place, never over a file that
// appeared meanwhile: a response is never partial, and a run that fails to
// write it or is killed leaves no response file that would refuse the rerun.
class ResponseFile {
 public:
  // A path that exists or a folder that cannot take it is an Io error.
  static Result<ResponseFile> claim(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Writes the document and moves it into place. A sibling that cannot be
  // created is an Io error; a failed emit, write or move (a response file
  // that appeared meanwhile) is CouldNotWriteResponse.
  Status publish(const qv_common::yaml::Value& document);

 private:
  explicit ResponseFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace qv_zederud::ruzezivadev2
