#pragma once
// Helpers shared by the compression and codec tests.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "file_support.h"
#include "transporter/compression.h"
#include "transporter/memory_streams.h"

namespace compression_support {

using file_support::read_file;
using file_support::TempDir;
using file_support::write_file;
using qv_zederud::Codec;
using qv_zederud::IoKind;
using qv_zederud::Result;
using qv_zederud::Status;
using qv_zederud::TransporterError;
using qv_zederud::transporter::ByteReader;
using qv_zederud::transporter::ByteWriter;
using qv_zederud::transporter::MemoryReader;
using qv_zederud::transporter::MemoryWriter;
using qv_zederud::transporter::compression::CompressingWriter;
using qv_zederud::transporter::compression::DecompressingReader;

inline const std::vector<Codec>& real_algorithms() {
  static const std::vector<Codec> all{Codec::Brotli, Codec::Bzip, Codec::Gzip, Codec::Lz4,
                                      Codec::Xz,     Codec::Zlib, Codec::Zstd};
  return all;
}

// CSV-like text: repetitive enough to compress, varied enough not to collapse.
inline std::string csv_text(std::size_t size, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  static const char* const cities[] = {"Lisboa", "Tromsø", "Zürich", "Ōsaka", "Nairobi", "Quito", "Perth"};
  std::string out = "id,city,amount,ts,comment\n";
  for (std::uint64_t id = 1; out.size() < size; ++id) {
    out += std::to_string(id) + ',' + cities[rng() % 7] + ',' + std::to_string(rng() % 100000) + '.' +
           std::to_string(rng() % 100) + ",2024-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 10) +
           "T10:" + std::to_string(10 + rng() % 50) + ":00Z,\"note " + std::to_string(rng() % 1000) + "\"\n";
  }
  out.resize(size);
  return out;
}

inline std::string random_bytes(std::size_t size, std::uint32_t seed = 11) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Returns at most `piece` bytes per read: decoders must cope with input that
// arrives in slivers.
class TrickleReader final : public ByteReader {
 public:
  TrickleReader(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, data_.size() - position_});
    std::copy_n(data_.data() + position_, n, buffer);
    position_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t position_ = 0;
};

// Records what the writer under test does to its inner writer.
class RecordingWriter final : public ByteWriter {
 public:
  Status write(const char* data, std::size_t size) override {
    if (fail_writes) return TransporterError::Io{{IoKind::BrokenPipe, "pipe closed"}};
    bytes.append(data, size);
    ++writes;
    return {};
  }
  Status flush() override {
    ++flushes;
    return {};
  }
  Status shutdown() override {
    ++shutdowns;
    return {};
  }
  void abort() override { ++aborts; }

  std::string bytes;
  int writes = 0, flushes = 0, shutdowns = 0, aborts = 0;
  bool fail_writes = false;
};

// Compresses `data` handing it over in pieces of `piece` bytes.
inline std::string compress(Codec algorithm, std::string_view data, std::size_t piece = SIZE_MAX) {
  MemoryWriter sink;
  {
    CompressingWriter writer(sink, algorithm);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const Status status = writer.write(data.data() + at, std::min(piece, data.size() - at));
      EXPECT_TRUE(status.ok()) << status.error().message();
    }
    const Status status = writer.shutdown();
    EXPECT_TRUE(status.ok()) << status.error().message();
  }
  return sink.take();
}

// Everything a reader yields, reading `piece` bytes at a time.
inline Result<std::string> read_all(ByteReader& reader, std::size_t piece = 256 * 1024) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    QV_TRY(const std::size_t n, reader.read(buffer.data(), buffer.size()));
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

// Decompresses with the input fed `feed` bytes at a time and read `piece` at a time.
inline Result<std::string> decompress(Codec algorithm, std::string data, std::size_t feed = SIZE_MAX,
                                      std::size_t piece = 256 * 1024) {
  if (feed == SIZE_MAX) {
    DecompressingReader reader(std::make_unique<MemoryReader>(std::string_view(data)), algorithm);
    return read_all(reader, piece);
  }
  DecompressingReader reader(std::make_unique<TrickleReader>(std::move(data), feed), algorithm);
  return read_all(reader, piece);
}

inline IoKind io_kind(const TransporterError& error) {
  const auto* io = error.as<TransporterError::Io>();
  return io != nullptr ? io->error.kind : IoKind::Other;
}

// An xz stream of `text` whose block header asks for a dictionary of `dict_size` bytes.
inline std::string xz_with_dictionary(std::string_view text, std::uint32_t dict_size) {
  std::string packed = compress(Codec::Xz, text);
  auto* header = reinterpret_cast<std::uint8_t*>(packed.data() + LZMA_STREAM_HEADER_SIZE);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 0;
  block.check = LZMA_CHECK_CRC64;  // what the encoder writes
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(header[0]);
  EXPECT_EQ(lzma_block_header_decode(&block, nullptr, header), LZMA_OK);
  static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dict_size;
  EXPECT_EQ(lzma_block_header_encode(&block, header), LZMA_OK);  // same size, new CRC
  std::free(filters[0].options);
  return packed;
}

}  // namespace compression_support
