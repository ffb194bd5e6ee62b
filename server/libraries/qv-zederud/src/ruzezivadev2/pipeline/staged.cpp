#include "ruzezivadev2/pipeline/staged.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "qv_common/files.h"
#include "qv_common/uuid.h"
#include "ruzezivadev2/pipeline/byte_copy.h"
#include "ruzezivadev2/request/url.h"
#include "transporter/file_streams.h"
#include "transporter/staging.h"

namespace qv_zederud::ruzezivadev2::pipeline::staged {
namespace {

constexpr std::size_t kDownloadChunk = 1 << 20;

// The source's bytes as stored, into a working file of the staging folder:
// no fsync, since the file never outlives the pair.
Status download(const io::Store& source, const std::filesystem::path& path) {
  QV_TRY(auto reader, source.open_read_stream());
  QV_TRY(auto writer, transporter::WorkingFileWriter::create(path.string()));
  QV_TRY_VOID(transporter::copy_all(*reader, *writer, kDownloadChunk));
  return writer->shutdown();
}

}  // namespace

Result<TempFile> TempFile::make(std::string_view kind, std::string_view uuid) {
  QV_TRY(std::filesystem::path dir, transporter::staging_dir());
  return TempFile(dir / fmt::format("{}-{}", kind, uuid));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), leftover_(std::move(other.leftover_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    leftover_ = std::move(other.leftover_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::remove() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
  leftover_.release();
}

request::Location TempFile::location() const {
  return request::Location{"file://" + request::url::percent_encode(path_.string(), true), {}};
}

Result<convert::ConvertOutcome> StagedConvert::run(const transporter::retry::RetryPolicy& policy) const {
  const std::string uuid = qv_common::uuid::new_v4_hex();
  QV_TRY(TempFile output, TempFile::make("output", uuid));
  QV_TRY(io::Store output_store, io::resolve(output.location()));

  // A local file is read where it lies; anything else is downloaded first.
  std::optional<TempFile> staged;
  QV_TRY(const std::optional<std::string> in_place, source.local_file());
  if (!in_place) {
    QV_TRY(staged, TempFile::make("staged", uuid));
    QV_TRY_VOID(transporter::retry::retry("download", policy, [&] { return download(source, staged->path()); }));
  }
  const std::filesystem::path input = in_place ? std::filesystem::path(*in_place) : staged->path();
  bool again = false;
  QV_TRY(const std::uint64_t rows, transporter::retry::retry("convert", policy, [&] {
           // A failed attempt keeps what it wrote; the output is made anew.
           if (std::exchange(again, true)) ::unlink(output.path().c_str());
           return convert::convert_files(input, source_format, source_codec, name, options, output.path(),
                                         target_format, target_codec, encode);
         }));
  QV_TRY(const std::uint64_t size, transporter::retry::retry("upload", policy, [&]() -> Result<std::uint64_t> {
           // A target on the staging folder's file system takes the output file as it is.
           QV_TRY(const std::optional<std::uint64_t> moved, target.adopt_file(output.path().string()));
           if (moved) return *moved;
           return byte_copy_one(ByteCopyJob{output_store, target, Codec::None, Codec::None});
         }));
  return convert::ConvertOutcome{size, rows};
}

}  // namespace qv_zederud::ruzezivadev2::pipeline::staged
