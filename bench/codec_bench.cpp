// Compression throughput of our codecs against each format's command-line tool at
// the same level, file to file, on one generated CSV-like input.
//
//   codec_bench [SIZE_MIB] [--slice=CODEC:MIB,...] [--codecs=gzip,zstd,...] [--dir=FOLDER]
//
// SIZE_MIB (default 1024) is the input for every codec without a slice. A slice
// runs a codec on the first MIB of the same input instead: brotli at quality 11
// compresses well under 1 MB/s, so it gets brotli:32 unless told otherwise.
// Throughput is uncompressed bytes per second (MB = 10^6 bytes) of wall time.
// Compression writes a file on both sides; decompression of the tool's file
// discards its output on both sides (our reader into a null writer, the tool into
// /dev/null). Untimed, our decoding of both compressed files is checked against
// the input.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ruzezivadev2/codec/codec.h"
#include "transporter/file_streams.h"

namespace fs = std::filesystem;
using qv_zederud::Codec;
namespace codec = qv_zederud::ruzezivadev2::codec;

namespace {

struct Entry {
  const char* name;
  Codec codec;
  const char* tool;
  const char* compress;  // with the level our encoder uses
  const char* decompress;
  const char* extension;
};

const Entry kEntries[] = {
    {"gzip", Codec::Gzip, "gzip", "gzip -6 -c", "gzip -d -c", "gz"},
    {"bzip2", Codec::Bzip, "bzip2", "bzip2 -6 -c", "bzip2 -d -c", "bz2"},
    {"xz", Codec::Xz, "xz", "xz -5 -T1 -c", "xz -d -T1 -c", "xz"},
    {"zstd", Codec::Zstd, "zstd", "zstd -3 -q -c", "zstd -d -q -c", "zst"},
    {"lz4", Codec::Lz4, "lz4", "lz4 -q -c", "lz4 -d -q -c", "lz4"},
    {"brotli", Codec::Brotli, "brotli", "brotli -q 11 -w 22 -c", "brotli -d -c", "br"},
};

// CSV-like rows: ids, names from a small pool, amounts, timestamps and free text,
// roughly as compressible as real exports.
void generate(const std::string& path, std::uint64_t size) {
  static const char* const cities[] = {"Lisboa", "Tromsø",   "Zürich", "Ōsaka",     "Nairobi",    "Quito",
                                       "Perth",  "Montréal", "Kraków", "Reykjavík", "Valparaíso", "Hobart"};
  static const char* const words[] = {"late", "delivery", "refund",  "ok",      "damaged", "priority",
                                      "gift", "returned", "pending", "express", "weekend", "call back"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::ofstream out(path, std::ios::binary);
  fmt::memory_buffer buffer;
  fmt::format_to(std::back_inserter(buffer), "id,customer,city,amount,currency,created_at,comment\n");
  std::uint64_t written = 0;
  for (std::uint64_t id = 1; written < size; ++id) {
    const std::uint64_t r = next();
    fmt::format_to(std::back_inserter(buffer),
                   "{},C{:07},{},{}.{:02},{},2024-{:02}-{:02}T{:02}:{:02}:{:02}Z,\"{} {}\"\n", id, r % 5000000,
                   cities[(r >> 23) % 12], (r >> 27) % 100000, (r >> 44) % 100, (r >> 51) % 3 == 0 ? "EUR" : "USD",
                   1 + (r >> 9) % 12, 1 + (r >> 13) % 28, (r >> 17) % 24, (r >> 33) % 60, (r >> 39) % 60,
                   words[next() % 12], words[(r >> 58) % 12]);
    if (buffer.size() >= (1 << 20)) {
      const std::uint64_t n = std::min<std::uint64_t>(buffer.size(), size - written);
      out.write(buffer.data(), static_cast<std::streamsize>(n));
      written += n;
      buffer.clear();
    }
  }
}

double seconds(const std::function<bool()>& run, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool shell(const std::string& command, const std::string& in, const std::string& out) {
  return std::system(fmt::format("{} < '{}' > '{}'", command, in, out).c_str()) == 0;
}

bool installed(const char* program) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  return std::system(fmt::format("cmp -s '{}' '{}'", a, b).c_str()) == 0;
}

class DiscardWriter final : public qv_zederud::transporter::ByteWriter {
 public:
  qv_zederud::Status write(const char*, std::size_t) override { return {}; }
  qv_zederud::Status flush() override { return {}; }
  qv_zederud::Status shutdown() override { return {}; }
  void abort() override {}
};

bool decode_to_nothing(Codec c, const std::string& path) {
  auto file = qv_zederud::transporter::LocalFileReader::open(path);
  if (!file.ok()) return false;
  qv_zederud::transporter::compression::DecompressingReader reader(std::move(*file), c);
  DiscardWriter sink;
  return qv_zederud::transporter::copy_all(reader, sink).ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mib = 1024;
  std::map<std::string, std::uint64_t> slices{{"brotli", 32}};
  std::string only, folder = fs::temp_directory_path().string();
  bool usage = false;
  for (int i = 1; i < argc && !usage; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--codecs=", 0) == 0) {
      only = "," + arg.substr(9) + ",";
    } else if (arg.rfind("--dir=", 0) == 0) {
      folder = arg.substr(6);
    } else if (arg.rfind("--slice=", 0) == 0) {
      std::stringstream list(arg.substr(8));
      for (std::string item; std::getline(list, item, ',');) {
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos || colon + 1 == item.size()) {
          usage = true;
          break;
        }
        slices[item.substr(0, colon)] = std::stoull(item.substr(colon + 1));
      }
    } else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
      size_mib = std::stoull(arg);
    } else {
      usage = true;
    }
  }
  if (usage || size_mib == 0) {
    fmt::print(stderr, "usage: {} [SIZE_MIB] [--slice=CODEC:MIB,...] [--codecs=gzip,zstd,...] [--dir=FOLDER]\n",
               argv[0]);
    return 2;
  }

  const fs::path work = fs::path(folder) / fmt::format("codec-bench-{}", getpid());
  fs::create_directories(work);
  const std::string input = (work / "input.csv").string();
  fmt::print("generating {} MiB of CSV-like text in {} ...\n", size_mib, work.string());
  generate(input, size_mib << 20);

  fmt::print("\n{:<7} {:>6} {:>9} {:>9} | {:>9} {:>9} {:>6} | {:>9} {:>9} {:>6}\n", "codec", "MiB", "ratio", "size o/t",
             "comp ours", "comp tool", "o/t", "dec ours", "dec tool", "o/t");
  int failures = 0;
  for (const Entry& entry : kEntries) {
    if (!only.empty() && only.find(fmt::format(",{},", entry.name)) == std::string::npos) continue;
    if (!installed(entry.tool)) {
      fmt::print("{:<7} skipped: {} is not installed\n", entry.name, entry.tool);
      continue;
    }
    // The generator is deterministic: a slice is the same input's beginning.
    std::string in = input;
    if (const auto slice = slices.find(entry.name); slice != slices.end() && slice->second < size_mib) {
      in = (work / fmt::format("input-{}.csv", entry.name)).string();
      generate(in, slice->second << 20);
    }
    const double mb = static_cast<double>(fs::file_size(in)) / 1e6;
    const std::string ours = (work / fmt::format("ours.{}", entry.extension)).string();
    const std::string tool = (work / fmt::format("tool.{}", entry.extension)).string();
    const std::string ours_out = (work / "ours.out").string();

    bool ok_ours, ok_tool, ok_dec_ours, ok_dec_tool;
    const double c_ours = seconds([&] { return codec::compress_file(entry.codec, in, ours).ok(); }, ok_ours);
    const double c_tool = seconds([&] { return shell(entry.compress, in, tool); }, ok_tool);
    // Both decode the tool's file into nothing: writing a GiB to disk would
    // measure the disk.
    const double d_ours = seconds([&] { return decode_to_nothing(entry.codec, tool); }, ok_dec_ours);
    const double d_tool = seconds([&] { return shell(entry.decompress, tool, "/dev/null"); }, ok_dec_tool);
    // Untimed: what we decode, of the tool's file and of ours, is the input.
    bool correct = ok_dec_ours && codec::decompress_file(entry.codec, tool, ours_out).ok() && same_file(in, ours_out);
    correct = correct && codec::decompress_file(entry.codec, ours, ours_out).ok() && same_file(in, ours_out);
    if (!(ok_ours && ok_tool && ok_dec_tool && correct)) {
      fmt::print("{:<7} FAILED (compress ours {} tool {}, decompress ours {} tool {}, output correct {})\n", entry.name,
                 ok_ours, ok_tool, ok_dec_ours, ok_dec_tool, correct);
      ++failures;
    } else {
      const double ours_size = static_cast<double>(fs::file_size(ours));
      const double tool_size = static_cast<double>(fs::file_size(tool));
      fmt::print("{:<7} {:>6} {:>9.2f} {:>9.3f} | {:>9.1f} {:>9.1f} {:>6.2f} | {:>9.1f} {:>9.1f} {:>6.2f}\n",
                 entry.name, fs::file_size(in) >> 20, mb * 1e6 / ours_size, ours_size / tool_size, mb / c_ours,
                 mb / c_tool, c_tool / c_ours, mb / d_ours, mb / d_tool, d_tool / d_ours);
    }
    std::fflush(stdout);
    for (const auto& path : {ours, tool, ours_out}) fs::remove(path);
    if (in != input) fs::remove(in);
  }
  fmt::print(
      "\nratio: input size / our compressed size; size o/t: our compressed size / the tool's;\n"
      "comp and dec: MB/s of uncompressed data; o/t: our throughput / the tool's (above 1: we are faster)\n");
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
