#include "ruzezivadev2/format/avro/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qv_zederud::ruzezivadev2::format::avro {

TransporterError avro_error(std::string message) { return TransporterError::Other{"avro: " + message}; }

namespace {

TransporterError ends_inside(const char* what) { return avro_error(fmt::format("file ends inside the {}", what)); }

// A length read from the data: not negative, and within what is left.
Result<std::size_t> checked_length(std::int64_t length, const Source& source, const char* what) {
  if (length < 0) return avro_error(fmt::format("negative {} length {}", what, length));
  // A source of unknown size (a pipe) bounds nothing.
  if (static_cast<std::uint64_t>(length) > kMaxBlockBytes) {
    return avro_error(fmt::format("{} length {} is larger than the limit of {} bytes", what, length, kMaxBlockBytes));
  }
  if (static_cast<std::uint64_t>(length) > source.remaining()) {
    return avro_error(fmt::format("{} length {} runs past the end of the file ({} bytes left)", what, length,
                                  source.remaining()));
  }
  return static_cast<std::size_t>(length);
}

}  // namespace

Result<std::int64_t> Source::read_long(const char* what) {
  std::uint64_t u = 0;
  for (int i = 0; i < 10; ++i) {
    QV_TRY(auto byte, take(1, what));
    u |= static_cast<std::uint64_t>(byte[0] & 0x7f) << (7 * i);
    if ((byte[0] & 0x80) == 0) return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
  }
  return avro_error(fmt::format("varint longer than 10 bytes in the {}", what));
}

Result<std::span<const std::uint8_t>> BufferSource::take(std::size_t n, const char* what) {
  if (n > bytes_.size() - pos_) return ends_inside(what);
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TransporterError::Io{IoError::from_errno(errno, path)};
  struct stat st {};
  std::optional<std::uint64_t> size;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
  return std::unique_ptr<FileSource>(new FileSource(fd, size));
}

FileSource::~FileSource() { ::close(fd_); }

std::uint64_t FileSource::remaining() const {
  if (!size_) return UINT64_MAX;
  return *size_ > consumed_ ? *size_ - consumed_ : 0;
}

Result<std::size_t> FileSource::read_some(std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return io_error(errno);
  }
}

Result<bool> FileSource::at_end() {
  if (pos_ < filled_) return false;
  QV_TRY(filled_, read_some(buffer_, kBufferSize));
  pos_ = 0;
  return filled_ == 0;
}

Result<std::span<const std::uint8_t>> FileSource::take(std::size_t n, const char* what) {
  if (n <= filled_ - pos_) {
    std::span<const std::uint8_t> out(buffer_ + pos_, n);
    pos_ += n;
    consumed_ += n;
    return out;
  }
  if (n < kBufferSize) {
    // Move the rest to the front and fill up behind it.
    std::memmove(buffer_, buffer_ + pos_, filled_ - pos_);
    filled_ -= pos_;
    pos_ = 0;
    while (filled_ < n) {
      QV_TRY(auto got, read_some(buffer_ + filled_, kBufferSize - filled_));
      if (got == 0) return ends_inside(what);
      filled_ += got;
    }
    pos_ = n;
    consumed_ += n;
    return std::span<const std::uint8_t>(buffer_, n);
  }
  // Large takes bypass the buffer.
  if (n > remaining()) return ends_inside(what);
  scratch_.resize(n);
  std::size_t have = filled_ - pos_;
  std::memcpy(scratch_.data(), buffer_ + pos_, have);
  pos_ = filled_ = 0;
  while (have < n) {
    QV_TRY(auto got, read_some(scratch_.data() + have, n - have));
    if (got == 0) return ends_inside(what);
    have += got;
  }
  consumed_ += n;
  return std::span<const std::uint8_t>(scratch_.data(), n);
}

Result<Header> read_header(Source& source) {
  QV_TRY(auto magic, source.take(kMagic.size(), "header"));
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    return avro_error("not an Avro object container file (bad magic bytes)");
  }
  Header header;
  for (;;) {
    QV_TRY(std::int64_t count, source.read_long("header"));
    if (count == 0) break;
    if (count < 0) {
      // A negative count is followed by the byte size of the entries.
      if (count == INT64_MIN) return avro_error("header metadata count out of range");
      count = -count;
      QV_TRY(std::int64_t bytes, source.read_long("header"));
      QV_TRY_VOID(checked_length(bytes, source, "header metadata block"));
    }
    // Every entry takes at least two bytes.
    if (static_cast<std::uint64_t>(count) > source.remaining() / 2) {
      return avro_error(fmt::format("header metadata count {} runs past the end of the file", count));
    }
    for (std::int64_t i = 0; i < count; ++i) {
      std::string entry[2];
      for (auto& text : entry) {
        QV_TRY(std::int64_t length, source.read_long("header"));
        QV_TRY(std::size_t n, checked_length(length, source, "header metadata"));
        QV_TRY(auto bytes, source.take(n, "header"));
        text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
      header.metadata[std::move(entry[0])] = std::move(entry[1]);
    }
  }
  QV_TRY(auto sync, source.take(kSyncSize, "header"));
  std::copy(sync.begin(), sync.end(), header.sync.begin());
  return header;
}

Result<std::optional<RawBlock>> read_block(Source& source, const SyncMarker& sync, std::size_t index) {
  QV_TRY(bool end, source.at_end());
  if (end) return std::optional<RawBlock>{};
  QV_TRY(std::int64_t count, source.read_long("block header"));
  if (count < 0) return avro_error(fmt::format("block {} has a negative record count {}", index, count));
  QV_TRY(std::int64_t size, source.read_long("block header"));
  if (size < 0) return avro_error(fmt::format("block {} has a negative byte size {}", index, size));
  const std::uint64_t left = source.remaining();
  if (left < kSyncSize || static_cast<std::uint64_t>(size) > left - kSyncSize) {
    return avro_error(fmt::format("block {} of {} bytes runs past the end of the file", index, size));
  }
  if (static_cast<std::uint64_t>(size) > kMaxBlockBytes) {
    return avro_error(fmt::format("block {} of {} bytes is larger than the limit of {} bytes", index, size,
                                  kMaxBlockBytes));
  }
  const auto n = static_cast<std::size_t>(size);
  QV_TRY(auto bytes, source.take(n + kSyncSize, "block"));
  if (!std::equal(sync.begin(), sync.end(), bytes.begin() + static_cast<std::ptrdiff_t>(n))) {
    return avro_error(fmt::format("sync marker mismatch after block {}", index));
  }
  return std::optional<RawBlock>{RawBlock{count, bytes.first(n)}};
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
