#include "qv_zederud/encoders.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <brotli/encode.h>
#include <bzlib.h>
#include <fmt/format.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <arrow/util/thread_pool.h>

#include "qv_zederud/coder.h"

namespace qv_zederud {
namespace {

TransporterError encoder_error(Codec algorithm, IoKind kind, std::string_view detail) {
  return coder_error(algorithm, "encoder", kind, detail);
}

// gzip members and zlib streams, deflate level 6.
class DeflateEncoder final : public Encoder {
 public:
  explicit DeflateEncoder(Codec algorithm) : algorithm_(algorithm) {}

  Status init() override {
    const int rc = deflateInit2(stream_.get(), 6, Z_DEFLATED, zlib_window_bits(algorithm_), 8, Z_DEFAULT_STRATEGY);
    if (!stream_.started(rc == Z_OK)) return failure(rc);
    return {};
  }

  Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) override {
    const int flush = op == EncodeOp::Process ? Z_NO_FLUSH : op == EncodeOp::Flush ? Z_SYNC_FLUSH : Z_FINISH;
    const int rc = stream_.step(in, in_left, out, out_left, deflate, flush);
    if (rc == Z_STREAM_ERROR) return failure(rc);
    // Z_BUF_ERROR only means that no progress was possible in this call.
    switch (op) {
      case EncodeOp::Process: return in_left == 0;
      // A sync flush is complete when deflate left output space unused.
      case EncodeOp::Flush: return in_left == 0 && stream_.get()->avail_out != 0;
      case EncodeOp::Finish: return rc == Z_STREAM_END;
    }
    return false;
  }

 private:
  TransporterError failure(int rc) const {
    return zlib_failure(algorithm_, "encoder", *stream_.get(), rc, IoKind::Other);
  }

  Codec algorithm_;
  LibraryStream<z_stream, deflateEnd> stream_;
};

// bzip2 streams, block size 600k (level 6). libbz2's own flush ends a block but
// keeps its last bits back until more follows, so the data before it cannot be
// decoded yet. A flush therefore ends the stream, and what comes after starts a
// new one: a multi-stream file, which bzip2 and our reader decode whole.
class Bzip2Encoder final : public Encoder {
 public:
  Status init() override {
    const int rc = BZ2_bzCompressInit(stream_.get(), 6, 0, 0);
    if (!stream_.started(rc == BZ_OK)) return failure(rc);
    return {};
  }

  Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) override {
    if (ended_) {
      // The last flush completed a stream; a new one starts only for new data.
      if (op != EncodeOp::Process || in_left == 0) return true;
      stream_.release();
      QV_TRY_VOID(init());
      ended_ = false;
    }
    if (op == EncodeOp::Flush && !dirty_) return true;
    const std::size_t in_before = in_left;
    const int rc =
        stream_.step(in, in_left, out, out_left, BZ2_bzCompress, op == EncodeOp::Process ? BZ_RUN : BZ_FINISH);
    if (in_left != in_before) dirty_ = true;
    switch (rc) {
      case BZ_RUN_OK: return in_left == 0;
      case BZ_FINISH_OK: return false;
      case BZ_STREAM_END:
        ended_ = true;
        dirty_ = false;
        return true;
      default: return failure(rc);
    }
  }

 private:
  static TransporterError failure(int rc) {
    const IoKind kind = rc == BZ_MEM_ERROR ? IoKind::OutOfMemory : IoKind::Other;
    return encoder_error(Codec::Bzip, kind, fmt::format("error code {}", rc));
  }

  LibraryStream<bz_stream, BZ2_bzCompressEnd> stream_;
  bool dirty_ = false;  // input taken since the current stream began
  bool ended_ = false;  // the current stream has its trailer
};

std::string lzma_message(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "file format not recognized";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "compressed data is corrupt";
    case LZMA_BUF_ERROR: return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported type of integrity check";
    default: return fmt::format("internal error (code {})", static_cast<int>(rc));
  }
}

// xz streams, preset 5 with a CRC64 check.
class XzEncoder final : public Encoder {
 public:
  Status init() override {
    const lzma_ret rc = lzma_easy_encoder(stream_.get(), 5, LZMA_CHECK_CRC64);
    if (!stream_.started(rc == LZMA_OK)) return failure(rc);
    return {};
  }

  Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) override {
    const lzma_action action = op == EncodeOp::Process ? LZMA_RUN
                               : op == EncodeOp::Flush ? LZMA_SYNC_FLUSH
                                                       : LZMA_FINISH;
    const lzma_ret rc = stream_.step(in, in_left, out, out_left, lzma_code, action);
    if (rc == LZMA_STREAM_END) return true;
    if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return failure(rc);
    return op == EncodeOp::Process && in_left == 0;
  }

 private:
  static TransporterError failure(lzma_ret rc) {
    const IoKind kind = rc == LZMA_MEM_ERROR ? IoKind::OutOfMemory : IoKind::Other;
    return encoder_error(Codec::Xz, kind, lzma_message(rc));
  }

  LibraryStream<lzma_stream, lzma_end> stream_;
};

// Zstandard frames, level 3, with a content checksum. A stream is compressed
// by worker threads of the library's own, still into one frame; each worker
// holds a job of a few MiB of input and its output (about 18 MiB at level 3).
// The workers come from one budget of the process, as many as Arrow's CPU pool
// has processors, so that pairs compressing at once share the processors (and
// the memory stays bounded by them) rather than each taking them all. An
// encoder that finds the budget spent compresses on the caller's thread.
class ZstdWorkers {
 public:
  static ZstdWorkers& instance() {
    static ZstdWorkers budget(std::max(arrow::GetCpuThreadPoolCapacity(), 1));
    return budget;
  }
  // Takes up to `wanted` workers; returns how many were taken.
  int take(int wanted) {
    int left = left_.load();
    while (left > 0 && !left_.compare_exchange_weak(left, left - std::min(left, wanted))) {
    }
    return std::max(std::min(left, wanted), 0);
  }
  void give(int workers) { left_ += workers; }
  int size() const { return size_; }

 private:
  explicit ZstdWorkers(int size) : size_(size), left_(size) {}
  const int size_;
  std::atomic<int> left_;
};

class ZstdEncoder final : public Encoder {
 public:
  ~ZstdEncoder() override {
    ZSTD_freeCCtx(ctx_);
    ZstdWorkers::instance().give(workers_);
  }

  Status init() override {
    ctx_ = ZSTD_createCCtx();
    if (ctx_ == nullptr) return encoder_error(Codec::Zstd, IoKind::OutOfMemory, "cannot allocate");
    std::size_t rc = ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, 3);
    // A content checksum, as the zstd tool writes by default, so corruption is caught.
    if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(rc)) return failure(rc);
    // With one processor, the caller's thread is all there is.
    ZstdWorkers& budget = ZstdWorkers::instance();
    if (budget.size() > 1) {
      const int workers = budget.take(std::min(budget.size(), kMaxWorkers));
      // A library built without threads refuses workers: it then compresses on the caller's thread.
      if (workers > 0 && !ZSTD_isError(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_nbWorkers, workers))) {
        workers_ = workers;
      } else {
        budget.give(workers);
      }
    }
    return {};
  }

  Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) override {
    ZSTD_inBuffer input{in, in_left, 0};
    ZSTD_outBuffer output{out, out_left, 0};
    const ZSTD_EndDirective directive = op == EncodeOp::Process ? ZSTD_e_continue
                                        : op == EncodeOp::Flush ? ZSTD_e_flush
                                                                : ZSTD_e_end;
    const std::size_t remaining = ZSTD_compressStream2(ctx_, &output, &input, directive);
    advance(in, in_left, input.pos, out, out_left, output.pos);
    if (ZSTD_isError(remaining)) return failure(remaining);
    if (op == EncodeOp::Process) return in_left == 0;
    return in_left == 0 && remaining == 0;
  }

 private:
  static TransporterError failure(std::size_t rc) {
    const IoKind kind = ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation ? IoKind::OutOfMemory : IoKind::Other;
    return encoder_error(Codec::Zstd, kind, ZSTD_getErrorName(rc));
  }

  // The most workers one stream takes (about 150 MiB at the peak).
  static constexpr int kMaxWorkers = 8;

  ZSTD_CCtx* ctx_ = nullptr;
  int workers_ = 0;
};

// LZ4 frames with the default preferences. The frame API wants room for the worst
// case of each call, so input goes in slices whose bound the buffer always has.
class Lz4Encoder final : public Encoder {
 public:
  static constexpr std::size_t kSlice = 64 * 1024;

  ~Lz4Encoder() override { LZ4F_freeCompressionContext(ctx_); }

  Status init() override {
    const std::size_t rc = LZ4F_createCompressionContext(&ctx_, LZ4F_VERSION);
    if (LZ4F_isError(rc)) return failure(rc);
    // Covers the header, one slice, and the end mark after whatever is buffered.
    min_output_ = std::max(LZ4F_compressBound(kSlice, &preferences_), LZ4F_compressBound(0, &preferences_)) +
                  LZ4F_HEADER_SIZE_MAX;
    return {};
  }

  std::size_t min_output() const override { return min_output_; }

  Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) override {
    if (!begun_) {
      const std::size_t n = LZ4F_compressBegin(ctx_, out, out_left, &preferences_);
      if (LZ4F_isError(n)) return failure(n);
      advance(in, in_left, 0, out, out_left, n);
      begun_ = true;
    }
    while (in_left > 0 && out_left >= min_output_) {
      const std::size_t slice = std::min(in_left, kSlice);
      const std::size_t n = LZ4F_compressUpdate(ctx_, out, out_left, in, slice, nullptr);
      if (LZ4F_isError(n)) return failure(n);
      advance(in, in_left, slice, out, out_left, n);
    }
    if (in_left > 0 || out_left < min_output_) return op == EncodeOp::Process && in_left == 0;
    std::size_t n = 0;
    if (op == EncodeOp::Flush) n = LZ4F_flush(ctx_, out, out_left, nullptr);
    if (op == EncodeOp::Finish) n = LZ4F_compressEnd(ctx_, out, out_left, nullptr);
    if (LZ4F_isError(n)) return failure(n);
    advance(in, in_left, 0, out, out_left, n);
    return true;
  }

 private:
  static TransporterError failure(std::size_t rc) {
    return encoder_error(Codec::Lz4, IoKind::Other, LZ4F_getErrorName(rc));
  }

  LZ4F_cctx* ctx_ = nullptr;
  LZ4F_preferences_t preferences_{};  // all zero: the frame encoder's defaults
  std::size_t min_output_ = 0;
  bool begun_ = false;
};

// Brotli streams, quality 11 and window 22.
class BrotliEncoder final : public Encoder {
 public:
  ~BrotliEncoder() override { BrotliEncoderDestroyInstance(state_); }

  Status init() override {
    state_ = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (state_ == nullptr || !BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, 11) ||
        !BrotliEncoderSetParameter(state_, BROTLI_PARAM_LGWIN, 22)) {
      return encoder_error(Codec::Brotli, IoKind::OutOfMemory, "cannot create the encoder");
    }
    return {};
  }

  Result<bool> step(EncodeOp op, const char*& in, std::size_t& in_left, char*& out, std::size_t& out_left) override {
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out);
    std::size_t avail_in = in_left;
    std::size_t avail_out = out_left;
    const BrotliEncoderOperation operation = op == EncodeOp::Process ? BROTLI_OPERATION_PROCESS
                                             : op == EncodeOp::Flush ? BROTLI_OPERATION_FLUSH
                                                                     : BROTLI_OPERATION_FINISH;
    if (!BrotliEncoderCompressStream(state_, operation, &avail_in, &next_in, &avail_out, &next_out, nullptr)) {
      return encoder_error(Codec::Brotli, IoKind::Other, "compression failed");
    }
    advance(in, in_left, in_left - avail_in, out, out_left, out_left - avail_out);
    if (in_left != 0 || BrotliEncoderHasMoreOutput(state_)) return false;
    return op != EncodeOp::Finish || BrotliEncoderIsFinished(state_);
  }

 private:
  BrotliEncoderState* state_ = nullptr;
};

}  // namespace

std::unique_ptr<Encoder> new_brotli_encoder() { return std::make_unique<BrotliEncoder>(); }
std::unique_ptr<Encoder> new_bzip2_encoder() { return std::make_unique<Bzip2Encoder>(); }
std::unique_ptr<Encoder> new_gzip_encoder() { return std::make_unique<DeflateEncoder>(Codec::Gzip); }
std::unique_ptr<Encoder> new_lz4_encoder() { return std::make_unique<Lz4Encoder>(); }
std::unique_ptr<Encoder> new_xz_encoder() { return std::make_unique<XzEncoder>(); }
std::unique_ptr<Encoder> new_zlib_encoder() { return std::make_unique<DeflateEncoder>(Codec::Zlib); }
std::unique_ptr<Encoder> new_zstd_encoder() { return std::make_unique<ZstdEncoder>(); }

Result<std::unique_ptr<Encoder>> make_encoder(Codec algorithm) {
  return make_coder(algorithm, &CodecRow::new_encoder, "encoder");
}

}  // namespace qv_zederud
