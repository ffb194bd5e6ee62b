#include "qv_zederud/decoders.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <brotli/decode.h>
#include <bzlib.h>
#include <fmt/format.h>
#include <lz4frame.h>
#include <lzma.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "qv_zederud/coder.h"

namespace qv_zederud {
namespace {

// What one decoder may allocate, whatever its stream's header asks for: xz and
// zstd size their window from the header, so a small file can ask for gigabytes.
// Files of xz -9 (64 MiB dictionary) and zstd --long (128 MiB window) fit.
constexpr std::uint64_t kMemoryLimit = std::uint64_t{128} << 20;
constexpr int kZstdWindowLogMax = 27;  // 128 MiB
static_assert(std::uint64_t{1} << kZstdWindowLogMax == kMemoryLimit);
// Brotli's format allows windows of up to 16 MiB; the large-window extension
// (up to 1 GiB) stays off.
constexpr std::uint64_t kBrotliWindowMax = std::uint64_t{16} << 20;

constexpr std::uint64_t mib(std::uint64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; }

TransporterError decoder_error(Codec algorithm, IoKind kind, std::string_view detail) {
  return coder_error(algorithm, "decoder", kind, detail);
}

TransporterError trailing_data(Codec algorithm) {
  return decoder_error(algorithm, IoKind::InvalidData, "unexpected data after the end of the compressed stream");
}

// gzip members (several in a row, as gzip writes them with `cat a.gz b.gz`), zlib
// streams and one raw deflate stream. Zero bytes after a gzip member are padding,
// as tar leaves them; bytes after a raw stream are ignored, as Avro's readers do
// (fastavro leaves three bytes of zlib's checksum there).
class InflateDecoder final : public Decoder {
 public:
  explicit InflateDecoder(Codec algorithm) : algorithm_(algorithm) {}

  Status init() override {
    // The gzip window bits accept gzip members only, the zlib ones zlib streams only.
    const int rc = inflateInit2(stream_.get(), zlib_window_bits(algorithm_));
    if (!stream_.started(rc == Z_OK)) return failure(rc);
    return {};
  }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool) override {
    if (at_end_) {
      if (algorithm_ == Codec::Deflate) {
        in += in_left;
        in_left = 0;
      }
      if (algorithm_ == Codec::Gzip) {
        const char* end = in + in_left;
        const char* first = std::find_if(in, end, [](char c) { return c != 0; });
        in_left -= static_cast<std::size_t>(first - in);
        in = first;
      }
      if (in_left == 0) return {};
      const int rc = inflateReset(stream_.get());
      if (rc != Z_OK) return failure(rc);
      at_end_ = false;
    }
    const int rc = stream_.step(in, in_left, out, out_left, inflate, Z_NO_FLUSH);
    switch (rc) {
      case Z_OK:
      case Z_BUF_ERROR: return {};
      case Z_STREAM_END: at_end_ = true; return {};
      case Z_NEED_DICT: return decoder_error(algorithm_, IoKind::InvalidData, "a preset dictionary is required");
      default: return failure(rc);
    }
  }

  bool at_end() const override { return at_end_; }

 private:
  TransporterError failure(int rc) const {
    return zlib_failure(algorithm_, "decoder", *stream_.get(), rc, IoKind::InvalidData);
  }

  Codec algorithm_;
  LibraryStream<z_stream, inflateEnd> stream_;
  bool at_end_ = false;
};

// bzip2 streams; a stream followed by more input starts over (as `bzip2 -d` does).
class Bzip2Decoder final : public Decoder {
 public:
  Status init() override {
    const int rc = BZ2_bzDecompressInit(stream_.get(), 0, 0);
    if (!stream_.started(rc == BZ_OK)) return failure(rc);
    return {};
  }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool) override {
    if (at_end_) {
      if (in_left == 0) return {};
      stream_.release();
      QV_TRY_VOID(init());
      at_end_ = false;
    }
    const int rc = stream_.step(in, in_left, out, out_left, BZ2_bzDecompress);
    if (rc == BZ_OK) return {};
    if (rc == BZ_STREAM_END) {
      at_end_ = true;
      return {};
    }
    return failure(rc);
  }

  bool at_end() const override { return at_end_; }

 private:
  static TransporterError failure(int rc) {
    switch (rc) {
      case BZ_MEM_ERROR: return decoder_error(Codec::Bzip, IoKind::OutOfMemory, "out of memory");
      case BZ_DATA_ERROR_MAGIC:
        return decoder_error(Codec::Bzip, IoKind::InvalidData, "not bzip2 data (bad magic number)");
      case BZ_DATA_ERROR: return decoder_error(Codec::Bzip, IoKind::InvalidData, "data integrity error");
      default: return decoder_error(Codec::Bzip, IoKind::Other, fmt::format("error code {}", rc));
    }
  }

  LibraryStream<bz_stream, BZ2_bzDecompressEnd> stream_;
  bool at_end_ = false;
};

// xz streams; liblzma decodes concatenated streams and stream padding itself and
// reports the end only once told that the input has ended.
class XzDecoder final : public Decoder {
 public:
  Status init() override {
    const lzma_ret rc = lzma_stream_decoder(stream_.get(), kMemoryLimit, LZMA_CONCATENATED);
    if (!stream_.started(rc == LZMA_OK)) return failure(rc);
    return {};
  }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool input_ends) override {
    if (at_end_) return in_left == 0 ? Status{} : trailing_data(Codec::Xz);
    const lzma_ret rc = stream_.step(in, in_left, out, out_left, lzma_code, input_ends ? LZMA_FINISH : LZMA_RUN);
    switch (rc) {
      case LZMA_OK: return {};
      case LZMA_STREAM_END: at_end_ = true; return {};
      // No progress: the reader decides whether the input ended too early.
      case LZMA_BUF_ERROR: return {};
      case LZMA_MEMLIMIT_ERROR:
        return decoder_error(Codec::Xz, IoKind::InvalidData,
                             fmt::format("the stream needs {} MiB of memory, more than the limit of {} MiB",
                                         mib(lzma_memusage(stream_.get())), mib(kMemoryLimit)));
      default: return failure(rc);
    }
  }

  bool at_end() const override { return at_end_; }

 private:
  static TransporterError failure(lzma_ret rc) {
    switch (rc) {
      case LZMA_MEM_ERROR: return decoder_error(Codec::Xz, IoKind::OutOfMemory, "out of memory");
      case LZMA_FORMAT_ERROR: return decoder_error(Codec::Xz, IoKind::InvalidData, "not xz data");
      case LZMA_OPTIONS_ERROR: return decoder_error(Codec::Xz, IoKind::InvalidData, "unsupported compression options");
      case LZMA_DATA_ERROR: return decoder_error(Codec::Xz, IoKind::InvalidData, "compressed data is corrupt");
      default: return decoder_error(Codec::Xz, IoKind::Other, fmt::format("error code {}", static_cast<int>(rc)));
    }
  }

  LibraryStream<lzma_stream, lzma_end> stream_;
  bool at_end_ = false;
};

// Zstandard frames; the context starts the next frame by itself (skippable frames
// included), as `zstd -d` does.
class ZstdDecoder final : public Decoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }

  Status init() override {
    ctx_ = ZSTD_createDCtx();
    if (ctx_ == nullptr) return decoder_error(Codec::Zstd, IoKind::OutOfMemory, "out of memory");
    const std::size_t rc = ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    if (ZSTD_isError(rc)) return decoder_error(Codec::Zstd, IoKind::Other, ZSTD_getErrorName(rc));
    return {};
  }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool) override {
    if (at_end_ && in_left == 0) return {};
    ZSTD_inBuffer input{in, in_left, 0};
    ZSTD_outBuffer output{out, out_left, 0};
    const std::size_t rc = ZSTD_decompressStream(ctx_, &output, &input);
    advance(in, in_left, input.pos, out, out_left, output.pos);
    if (ZSTD_isError(rc)) {
      const ZSTD_ErrorCode code = ZSTD_getErrorCode(rc);
      if (code == ZSTD_error_frameParameter_windowTooLarge)
        return decoder_error(
            Codec::Zstd, IoKind::InvalidData,
            fmt::format("the frame's window needs more than the limit of {} MiB of memory", mib(kMemoryLimit)));
      const IoKind kind = code == ZSTD_error_memory_allocation ? IoKind::OutOfMemory : IoKind::InvalidData;
      return decoder_error(Codec::Zstd, kind, ZSTD_getErrorName(rc));
    }
    // 0: a frame is complete and all of it has been handed out.
    if (input.pos != 0 || output.pos != 0) at_end_ = rc == 0;
    return {};
  }

  bool at_end() const override { return at_end_; }

 private:
  ZSTD_DCtx* ctx_ = nullptr;
  bool at_end_ = false;
};

// LZ4 frames, one after another.
class Lz4Decoder final : public Decoder {
 public:
  ~Lz4Decoder() override { LZ4F_freeDecompressionContext(ctx_); }

  Status init() override {
    const std::size_t rc = LZ4F_createDecompressionContext(&ctx_, LZ4F_VERSION);
    if (LZ4F_isError(rc)) return decoder_error(Codec::Lz4, IoKind::OutOfMemory, LZ4F_getErrorName(rc));
    return {};
  }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool) override {
    if (at_end_ && in_left == 0) return {};
    std::size_t taken = in_left;
    std::size_t written = out_left;
    const std::size_t rc = LZ4F_decompress(ctx_, out, &written, in, &taken, nullptr);
    advance(in, in_left, taken, out, out_left, written);
    if (LZ4F_isError(rc)) return decoder_error(Codec::Lz4, IoKind::InvalidData, LZ4F_getErrorName(rc));
    // 0: the frame is complete and fully handed out.
    if (taken != 0 || written != 0) at_end_ = rc == 0;
    return {};
  }

  bool at_end() const override { return at_end_; }

 private:
  LZ4F_dctx* ctx_ = nullptr;
  bool at_end_ = false;
};

// Brotli has no framing for several streams: anything after the end is corrupt.
class BrotliDecoder final : public Decoder {
 public:
  ~BrotliDecoder() override { BrotliDecoderDestroyInstance(state_); }

  Status init() override {
    state_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state_ == nullptr) return decoder_error(Codec::Brotli, IoKind::OutOfMemory, "out of memory");
    BrotliDecoderSetParameter(state_, BROTLI_DECODER_PARAM_LARGE_WINDOW, 0);  // the default, stated
    return {};
  }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool) override {
    if (at_end_) return in_left == 0 ? Status{} : trailing_data(Codec::Brotli);
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out);
    std::size_t avail_in = in_left;
    std::size_t avail_out = out_left;
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    advance(in, in_left, in_left - avail_in, out, out_left, out_left - avail_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS: at_end_ = true; return {};
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: return {};
      case BROTLI_DECODER_RESULT_ERROR: break;
    }
    const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(state_);
    if (code == BROTLI_DECODER_ERROR_FORMAT_WINDOW_BITS)  // a large-window stream
      return decoder_error(
          Codec::Brotli, IoKind::InvalidData,
          fmt::format("the stream's window needs more than the limit of {} MiB of memory", mib(kBrotliWindowMax)));
    // Allocation failures are codes -21 to -30.
    const IoKind kind = code <= -21 && code >= -30 ? IoKind::OutOfMemory : IoKind::InvalidData;
    return decoder_error(Codec::Brotli, kind, fmt::format("corrupt data ({})", BrotliDecoderErrorString(code)));
  }

  bool at_end() const override { return at_end_; }

 private:
  BrotliDecoderState* state_ = nullptr;
  bool at_end_ = false;
};

// One raw snappy block: the format has no framing, so the whole input is the
// block, and its data may refer back to anything decoded before it, so it is
// decoded whole once the input has ended: straight into the caller's space when
// that holds all of it (the block starts with its length), else into a buffer of
// its own, which is bounded as the other decoders' windows are.
class SnappyDecoder final : public Decoder {
 public:
  Status init() override { return {}; }

  Status step(const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left, bool input_ends) override {
    if (decoded_) return in_left == 0 ? hand_out(out, out_left) : trailing_data(Codec::Snappy);
    // Input that arrives in pieces is held until it ends; input that ends in its
    // first piece is decoded where it lies.
    std::string_view block(in, in_left);
    if (!input_ends || !held_.empty()) {
      held_.append(in, in_left);
      block = held_;
    }
    in += in_left;
    in_left = 0;
    if (!input_ends || block.empty()) return {};
    return decode(block, out, out_left);
  }

  bool at_end() const override { return decoded_ && handed_ == length_; }

 private:
  Status decode(std::string_view block, char*& out, std::size_t& out_left) {
    if (!snappy::GetUncompressedLength(block.data(), block.size(), &length_))
      return decoder_error(Codec::Snappy, IoKind::InvalidData, "invalid length");
    const bool direct = length_ <= out_left;
    if (!direct) {
      if (length_ > kMemoryLimit)
        return decoder_error(Codec::Snappy, IoKind::InvalidData,
                             fmt::format("the block needs {} MiB of memory, more than the limit of {} MiB",
                                         mib(length_), mib(kMemoryLimit)));
      buffer_ = std::make_unique_for_overwrite<char[]>(length_);
    }
    if (!snappy::RawUncompress(block.data(), block.size(), direct ? out : buffer_.get()))
      return decoder_error(Codec::Snappy, IoKind::InvalidData, "invalid data");
    std::string().swap(held_);
    decoded_ = true;
    if (!direct) return hand_out(out, out_left);
    out += length_;
    out_left -= length_;
    handed_ = length_;
    return {};
  }

  Status hand_out(char*& out, std::size_t& out_left) {
    const std::size_t n = std::min(out_left, length_ - handed_);
    if (n != 0) std::memcpy(out, buffer_.get() + handed_, n);
    handed_ += n;
    out += n;
    out_left -= n;
    return {};
  }

  std::string held_;
  std::unique_ptr<char[]> buffer_;
  std::size_t length_ = 0;  // of the decoded block
  std::size_t handed_ = 0;  // bytes of it given to the caller
  bool decoded_ = false;
};

}  // namespace

std::unique_ptr<Decoder> new_brotli_decoder() { return std::make_unique<BrotliDecoder>(); }
std::unique_ptr<Decoder> new_bzip2_decoder() { return std::make_unique<Bzip2Decoder>(); }
std::unique_ptr<Decoder> new_gzip_decoder() { return std::make_unique<InflateDecoder>(Codec::Gzip); }
std::unique_ptr<Decoder> new_lz4_decoder() { return std::make_unique<Lz4Decoder>(); }
std::unique_ptr<Decoder> new_xz_decoder() { return std::make_unique<XzDecoder>(); }
std::unique_ptr<Decoder> new_zlib_decoder() { return std::make_unique<InflateDecoder>(Codec::Zlib); }
std::unique_ptr<Decoder> new_zstd_decoder() { return std::make_unique<ZstdDecoder>(); }
std::unique_ptr<Decoder> new_deflate_decoder() { return std::make_unique<InflateDecoder>(Codec::Deflate); }
std::unique_ptr<Decoder> new_snappy_decoder() { return std::make_unique<SnappyDecoder>(); }

Result<std::unique_ptr<Decoder>> make_decoder(Codec algorithm) {
  return make_coder(algorithm, &CodecRow::new_decoder, "decoder");
}

}  // namespace qv_zederud
