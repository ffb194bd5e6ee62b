#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_zederud/error.h"
#include "transporter/file_streams.h"

// Where the container reader takes its bytes from: a buffer in memory or a local
// file read through a small buffer. Internal to the Avro module.
namespace qv_zederud::ruzezivadev2::format::avro {

// Every Avro failure: Other with "avro: {}".
TransporterError avro_error(std::string message);

class Source {
 public:
  virtual ~Source() = default;
  // Exactly `n` bytes, valid until the next call; fails when the source ends
  // first (`what` names the part being read).
  virtual Result<std::span<const std::uint8_t>> take(std::size_t n, const char* what) = 0;
  virtual Result<bool> at_end() = 0;
  // An upper bound of the bytes left, for checking sizes read from the data.
  virtual std::uint64_t remaining() const = 0;

  Result<std::int64_t> read_long(const char* what);
};

class BufferSource final : public Source {
 public:
  explicit BufferSource(std::span<const std::uint8_t> bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {}
  Result<std::span<const std::uint8_t>> take(std::size_t n, const char* what) override;
  Result<bool> at_end() override { return pos_ == bytes_.size(); }
  std::uint64_t remaining() const override { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

// Reads a local file through an 8 KiB buffer; a take larger than what is
// buffered is gathered in a scratch buffer of its own.
class FileSource final : public Source {
 public:
  static constexpr std::size_t kBufferSize = 8 * 1024;

  static Result<std::unique_ptr<FileSource>> open(const std::string& path);

  Result<std::span<const std::uint8_t>> take(std::size_t n, const char* what) override;
  Result<bool> at_end() override;
  std::uint64_t remaining() const override;

 private:
  FileSource(transporter::LocalFileReader reader, std::optional<std::uint64_t> size)
      : reader_(std::move(reader)), size_(size) {}
  // Reads into [data, data + size); returns the count, 0 at the end of the file.
  Result<std::size_t> read_some(std::uint8_t* data, std::size_t size);

  transporter::LocalFileReader reader_;
  std::optional<std::uint64_t> size_;  // for regular files
  std::uint64_t consumed_ = 0;
  std::uint8_t buffer_[kBufferSize];
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace qv_zederud::ruzezivadev2::format::avro
