/*
 * Wraps byte streams with streaming compression and decompression through the codec table's
 * encoders and decoders. CompressingWriter sends input through a lazily made encoder into an
 * output buffer, draining it into the inner writer when free room falls below the encoder's
 * minimum, and tracks Open, Finished or Failed so that one failed step turns every later call into
 * an error. DecompressingReader pulls compressed bytes from the inner reader into an input buffer,
 * or decodes bytes already in memory where they lie, and loops the decoder until it yields output,
 * needs more input or ends. Codec::None bypasses both coders.
 */
#include "transporter/compression.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "qv_zederud/decoders.h"
#include "qv_zederud/encoders.h"
#include "transporter/memory_streams.h"

namespace qv_zederud::transporter::compression {

namespace {

// Misuse of a finished or failed writer is reported as an InvalidInput I/O error, not as a decoder
// or system fault.
TransporterError misuse(std::string_view what) {
  return TransporterError::Io{IoError{IoKind::InvalidInput, std::string(what)}};
}

}  // namespace

// ---- CompressingWriter ----

CompressingWriter::CompressingWriter(std::unique_ptr<ByteWriter> inner, Codec algorithm)
    : owned_(std::move(inner)), inner_(owned_.get()), algorithm_(algorithm) {}

CompressingWriter::CompressingWriter(ByteWriter& inner, Codec algorithm) : inner_(&inner), algorithm_(algorithm) {}

// Failed as well as still-open writers abort the inner one, so a stream without its trailer is
// never published.
CompressingWriter::~CompressingWriter() {
  if (state_ != State::Finished) inner_->abort();
}

Status CompressingWriter::check_open() const {
  switch (state_) {
    case State::Open: return {};
    case State::Finished: return misuse("the compressing writer was already shut down");
    case State::Failed: return misuse("the compressing writer failed or was aborted before");
  }
  return {};
}

// Runs one operation; any failure leaves the writer failed, and the stream behind
// it unfinished, for good.
template <class F>
Status CompressingWriter::guarded(F&& f) {
  QV_TRY_VOID(check_open());
  Status status = f();
  if (!status.ok()) state_ = State::Failed;
  return status;
}

Status CompressingWriter::write(const char* data, std::size_t size) {
  if (algorithm_ == Codec::None) return guarded([&] { return inner_->write(data, size); });
  // An empty write only checks the state, so no encoder is made and no bytes are produced.
  if (size == 0) return check_open();
  return guarded([&] { return encode(EncodeOp::Process, data, size); });
}

Status CompressingWriter::flush() {
  return guarded([&]() -> Status {
    // With no encoder yet nothing was written, so there is nothing to flush through it.
    if (algorithm_ != Codec::None && encoder_ != nullptr) {
      QV_TRY_VOID(encode(EncodeOp::Flush, nullptr, 0));
      QV_TRY_VOID(drain());
    }
    return inner_->flush();
  });
}

Status CompressingWriter::shutdown() {
  QV_TRY_VOID(guarded([&]() -> Status {
    if (algorithm_ != Codec::None) {
      // A stream with no input still gets its header and trailer.
      QV_TRY_VOID(encode(EncodeOp::Finish, nullptr, 0));
      QV_TRY_VOID(drain());
    }
    return inner_->shutdown();
  }));
  // Reached only when every step succeeded; guarded has already marked any failure.
  state_ = State::Finished;
  return {};
}

void CompressingWriter::abort() {
  if (state_ == State::Finished) return;
  state_ = State::Failed;
  inner_->abort();
}

Result<std::uint64_t> CompressingWriter::copy_file(int fd) {
  QV_TRY_VOID(check_open());
  // Reports zero bytes copied and leaves fd untouched, since the file's raw bytes would bypass the
  // encoder.
  if (algorithm_ != Codec::None) return std::uint64_t{0};
  auto copied = inner_->copy_file(fd);
  if (!copied.ok()) state_ = State::Failed;
  return copied;
}

Status CompressingWriter::encode(EncodeOp op, const char* data, std::size_t size) {
  if (encoder_ == nullptr) {
    QV_TRY(encoder_, make_encoder(algorithm_));
    // The buffer is at least the encoder's minimum output: with 256 KiB and a minimum of 1 MiB, it
    // gets 1 MiB, so a drained buffer always has room for one step.
    buffer_size_ = std::max(kBufferSize, encoder_->min_output());
    buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
  }
  for (;;) {
    if (buffer_size_ - used_ < encoder_->min_output()) QV_TRY_VOID(drain());
    char* out = buffer_.get() + used_;
    std::size_t out_left = buffer_size_ - used_;
    const std::size_t in_before = size;
    QV_TRY(const bool done, encoder_->step(op, data, size, out, out_left));
    // step() lowers out_left by what it wrote, so the difference from the room offered is the
    // output of this step.
    const std::size_t produced = buffer_size_ - used_ - out_left;
    used_ += produced;
    if (done) return {};
    // Progress means taking input or producing output; with enough room and neither, the loop
    // stops with an error.
    if (produced == 0 && size == in_before && buffer_size_ - used_ >= encoder_->min_output()) {
      // An encoder that neither takes input nor gives output with room to spare
      // would loop for ever.
      return TransporterError::Io{
          IoError{IoKind::Other, fmt::format("{} encoder: no progress", algorithm_name(algorithm_))}};
    }
  }
}

Status CompressingWriter::drain() {
  // Nothing is written to the inner writer for an empty buffer; on failure used_ stays, and
  // guarded marks the writer failed.
  if (used_ == 0) return {};
  QV_TRY_VOID(inner_->write(buffer_.get(), used_));
  used_ = 0;
  return {};
}

// ---- DecompressingReader ----

DecompressingReader::DecompressingReader(std::unique_ptr<ByteReader> inner, Codec algorithm,
                                         std::size_t input_buffer_size)
    : owned_(std::move(inner)), inner_(owned_.get()) {
  init(algorithm, input_buffer_size);
}

DecompressingReader::DecompressingReader(ByteReader& inner, Codec algorithm, std::size_t input_buffer_size)
    : inner_(&inner) {
  init(algorithm, input_buffer_size);
}

// No inner reader: all input is already here and counted as ended.
DecompressingReader::DecompressingReader(std::string_view data, Codec algorithm)
    : algorithm_(algorithm), next_(data.data()), available_(data.size()), input_ended_(true) {}

DecompressingReader::~DecompressingReader() = default;

void DecompressingReader::init(Codec algorithm, std::size_t input_buffer_size) {
  algorithm_ = algorithm;
  // Bytes already in memory are decoded where they lie.
  if (auto* memory = dynamic_cast<MemoryReader*>(inner_)) {
    const std::string_view rest = memory->remaining();
    // The memory reader is left at its end, since its bytes now belong to this reader.
    memory->consume(rest.size());
    next_ = rest.data();
    available_ = rest.size();
    input_ended_ = true;
    return;
  }
  // A zero-size buffer would read 0 bytes, which refill() takes as end of input.
  input_size_ = std::max<std::size_t>(input_buffer_size, 1);
}

Status DecompressingReader::refill() {
  if (input_ == nullptr) input_ = std::make_unique_for_overwrite<char[]>(input_size_);
  QV_TRY(const std::size_t n, inner_->read(input_.get(), input_size_));
  next_ = input_.get();
  available_ = n;
  // A read of 0 bytes is the inner reader's end of stream.
  if (n == 0) input_ended_ = true;
  return {};
}

Result<std::size_t> DecompressingReader::read(char* buffer, std::size_t size) {
  // A decoder must not be called again after it failed (libbz2 corrupts memory then).
  if (failure_) return *failure_;
  auto result = decode(buffer, size);
  if (!result.ok()) failure_ = result.error();
  return result;
}

int DecompressingReader::file_descriptor() const {
  // Only in plain pass-through with nothing buffered and the inner stream not at its end can the
  // caller read the descriptor directly.
  const bool passes_unchanged = algorithm_ == Codec::None && !failure_ && available_ == 0 && !input_ended_;
  return passes_unchanged && inner_ != nullptr ? inner_->file_descriptor() : -1;
}

Result<std::size_t> DecompressingReader::decode(char* buffer, std::size_t size) {
  // After the decoder has reported its end, every read returns 0 without calling it again.
  if (size == 0 || done_) return std::size_t{0};
  if (algorithm_ == Codec::None) {
    if (available_ == 0 && input_ended_) return std::size_t{0};
    // Once buffered bytes are used up, pass-through reads go straight into the caller's buffer.
    if (available_ == 0) return inner_->read(buffer, size);
    const std::size_t n = std::min(size, available_);
    std::memcpy(buffer, next_, n);
    next_ += n;
    available_ -= n;
    return n;
  }
  if (decoder_ == nullptr) {
    QV_TRY(decoder_, make_decoder(algorithm_));
  }
  for (;;) {
    const char* in_before = next_;
    char* out = buffer;
    std::size_t out_left = size;
    // step() advances next_ and available_ past the input it took and lowers out_left by what it
    // wrote.
    QV_TRY_VOID(decoder_->step(next_, available_, out, out_left, input_ended_));
    const std::size_t produced = size - out_left;
    if (produced > 0) return produced;
    // Input taken without output, such as a header, is worth another step.
    if (next_ != in_before) continue;
    // Input left over that the decoder neither took nor turned into output means it is stuck.
    if (available_ > 0) {
      return TransporterError::Io{
          IoError{IoKind::InvalidData, fmt::format("{} decoder: no progress", algorithm_name(algorithm_))}};
    }
    if (!input_ended_) {
      QV_TRY_VOID(refill());
      continue;
    }
    // Input over and no output: a complete stream ends cleanly, anything else is truncated.
    if (decoder_->at_end()) {
      done_ = true;
      return std::size_t{0};
    }
    return TransporterError::Io{
        IoError{IoKind::UnexpectedEof,
                fmt::format("{} decoder: unexpected end of compressed data", algorithm_name(algorithm_))}};
  }
}

}  // namespace qv_zederud::transporter::compression
