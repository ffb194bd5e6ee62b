/*
 * Lists the directory entry names of an OLE compound file by reading only its header, its
 * allocation table and the directory's sector chain. entries validates the header, fat_sectors
 * gathers the numbers of the allocation-table sectors, and next uses them to follow the directory
 * from one sector to the next. Sector n lies at byte (n + 1) × sector size, because the first
 * block holds the header. Each chain walk is capped at the file's sector count, so a looping chain
 * fails instead of running on.
 */
#include "ruzezivadev2/format/excel/compound_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

constexpr std::uint32_t kLastRegularSector = 0xFFFFFFFA;  // larger numbers mark free and chain ends
constexpr std::size_t kHeaderFatSectors = 109;            // FAT sectors listed in the header
constexpr std::size_t kEntryBytes = 128;                  // of a directory entry

// Little-endian: the bytes 01 02 03 04 read as 0x04030201.
std::uint32_t u32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(at[i]);
  return value;
}

std::uint16_t u16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(at[0]) | (static_cast<std::uint8_t>(at[1]) << 8));
}

class CompoundFile {
 public:
  explicit CompoundFile(transporter::RandomAccessReader& source) : source_(source) {}

  std::optional<std::vector<std::string>> entries() {
    char header[512];
    if (!read(0, header, sizeof header) || std::memcmp(header, kCompoundFileMagic, sizeof kCompoundFileMagic - 1) != 0)
      return std::nullopt;
    const std::uint16_t shift = u16(header + 30);
    // The shift gives 512- or 4096-byte sectors; any other value is refused.
    if (shift != 9 && shift != 12) return std::nullopt;
    sector_bytes_ = std::size_t{1} << shift;
    sectors_ = source_.size() / sector_bytes_;  // the header takes the first
    if (!fat_sectors(header)) return std::nullopt;

    std::vector<std::string> names;
    std::vector<char> sector(sector_bytes_);
    std::uint32_t at = u32(header + 48);
    // A chain longer than the file has sectors runs in a loop.
    for (std::uint64_t steps = 0; at != kEndOfChain; ++steps) {
      if (steps >= sectors_ || !read_sector(at, sector.data())) return std::nullopt;
      for (std::size_t entry = 0; entry < sector_bytes_; entry += kEntryBytes) {
        const char* record = sector.data() + entry;
        const int type = static_cast<std::uint8_t>(record[66]);
        if (type != 1 && type != 2) continue;  // storages and streams
        // At the cap, the names gathered so far are returned rather than failing.
        if (names.size() == kMaxCompoundEntries) return names;
        names.push_back(name_of(record));
      }
      if (!next(at, at)) return std::nullopt;
    }
    return names;
  }

 private:
  static constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

  // The entry's name, UTF-16 of at most 31 units: ASCII as it is, the rest '?'.
  static std::string name_of(const char* record) {
    // Byte 64 holds the name's length in bytes, terminator included: 16 bytes is 8 units, and the
    // loop takes 7 of them, dropping the terminator. The cap keeps reads inside the 64-byte name
    // field.
    const std::size_t units = std::min<std::size_t>(u16(record + 64) / 2, 32);
    std::string name;
    for (std::size_t i = 0; i + 1 < units; ++i) {
      const std::uint16_t unit = u16(record + 2 * i);
      name.push_back(unit >= 0x20 && unit < 0x7f ? static_cast<char>(unit) : '?');
    }
    return name;
  }

  bool read(std::uint64_t offset, char* out, std::size_t size) {
    auto got = source_.read_at(offset, out, size);
    // A short read counts as failure, so sectors past the end of the file are refused.
    return got.ok() && *got == size;
  }
  bool read_sector(std::uint32_t sector, char* out) {
    return sector < sectors_ && read((std::uint64_t{sector} + 1) * sector_bytes_, out, sector_bytes_);
  }

  // The sectors of the allocation table: those the header lists, then those
  // of the chain of further lists.
  bool fat_sectors(const char* header) {
    const std::uint64_t count = u32(header + 44);
    // A count above the file's sector count cannot hold, and it would let the loop below read
    // beyond the file.
    if (count > sectors_) return false;
    for (std::size_t i = 0; i < kHeaderFatSectors && fat_.size() < count; ++i) fat_.push_back(u32(header + 76 + 4 * i));
    std::vector<char> sector(sector_bytes_);
    // With 512-byte sectors, each further list holds 127 numbers, and its last four bytes name the
    // next list sector.
    const std::size_t per_sector = sector_bytes_ / 4 - 1;  // and the next one's number
    std::uint32_t at = u32(header + 68);
    for (std::uint64_t steps = 0; fat_.size() < count; ++steps) {
      if (steps >= sectors_ || !read_sector(at, sector.data())) return false;
      for (std::size_t i = 0; i < per_sector && fat_.size() < count; ++i) fat_.push_back(u32(sector.data() + 4 * i));
      at = u32(sector.data() + 4 * per_sector);
    }
    // Every table sector must lie inside the file so that next can read any of them.
    for (const std::uint32_t fat : fat_)
      if (fat >= sectors_) return false;
    return true;
  }

  // The sector after `sector` in its chain.
  bool next(std::uint32_t sector, std::uint32_t& after) {
    const std::size_t per_sector = sector_bytes_ / 4;
    // Example with 512-byte sectors: there are 128 entries per table sector, so sector 300's
    // successor is entry 44 of fat_[2], read at (fat_[2] + 1) × 512 + 176.
    const std::size_t fat = sector / per_sector;
    if (sector >= kLastRegularSector || fat >= fat_.size()) return false;
    char value[4];
    if (!read((std::uint64_t{fat_[fat]} + 1) * sector_bytes_ + 4 * (sector % per_sector), value, 4)) return false;
    after = u32(value);
    // Free and other special markers end the walk as a failure; only the end-of-chain marker or a
    // regular sector number is accepted.
    return after == kEndOfChain || after < kLastRegularSector;
  }

  transporter::RandomAccessReader& source_;
  std::size_t sector_bytes_ = 512;
  std::uint64_t sectors_ = 0;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

std::optional<std::vector<std::string>> compound_file_entries(transporter::RandomAccessReader& source) {
  // A fresh reader per call, so the sector size and allocation table found are never shared
  // between files.
  return CompoundFile(source).entries();
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
