#include "ruzezivadev2/format/excel/cell_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "qv_common/files.h"
#include "transporter/staging.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

// Each cell is a tag byte, its position unless it follows the cell before in
// the same row, and a payload of its kind: 8 bytes of a number, the length and
// bytes of a text, the address and length of a shared text.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::uint8_t kKindMask = 0x0F;
constexpr std::uint8_t kBoolean = 0x10;
constexpr std::uint8_t kDuration = 0x20;
constexpr std::uint8_t kDate1904 = 0x40;
constexpr std::uint8_t kNextInRow = 0x80;

bool copies_text(CellKind kind) {
  return kind == CellKind::Text || kind == CellKind::IsoDateTime || kind == CellKind::IsoDuration ||
         kind == CellKind::Error;
}

std::size_t payload_size(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Integer:
    case CellKind::Float:
    case CellKind::DateTime: return 8;
    case CellKind::SharedText: return sizeof(const char*) + sizeof(std::uint32_t);
    case CellKind::Empty:
    case CellKind::Boolean: return 0;
    default: return sizeof(std::uint32_t) + cell.text.size();
  }
}

// An unnamed file in `folder`, open for reading and writing; -1 when none
// can be made.
int open_working_file(const std::filesystem::path& folder) {
  const int fd =
      qv_common::files::retry_interrupted([&] { return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  // A file system without unnamed files: a named one, gone from the folder
  // as soon as it is open.
  const std::string pattern = (folder / "xlsx-cells-XXXXXX").string();
  std::string name;
  const int named = qv_common::files::retry_interrupted([&] {
    name = pattern;  // the call fills in the Xs
    return ::mkostemp(name.data(), O_CLOEXEC);
  });
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

// Reads the chunks back in order, the spilled ones from the working file,
// freeing each once it is read.
class ChunkReader {
 public:
  explicit ChunkReader(CellSpool& spool) : spool_(spool), left_(spool.size_) {}

  bool done() const { return left_ == 0; }
  // Why the last read failed.
  TransporterError error() const {
    return TransporterError::Io{IoError::from_errno(error_, "cannot read the kept cells back from their working file")};
  }

  // False when the working file cannot be read.
  bool read(void* out, std::size_t size) {
    auto* to = static_cast<char*>(out);
    while (size > 0) {
      if (!current_ && !load()) return false;
      std::size_t n = std::min(size, room());
      std::memcpy(to, current_ + at_, n);
      to += n;
      size -= n;
      advance(n);
    }
    return true;
  }

  // `size` bytes, viewed in place when they end inside the current chunk
  // (which then stays), else copied into `scratch`; none when the working
  // file cannot be read.
  std::optional<std::string_view> text(std::size_t size, std::string& scratch) {
    if (at_ + size < kChunk && size <= left_) {
      if (!current_ && !load()) return std::nullopt;
      std::string_view view(current_ + at_, size);
      advance(size);
      return view;
    }
    scratch.resize(size);
    if (!read(scratch.data(), size)) return std::nullopt;
    return scratch;
  }

 private:
  std::size_t room() const { return std::min(kChunk - at_, left_); }

  // Points `current_` at chunk `index_`.
  bool load() {
    if (index_ >= spool_.spilled_chunks_) {
      current_ = spool_.chunks_[index_ - spool_.spilled_chunks_].get();
      return true;
    }
    if (!spilled_) spilled_ = std::make_unique_for_overwrite<char[]>(kChunk);
    const int fd = spool_.file_->get();
    std::size_t got = 0;
    const auto offset = static_cast<off_t>(index_ * kChunk);
    while (got < kChunk) {
      const ssize_t n = qv_common::files::retry_interrupted(
          [&] { return ::pread(fd, spilled_.get() + got, kChunk - got, offset + static_cast<off_t>(got)); });
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;  // a file shorter than what was spilled
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    current_ = spilled_.get();
    return true;
  }

  void advance(std::size_t n) {
    at_ += n;
    left_ -= n;
    if (at_ == kChunk) {
      if (index_ >= spool_.spilled_chunks_) spool_.chunks_[index_ - spool_.spilled_chunks_].reset();
      ++index_;
      at_ = 0;
      current_ = nullptr;
    }
  }

  CellSpool& spool_;
  std::size_t left_;
  std::size_t index_ = 0;
  std::size_t at_ = 0;
  const char* current_ = nullptr;
  std::unique_ptr<char[]> spilled_;  // the spilled chunk being read
  int error_ = 0;
};

void CellSpool::keep(const Cell& cell) {
  if (overflowed_) return;
  bool next_in_row = have_last_ && cell.row == last_row_ && cell.col == last_col_ + 1;
  std::size_t size = 1 + (next_in_row ? 0 : 2 * sizeof(std::uint32_t)) + payload_size(cell);
  if (!file_ && size > keeping_.memory - std::min(size_, keeping_.memory) && !start_spill()) {
    release();
    overflowed_ = true;
    return;
  }
  auto tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(cell.kind) | (cell.boolean ? kBoolean : 0) |
                                       (cell.duration ? kDuration : 0) | (cell.date1904 ? kDate1904 : 0) |
                                       (next_in_row ? kNextInRow : 0));
  write(&tag, 1);
  if (!next_in_row) {
    write(&cell.row, sizeof cell.row);
    write(&cell.col, sizeof cell.col);
  }
  switch (cell.kind) {
    case CellKind::Integer: write(&cell.integer, sizeof cell.integer); break;
    case CellKind::Float:
    case CellKind::DateTime: write(&cell.number, sizeof cell.number); break;
    case CellKind::SharedText: {
      const char* data = cell.text.data();
      auto length = static_cast<std::uint32_t>(cell.text.size());
      write(&data, sizeof data);
      write(&length, sizeof length);
      break;
    }
    default:
      if (copies_text(cell.kind)) {
        auto length = static_cast<std::uint32_t>(cell.text.size());
        write(&length, sizeof length);
        write(cell.text.data(), cell.text.size());
      }
      break;
  }
  if (spill_failed_) {
    release();
    overflowed_ = true;
    return;
  }
  have_last_ = true;
  last_row_ = cell.row;
  last_col_ = cell.col;
}

void CellSpool::write(const void* data, std::size_t size) {
  const auto* from = static_cast<const char*>(data);
  size_ += size;
  while (size > 0) {
    if (chunks_.empty()) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      used_ = 0;
    } else if (used_ == kChunk) {
      // Once spilling, the one chunk in memory goes to the file when full.
      if (file_) {
        if (!spill(chunks_.back().get())) spill_failed_ = true;
      } else {
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      }
      used_ = 0;
    }
    std::size_t n = std::min(size, kChunk - used_);
    std::memcpy(chunks_.back().get() + used_, from, n);
    used_ += n;
    from += n;
    size -= n;
  }
}

// Opens the working file and moves every full chunk into it.
bool CellSpool::start_spill() {
  if (!keeping_.spill) return false;
  auto folder = keeping_.spill_folder;
  if (folder.empty()) {
    auto staging = transporter::staging_dir();
    if (!staging.ok()) return false;
    folder = std::move(staging).value();
  }
  const int fd = open_working_file(folder);
  if (fd < 0) return false;
  file_.emplace(fd);
  const std::size_t full = chunks_.empty() ? 0 : chunks_.size() - 1;
  for (std::size_t i = 0; i < full; ++i)
    if (!spill(chunks_[i].get())) return false;
  chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(full));
  return true;
}

bool CellSpool::spill(const char* chunk) {
  if (qv_common::files::write_fully(file_->get(), std::string_view(chunk, kChunk)) != 0) return false;
  ++spilled_chunks_;
  return true;
}

void CellSpool::release() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  file_.reset();
  size_ = used_ = spilled_chunks_ = 0;
}

Status CellSpool::drain(CellSink& sink) {
  ChunkReader reader(*this);
  std::string scratch;
  Cell cell;
  std::uint32_t row = 0, col = 0;
  // One cell from the reader; false when the working file fails.
  const auto next = [&] {
    std::uint8_t tag;
    if (!reader.read(&tag, 1)) return false;
    cell = Cell{};
    if (tag & kNextInRow) {
      cell.row = row;
      cell.col = col + 1;
    } else if (!reader.read(&cell.row, sizeof cell.row) || !reader.read(&cell.col, sizeof cell.col)) {
      return false;
    }
    cell.kind = static_cast<CellKind>(tag & kKindMask);
    cell.boolean = (tag & kBoolean) != 0;
    cell.duration = (tag & kDuration) != 0;
    cell.date1904 = (tag & kDate1904) != 0;
    switch (cell.kind) {
      case CellKind::Integer:
        if (!reader.read(&cell.integer, sizeof cell.integer)) return false;
        cell.number = static_cast<double>(cell.integer);
        return true;
      case CellKind::Float:
      case CellKind::DateTime: return reader.read(&cell.number, sizeof cell.number);
      case CellKind::SharedText: {
        const char* data;
        std::uint32_t length;
        if (!reader.read(&data, sizeof data) || !reader.read(&length, sizeof length)) return false;
        cell.text = std::string_view(data, length);
        return true;
      }
      default: {
        if (!copies_text(cell.kind)) return true;
        std::uint32_t length;
        if (!reader.read(&length, sizeof length)) return false;
        auto text = reader.text(length, scratch);
        if (!text) return false;
        cell.text = *text;
        return true;
      }
    }
  };
  while (!reader.done()) {
    if (!next()) return reader.error();
    row = cell.row;
    col = cell.col;
    QV_TRY_VOID(sink.cell(cell));
  }
  release();
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
