// The decompressing reader of each algorithm, fed in small pieces: a failed
// read keeps failing, a finished stream keeps reporting its end. And whole
// objects decompressed in memory, which grow one buffer of their own.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <arrow/buffer.h>

#include "ruzezivadev2/codec/codec.h"
#include "transporter/compression.h"
#include "target.h"

namespace {

using qv_zederud::Codec;
using qv_zederud::Result;
using qv_zederud::transporter::ByteReader;
using qv_zederud::transporter::compression::DecompressingReader;

// Hands out the input at most `piece` bytes at a time.
class PieceReader final : public ByteReader {
 public:
  PieceReader(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, piece_, data_.size()});
    std::copy_n(data_.data(), n, buffer);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

// Output past this is not read: a small input may inflate a long way, and
// reading it two bytes at a time takes long.
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;

// One control byte (input piece and read sizes), then the compressed bytes.
void decompress(Codec algorithm, const std::uint8_t* data, std::size_t size) {
  qv_fuzz::Input input(data, size);
  const std::uint8_t control = input.byte();
  const std::size_t piece = std::size_t{1} << (control & 0x0f);  // 1 B to 32 KiB
  const std::size_t read_size = std::size_t{1} << ((control >> 4) + 1);
  PieceReader inner(input.rest(), piece);
  DecompressingReader reader(inner, algorithm, 1 + (control % 3) * 4096);

  std::vector<char> out(read_size);
  std::size_t total = 0;
  while (total < kMaxOutput) {
    auto got = reader.read(out.data(), out.size());
    if (!got.ok()) {
      for (int again = 0; again < 2; ++again)
        QV_FUZZ_CHECK(!reader.read(out.data(), out.size()).ok(), "a read after an error succeeds");
      return;
    }
    if (*got == 0) {
      for (int again = 0; again < 2; ++again) {
        auto more = reader.read(out.data(), out.size());
        QV_FUZZ_CHECK(more.ok() && *more == 0, "a read after the end gives more");
      }
      return;
    }
    QV_FUZZ_CHECK(*got <= out.size(), "a read overfills its buffer");
    total += *got;
  }
}

// One byte choosing the codec, then the object. The magic number check, the
// buffer's growth and its bound; an object that decompresses comes back the
// same through the codec's compression.
void decompress_whole(const std::uint8_t* data, std::size_t size) {
  namespace codec = qv_zederud::ruzezivadev2::codec;
  constexpr Codec kCodecs[] = {Codec::Brotli, Codec::Bzip, Codec::Gzip, Codec::Lz4,
                               Codec::Xz,     Codec::Zlib, Codec::Zstd};
  qv_fuzz::Input input(data, size);
  const Codec chosen = kCodecs[input.byte() % std::size(kCodecs)];
  const std::string_view packed = input.rest();
  auto object = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                                static_cast<std::int64_t>(packed.size()));
  auto plain = codec::decompress_all(chosen, object, "object", kMaxOutput);
  if (!plain.ok()) return;
  QV_FUZZ_CHECK(static_cast<std::size_t>((*plain)->size()) <= kMaxOutput, "an object decompresses past its bound");
  auto again = codec::compress_all(chosen, *plain);
  QV_FUZZ_CHECK(again.ok(), "a decompressed object does not compress");
  auto back = codec::decompress_all(chosen, *again, "object");
  QV_FUZZ_CHECK(back.ok() && (*back)->Equals(**plain), "an object does not come back through its codec");
}

}  // namespace

QV_FUZZ_TARGET(decompress_all) { decompress_whole(data, size); }
QV_FUZZ_TARGET(decompress_brotli) { decompress(Codec::Brotli, data, size); }
QV_FUZZ_TARGET(decompress_bzip2) { decompress(Codec::Bzip, data, size); }
QV_FUZZ_TARGET(decompress_gzip) { decompress(Codec::Gzip, data, size); }
QV_FUZZ_TARGET(decompress_lz4) { decompress(Codec::Lz4, data, size); }
QV_FUZZ_TARGET(decompress_xz) { decompress(Codec::Xz, data, size); }
QV_FUZZ_TARGET(decompress_zlib) { decompress(Codec::Zlib, data, size); }
QV_FUZZ_TARGET(decompress_zstd) { decompress(Codec::Zstd, data, size); }
QV_FUZZ_TARGET(decompress_deflate) { decompress(Codec::Deflate, data, size); }
QV_FUZZ_TARGET(decompress_snappy) { decompress(Codec::Snappy, data, size); }
