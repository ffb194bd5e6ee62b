#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/convert/convert.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/io/store.h"
#include "transporter/retry.h"
#include "ruzezivadev2/request/location.h"
#include "transporter/interrupt.h"

// Staged conversions and their local staging files.
namespace qv_zederud::ruzezivadev2::pipeline::staged {

// One staging file "{kind}-{uuid}" in the staging folder. The file is removed
// when the TempFile is destroyed (errors ignored).
class TempFile {
 public:
  // Creates the staging folder when needed; the file itself is not created.
  static Result<TempFile> make(std::string_view kind, std::string_view uuid);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // file:// URL of the absolute path, percent-encoded, without configuration.
  request::Location location() const;

 private:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)), leftover_(path_.string()) {}
  void remove() noexcept;

  std::filesystem::path path_;
  transporter::interrupt::Leftover leftover_;
};

// A conversion through local staging files: the source is downloaded as it is
// stored (a local file is read where it lies), converted locally (with its
// decompression and compression) and the result uploaded. Each of the three
// steps is retried by itself.
struct StagedConvert {
  io::Store source;
  std::string name;  // the source's file name
  io::Store target;
  format::DecodeOptions options;
  format::EncodeOptions encode;
  Format source_format = Format::Csv;
  Format target_format = Format::Parquet;
  Codec source_codec = Codec::None;
  Codec target_codec = Codec::None;

  // The rows and the target's size as its store reports it after the upload.
  // The staging files are removed whatever happens.
  Result<convert::ConvertOutcome> run(const transporter::retry::RetryPolicy& policy) const;
};

}  // namespace qv_zederud::ruzezivadev2::pipeline::staged
