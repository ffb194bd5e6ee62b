/*
 * Implements the byte sources the Avro container reader pulls from: a zigzag varint decoder shared
 * by every source, bounds-checked takes from a span in memory, and a file source that serves takes
 * through its 8 KiB buffer. FileSource keeps pos_ and filled_ as the window of unread bytes in
 * buffer_, and consumed_ as the count of bytes handed out, which remaining() compares with the
 * file size when one is known. A span returned by take points into bytes_, buffer_ or scratch_, so
 * a later take can overwrite it.
 */
#include "ruzezivadev2/format/avro/source.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::avro {

TransporterError avro_error(std::string message) { return TransporterError::Other{"avro: " + message}; }

namespace {

TransporterError ends_inside(const char* what) { return avro_error(fmt::format("file ends inside the {}", what)); }

}  // namespace

Result<std::int64_t> Source::read_long(const char* what) {
  std::uint64_t u = 0;
  for (int i = 0; i < 10; ++i) {
    QV_TRY(auto byte, take(1, what));
    // Each byte carries 7 bits, lowest group first; ten bytes cover all 64 bits, so a longer
    // varint is rejected.
    u |= static_cast<std::uint64_t>(byte[0] & 0x7f) << (7 * i);
    // Zigzag decoding: u = 3 gives (3 >> 1) ^ -1 = -2, and u = 4 gives 2 ^ 0 = 2.
    if ((byte[0] & 0x80) == 0) return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
  }
  return avro_error(fmt::format("varint longer than 10 bytes in the {}", what));
}

Result<std::span<const std::uint8_t>> BufferSource::take(std::size_t n, const char* what) {
  // Comparing with the bytes left, not pos_ + n, keeps a huge n read from the data from
  // overflowing.
  if (n > bytes_.size() - pos_) return ends_inside(what);
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// A pipe is read too: it has no size, so lengths read from it are checked
// against the limits only.
Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
  QV_TRY(transporter::OpenedFile opened, open_regular_file(path, transporter::Pipes::Read));
  const std::optional<std::uint64_t> size = opened.size;
  return std::unique_ptr<FileSource>(new FileSource(transporter::LocalFileReader(std::move(opened), path), size));
}

std::uint64_t FileSource::remaining() const {
  // A pipe has no size, so the bound is unlimited and only a short read ends a take.
  if (!size_) return UINT64_MAX;
  return *size_ > consumed_ ? *size_ - consumed_ : 0;
}

Result<std::size_t> FileSource::read_some(std::uint8_t* data, std::size_t size) {
  return reader_.read(reinterpret_cast<char*>(data), size);
}

Result<bool> FileSource::at_end() {
  if (pos_ < filled_) return false;
  QV_TRY(filled_, read_some(buffer_, kBufferSize));
  pos_ = 0;
  return filled_ == 0;
}

Result<std::span<const std::uint8_t>> FileSource::take(std::size_t n, const char* what) {
  // The fast path: the whole take is already buffered and is served in place.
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
    // A read may return fewer bytes than asked, so reading repeats until n bytes are buffered; 0
    // means the file ended.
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
  // The buffered rest now lives at the front of scratch_, so the buffer is emptied.
  pos_ = filled_ = 0;
  while (have < n) {
    QV_TRY(auto got, read_some(scratch_.data() + have, n - have));
    if (got == 0) return ends_inside(what);
    have += got;
  }
  consumed_ += n;
  return std::span<const std::uint8_t>(scratch_.data(), n);
}

}  // namespace qv_zederud::ruzezivadev2::format::avro
