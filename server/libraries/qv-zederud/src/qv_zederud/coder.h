#pragma once
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <zlib.h>

#include "qv_common/fatal.h"
#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"

// What the streaming encoders and decoders share.
namespace qv_zederud {

// Moves the caller's cursors by what a library call took and gave.
inline void advance(const char*& in, std::size_t& in_left, std::size_t taken, char*& out, std::size_t& out_left,
                    std::size_t written) {
  in += taken;
  in_left -= taken;
  out += written;
  out_left -= written;
}

// "gzip decoder: ...", "xz encoder: ...": what the coders' errors say.
inline TransporterError coder_error(Codec algorithm, std::string_view coder, IoKind kind, std::string_view detail) {
  return TransporterError::Io{IoError{kind, fmt::format("{} {}: {}", algorithm_name(algorithm), coder, detail)}};
}

// The stream of zlib, bzip2 or liblzma, which the caller sets up with the
// library's init call and `End` releases: once, and only after a set-up that
// succeeded.
template <class Stream, auto End>
class LibraryStream {
 public:
  LibraryStream() = default;
  LibraryStream(const LibraryStream&) = delete;
  LibraryStream& operator=(const LibraryStream&) = delete;
  ~LibraryStream() { release(); }

  Stream* get() { return &stream_; }
  const Stream* get() const { return &stream_; }

  // Records whether the init call succeeded; returns `ok`.
  bool started(bool ok) {
    live_ = ok;
    return ok;
  }

  // Releases the stream and clears it for a new set-up.
  void release() {
    if (live_) End(&stream_);
    live_ = false;
    stream_ = Stream{};
  }

  // Calls `code(stream, args...)` over the caller's buffers (as much of each as
  // the library's counters hold) and moves the cursors by what it took and gave.
  template <class Code, class... Args>
  auto step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, Code code, Args... args) {
    const std::size_t in_chunk = std::min<std::size_t>(in_left, std::numeric_limits<decltype(stream_.avail_in)>::max());
    const std::size_t out_chunk =
        std::min<std::size_t>(out_left, std::numeric_limits<decltype(stream_.avail_out)>::max());
    stream_.next_in = reinterpret_cast<decltype(stream_.next_in)>(const_cast<char*>(in));
    stream_.avail_in = static_cast<decltype(stream_.avail_in)>(in_chunk);
    stream_.next_out = reinterpret_cast<decltype(stream_.next_out)>(out);
    stream_.avail_out = static_cast<decltype(stream_.avail_out)>(out_chunk);
    const auto rc = code(&stream_, args...);
    advance(in, in_left, in_chunk - stream_.avail_in, out, out_left, out_chunk - stream_.avail_out);
    return rc;
  }

 private:
  Stream stream_{};
  bool live_ = false;
};

// gzip members, zlib streams and raw deflate streams differ only in the window
// bits of the set-up: 15 gives a zlib stream, 15 + 16 a gzip member, -15 a raw stream.
inline int zlib_window_bits(Codec algorithm) {
  return algorithm == Codec::Gzip ? 15 + 16 : algorithm == Codec::Deflate ? -15 : 15;
}

// A zlib failure: the stream's own message, or the code's; OutOfMemory for
// Z_MEM_ERROR and `otherwise` for the rest.
inline TransporterError zlib_failure(Codec algorithm, std::string_view coder, const z_stream& stream, int rc,
                                     IoKind otherwise) {
  const IoKind kind = rc == Z_MEM_ERROR ? IoKind::OutOfMemory : otherwise;
  return coder_error(algorithm, coder, kind, stream.msg != nullptr ? stream.msg : zError(rc));
}

// The decoder or encoder that `factory` of the algorithm's codec row makes, set
// up. Asking for one the row has not (None's, or the encoder of a codec that
// nothing writes) is a broken invariant and ends the process.
template <class Coder>
Result<std::unique_ptr<Coder>> make_coder(Codec algorithm, std::unique_ptr<Coder> (*CodecRow::*factory)(),
                                          std::string_view kind) {
  const CodecRow& row = codec_row(algorithm);
  if (row.*factory == nullptr)
    qv_common::fatal::fatal(fmt::format("no {} for algorithm {}", kind, algorithm_name(algorithm)));
  std::unique_ptr<Coder> coder = (row.*factory)();
  QV_TRY_VOID(coder->init());
  return coder;
}

}  // namespace qv_zederud
