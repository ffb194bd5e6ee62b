#pragma once
#include <filesystem>

#include "qv_common/yaml/value.h"
#include "qv_zederud/error.h"
#include "transporter/interrupt.h"

namespace qv_zederud::ruzezivadev2 {

// The file of a command's response document. It is claimed before any work:
// created empty and exclusively, so that a folder that is missing or not
// writable fails the run before anything is copied or deleted. The document is
// written at the end into a hidden sibling that is renamed onto the claim, so a
// response is never partial; a claim that is not published is removed, so a
// failed write (a full disk) leaves nothing behind that would refuse the rerun.
class ResponseFile {
 public:
  // A file that cannot be created is an Io error.
  static Result<ResponseFile> claim(std::filesystem::path path);

  ResponseFile(ResponseFile&& other) noexcept;
  ResponseFile& operator=(ResponseFile&&) = delete;
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;
  ~ResponseFile() { abandon(); }

  const std::filesystem::path& path() const { return path_; }

  // Writes the document and puts it in place of the claim. A sibling that
  // cannot be created is an Io error; a failed emit, write or rename is
  // CouldNotWriteResponse. The claim is removed on failure.
  Status publish(const qv_common::yaml::Value& document);

  // Removes the claim unless the response was published.
  void abandon() noexcept;

 private:
  explicit ResponseFile(std::filesystem::path path) : path_(std::move(path)), leftover_(path_.string()) {}

  std::filesystem::path path_;
  transporter::interrupt::Leftover leftover_;
  bool open_ = true;  // claimed and neither published nor abandoned
};

}  // namespace qv_zederud::ruzezivadev2
