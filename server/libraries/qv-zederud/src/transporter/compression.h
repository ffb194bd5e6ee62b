#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv_zederud/codecs.h"
#include "transporter/streams.h"

namespace qv_zederud {
enum class EncodeOp : std::uint8_t;
}

// The streaming compressing writer and decompressing reader that wrap any byte
// stream, through the coders of the codec table.
namespace qv_zederud::transporter::compression {

// Compresses what it is given into an inner writer (or passes it through for
// algorithm none). flush() makes a flush point: everything written so far can be
// decoded from what reached the inner writer. shutdown() writes the trailer and
// shuts the inner writer down. Destroyed before a successful shutdown, it aborts
// the inner writer, which then publishes nothing.
class CompressingWriter final : public ByteWriter {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  CompressingWriter(std::unique_ptr<ByteWriter> inner, Codec algorithm);
  // Borrows `inner`, which must outlive this writer.
  CompressingWriter(ByteWriter& inner, Codec algorithm);
  ~CompressingWriter() override;
  CompressingWriter(const CompressingWriter&) = delete;
  CompressingWriter& operator=(const CompressingWriter&) = delete;

  Status write(const char* data, std::size_t size) override;
  Status flush() override;
  Status shutdown() override;
  void abort() override;
  // Passed on to the inner writer when nothing is compressed.
  Result<std::uint64_t> copy_file(int fd) override;

  ByteWriter& inner() { return *inner_; }

 private:
  enum class State { Open, Finished, Failed };

  Status encode(EncodeOp op, const char* data, std::size_t size);
  Status drain();
  Status check_open() const;
  template <class F>
  Status guarded(F&& f);

  std::unique_ptr<ByteWriter> owned_;
  ByteWriter* inner_;
  Codec algorithm_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
  std::size_t used_ = 0;
  State state_ = State::Open;
};

// Decompresses an inner reader (or passes it through for algorithm none); read()
// returns 0 once the compressed stream has ended. Concatenated streams (gzip
// members, zstd and lz4 frames, xz and bzip2 streams, zlib streams) are all
// decoded, as the command-line tools do; bytes after the last one that start no
// new stream are corrupt data. A raw deflate stream and a snappy block stand
// alone: bytes after the deflate stream are ignored (Avro's writers leave some
// there), bytes after a snappy block are corrupt. Corrupt data is an InvalidData I/O error, data that
// ends inside a stream an UnexpectedEof one. The first failure is final: every
// later read returns it again without touching the decoder or the inner reader.
//
// Decoder memory is bounded whatever a stream's header asks for: xz and zstd
// streams that need more than 128 MiB (an xz dictionary or zstd window past
// that) and brotli streams with a window past 16 MiB (the large-window
// extension) are refused as InvalidData, and so is a snappy block of more than
// 128 MiB read in pieces smaller than itself (it is decoded whole, into a buffer
// of the decoder's own unless the read takes all of it). The other formats are
// bounded by themselves: deflate 32 KiB windows, bzip2 900 kB blocks, LZ4 4 MiB
// blocks.
class DecompressingReader final : public ByteReader {
 public:
  static constexpr std::size_t kInputBufferSize = 8 * 1024;

  DecompressingReader(std::unique_ptr<ByteReader> inner, Codec algorithm,
                      std::size_t input_buffer_size = kInputBufferSize);
  // Borrows `inner`, which must outlive this reader.
  DecompressingReader(ByteReader& inner, Codec algorithm, std::size_t input_buffer_size = kInputBufferSize);
  // Decodes bytes already in memory, without copying them; they must outlive this reader.
  DecompressingReader(std::string_view data, Codec algorithm);
  ~DecompressingReader() override;
  DecompressingReader(const DecompressingReader&) = delete;
  DecompressingReader& operator=(const DecompressingReader&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t size) override;
  // The inner reader's file while nothing is decompressed or buffered.
  int file_descriptor() const override;

 private:
  void init(Codec algorithm, std::size_t input_buffer_size);
  Result<std::size_t> decode(char* buffer, std::size_t size);
  Status refill();

  std::unique_ptr<ByteReader> owned_;
  ByteReader* inner_ = nullptr;
  Codec algorithm_ = Codec::None;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<char[]> input_;
  std::size_t input_size_ = 0;
  const char* next_ = nullptr;
  std::size_t available_ = 0;
  bool input_ended_ = false;
  bool done_ = false;
  std::optional<TransporterError> failure_;  // once set, the answer of every read
};

}  // namespace qv_zederud::transporter::compression
