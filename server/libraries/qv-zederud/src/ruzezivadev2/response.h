#pragma once
#include <filesystem>

#include "qv_common/yaml/value.h"
#include "qv_zederud/error.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2 {

// The file of a command's response document. It is claimed before any work:
// a path that exists, a folder that is missing or not writable, or another
// run holding the same path fails the run before anything is copied or
// deleted. The claim is a lock on a hidden sibling (`.{name}.claim`), which a
// killed run leaves unlocked. The document is written at the end into a
// hidden sibling that is moved into place, never over a file that appeared
// meanwhile: a response is never partial, and a run that fails to write it or
// is killed leaves no response file that would refuse the rerun.
class ResponseFile {
 public:
  // A path that exists, a folder that cannot take it or a path another run
  // has claimed is an Io error.
  static Result<ResponseFile> claim(std::filesystem::path path);

  ResponseFile(ResponseFile&& other) noexcept;
  ResponseFile& operator=(ResponseFile&&) = delete;
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;
  // Gives the claim up when nothing was published.
  ~ResponseFile() { release(); }

  const std::filesystem::path& path() const { return path_; }

  // Writes the document and moves it into place. A sibling that cannot be
  // created is an Io error; a failed emit, write or move (a response file
  // that appeared meanwhile) is CouldNotWriteResponse.
  Status publish(const qv_common::yaml::Value& document);

  // Removes the claim's file and lets it go; publish does so itself.
  void release() noexcept;

 private:
  ResponseFile(std::filesystem::path path, std::filesystem::path claim, int claim_fd)
      : path_(std::move(path)), claim_(std::move(claim)), claim_fd_(claim_fd), claim_leftover_(claim_.string()) {}

  std::filesystem::path path_;
  std::filesystem::path claim_;
  int claim_fd_ = -1;  // holds the lock; -1 once released
  transporter::interrupt::Leftover claim_leftover_;
};

}  // namespace qv_zederud::ruzezivadev2
