// Decoding throughput of fixed-length EBCDIC records with mixed zoned, packed,
// binary, floating and text fields, from a buffer and from a file, and the peak
// memory. The "wide" shape is the widest table accepted (256 x 256 one-digit
// fields): its batches hold fewer records, so memory stays near that of the
// mixed shape although each record has 65,536 columns.
// Usage: ebcdic_decode_bench [megabytes=300] [batch_size=8192] [mixed|wide]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/record_batch.h>

#include "ruzezivadev2/format/ebcdic/copybook.h"
#include "ruzezivadev2/format/ebcdic/reader.h"

namespace rz = qv_zederud::ruzezivadev2;
namespace ebcdic = qv_zederud::ruzezivadev2::format::ebcdic;

namespace {

// Lines carry six-digit sequence numbers before the level numbers; the record mixes text, zoned,
// COMP-3, COMP, COMP-2 and a field repeated 12 times.
const char* const kMixed =
    "000100 01 CUSTOMER.\n"
    "000200    05 CUST-ID      PIC 9(10).\n"
    "000300    05 NAME         PIC X(30).\n"
    "000400    05 CITY         PIC X(20).\n"
    "000500    05 BALANCE      PIC S9(9)V99 COMP-3.\n"
    "000600    05 CREDIT-LIMIT PIC S9(7)V99.\n"
    "000700    05 TXN-COUNT    PIC S9(9) COMP.\n"
    "000800    05 FLAGS        PIC X(4).\n"
    "000900    05 MONTHS OCCURS 12 TIMES.\n"
    "001000       10 AMT       PIC S9(7)V99 COMP-3.\n"
    "001100    05 BIG          PIC S9(18) COMP.\n"
    "001200    05 RATE         COMP-2.\n"
    "001300    05 NOTE         PIC X(40).\n";

// Xorshift with a fixed seed, so every run generates the same records.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Writes one digit per byte with zone 0xF, lowest digit last; digits beyond n are dropped. n=3,
// v=42 gives F0 F4 F2; negative turns the last byte into D2.
void zoned(std::uint8_t* f, std::size_t n, std::uint64_t v, bool negative) {
  for (std::size_t i = n; i-- > 0; v /= 10) f[i] = static_cast<std::uint8_t>(0xF0 | (v % 10));
  if (negative) f[n - 1] = static_cast<std::uint8_t>(0xD0 | (f[n - 1] & 0x0F));
}

// Two digits per byte, the lowest digit sharing the last byte with sign nibble C or D: n=2, v=123
// gives 12 3C.
void packed(std::uint8_t* f, std::size_t n, std::uint64_t v, bool negative) {
  f[n - 1] = static_cast<std::uint8_t>(((v % 10) << 4) | (negative ? 0x0D : 0x0C));
  v /= 10;
  for (std::size_t i = n - 1; i-- > 0; v /= 100) f[i] = static_cast<std::uint8_t>(((v / 10 % 10) << 4) | (v % 10));
}

// The low n bytes of v, most significant first.
void binary(std::uint8_t* f, std::size_t n, std::uint64_t v) {
  for (std::size_t i = n; i-- > 0; v >>= 8) f[i] = static_cast<std::uint8_t>(v);
}

void text(std::uint8_t* f, std::size_t n, Rng& rng) {
  static const std::uint8_t letters[] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2,
                                         0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5,
                                         0xE6, 0xE7, 0xE8, 0xE9, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
  // Fills between half and all of the field: n=30 gives 15 to 30 letters, the rest padded with
  // 0x40.
  std::size_t used = n / 2 + rng.next() % (n / 2 + 1);
  for (std::size_t i = 0; i < n; ++i) f[i] = i < used ? letters[rng.next() % 32] : 0x40;
}

// Records lie back to back, lrecl bytes each, every column written at its own offset and length.
std::vector<std::uint8_t> generate(const ebcdic::copybook::Layout& layout, std::size_t records) {
  std::vector<std::uint8_t> out(records * layout.lrecl);
  Rng rng;
  for (std::size_t r = 0; r < records; ++r) {
    std::uint8_t* rec = out.data() + r * layout.lrecl;
    for (const auto& c : layout.cols) {
      std::uint8_t* f = rec + c.offset;
      std::uint64_t v = rng.next();
      // The low bit picks the sign; zoned columns take it only when their flag2 is set.
      bool negative = v & 1;
      switch (c.kind) {
        case ebcdic::copybook::ColKind::Alphanumeric: text(f, c.length, rng); break;
        case ebcdic::copybook::ColKind::Zoned: zoned(f, c.length, v >> 8, negative && c.flag2); break;
        case ebcdic::copybook::ColKind::Packed: packed(f, c.length, v >> 8, negative); break;
        case ebcdic::copybook::ColKind::Binary: binary(f, c.length, v >> 4); break;
        case ebcdic::copybook::ColKind::Float: binary(f, c.length, 0x4110000000000000ull | (v >> 12)); break;
        case ebcdic::copybook::ColKind::Edited: text(f, c.length, rng); break;
      }
    }
  }
  return out;
}

// The time covers opening the stream as well as draining it; any error or a row count other than
// records exits the process, so a broken decode cannot pass as a fast one.
template <class Open>
void run(const char* what, std::size_t bytes, std::size_t records, Open open) {
  auto start = std::chrono::steady_clock::now();
  qv_zederud::Result<rz::format::BatchStream> stream = open();
  if (!stream.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, stream.error().message().c_str());
    std::exit(1);
  }
  std::int64_t rows = 0, batches = 0;
  for (;;) {
    auto next = stream->batches->next();
    if (!next.ok()) {
      std::fprintf(stderr, "%s: %s\n", what, next.error().message().c_str());
      std::exit(1);
    }
    if (!*next) break;
    rows += (*next)->num_rows();
    ++batches;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (static_cast<std::size_t>(rows) != records) {
    std::fprintf(stderr, "%s: decoded %lld of %zu records\n", what, static_cast<long long>(rows), records);
    std::exit(1);
  }
  std::printf("%-7s %zu records in %lld batches, %.3f s: %.0f records/s, %.1f MB/s\n", what, records,
              static_cast<long long>(batches), seconds, static_cast<double>(records) / seconds,
              static_cast<double>(bytes) / 1e6 / seconds);
}

// 256 rows of 256 one-digit cells: 65,536 columns per record.
const char* const kWide =
    "000100 01 WIDE.\n"
    "000200    05 ROW OCCURS 256.\n"
    "000300       10 CELL PIC 9 OCCURS 256.\n";

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  std::size_t batch_size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8192;
  // Any third argument other than "wide" selects the mixed layout.
  const std::string copybook = argc > 3 && std::string_view(argv[3]) == "wide" ? kWide : kMixed;
  auto layout = ebcdic::copybook::layout_of(copybook);
  if (!layout.ok()) {
    std::fprintf(stderr, "%s\n", layout.error().message().c_str());
    return 1;
  }
  const std::size_t lrecl = (*layout)->lrecl;
  // Megabytes are 10^6 bytes and the count rounds down: 300 MB of 200-byte records gives 1,500,000
  // records.
  const std::size_t records = megabytes * 1'000'000 / lrecl;
  std::printf("layout: %zu columns, %zu-byte records; generating %zu records (%.1f MB)\n", (*layout)->cols.size(),
              lrecl, records, static_cast<double>(records * lrecl) / 1e6);
  auto data = generate(**layout, records);
  const std::size_t bytes = data.size();

  // The process id in the name keeps concurrent runs apart.
  auto path = std::filesystem::temp_directory_path() / ("ebcdic-bench-" + std::to_string(::getpid()) + ".dat");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // decode_file opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
  rz::format::EbcdicOptions options{copybook, rz::format::CodePage::Cp037};
  // bytes was taken before this move, because data is consumed by it.
  auto buffer = arrow::Buffer::FromVector(std::move(data));

  // Each source runs twice; the second file pass may find the file still in the page cache.
  for (int round = 0; round < 2; ++round) {
    run("buffer", bytes, records, [&] { return ebcdic::decode_bytes(buffer, options, batch_size); });
    run("file", bytes, records, [&] { return ebcdic::decode_file(path.string(), options, batch_size); });
  }
  std::filesystem::remove(path);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss counts kilobytes on Linux, hence the division by 1024.
  std::printf("peak memory %.0f MB (the source itself %.0f MB)\n", static_cast<double>(usage.ru_maxrss) / 1024,
              static_cast<double>(bytes) / 1e6);
  return 0;
}
