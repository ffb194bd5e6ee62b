#include "ruzezivadev2/format/excel/cell_spool.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

// Reads the chunks back in order, freeing each once it is read.
class ChunkReader {
 public:
  ChunkReader(std::vector<std::unique_ptr<char[]>>& chunks, std::size_t size) : chunks_(chunks), left_(size) {}

  bool done() const { return left_ == 0; }

  void read(void* out, std::size_t size) {
    auto* to = static_cast<char*>(out);
    while (size > 0) {
      std::size_t n = std::min(size, room());
      std::memcpy(to, chunks_[index_].get() + at_, n);
      to += n;
      size -= n;
      advance(n);
    }
  }

  // `size` bytes, viewed in place when they end inside the current chunk
  // (which then stays), else copied into `scratch`.
  std::string_view text(std::size_t size, std::string& scratch) {
    if (at_ + size < kChunk && size <= left_) {
      std::string_view view(chunks_[index_].get() + at_, size);
      advance(size);
      return view;
    }
    scratch.resize(size);
    read(scratch.data(), size);
    return scratch;
  }

 private:
  std::size_t room() const { return std::min(kChunk - at_, left_); }

  void advance(std::size_t n) {
    at_ += n;
    left_ -= n;
    if (at_ == kChunk) {
      chunks_[index_].reset();
      ++index_;
      at_ = 0;
    }
  }

  std::vector<std::unique_ptr<char[]>>& chunks_;
  std::size_t left_;
  std::size_t index_ = 0;
  std::size_t at_ = 0;
};

}  // namespace

void CellSpool::keep(const Cell& cell) {
  if (overflowed_) return;
  bool next_in_row = have_last_ && cell.row == last_row_ && cell.col == last_col_ + 1;
  std::size_t size = 1 + (next_in_row ? 0 : 2 * sizeof(std::uint32_t)) + payload_size(cell);
  if (size > bound_ - std::min(size_, bound_)) {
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
  have_last_ = true;
  last_row_ = cell.row;
  last_col_ = cell.col;
}

void CellSpool::write(const void* data, std::size_t size) {
  const auto* from = static_cast<const char*>(data);
  size_ += size;
  while (size > 0) {
    if (chunks_.empty() || used_ == kChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      used_ = 0;
    }
    std::size_t n = std::min(size, kChunk - used_);
    std::memcpy(chunks_.back().get() + used_, from, n);
    used_ += n;
    from += n;
    size -= n;
  }
}

void CellSpool::release() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  size_ = used_ = 0;
}

Status CellSpool::drain(CellSink& sink) {
  ChunkReader reader(chunks_, size_);
  std::string scratch;
  Cell cell;
  std::uint32_t row = 0, col = 0;
  while (!reader.done()) {
    std::uint8_t tag;
    reader.read(&tag, 1);
    cell = Cell{};
    if (tag & kNextInRow) {
      cell.row = row;
      cell.col = col + 1;
    } else {
      reader.read(&cell.row, sizeof cell.row);
      reader.read(&cell.col, sizeof cell.col);
    }
    cell.kind = static_cast<CellKind>(tag & kKindMask);
    cell.boolean = (tag & kBoolean) != 0;
    cell.duration = (tag & kDuration) != 0;
    cell.date1904 = (tag & kDate1904) != 0;
    switch (cell.kind) {
      case CellKind::Integer:
        reader.read(&cell.integer, sizeof cell.integer);
        cell.number = static_cast<double>(cell.integer);
        break;
      case CellKind::Float:
      case CellKind::DateTime: reader.read(&cell.number, sizeof cell.number); break;
      case CellKind::SharedText: {
        const char* data;
        std::uint32_t length;
        reader.read(&data, sizeof data);
        reader.read(&length, sizeof length);
        cell.text = std::string_view(data, length);
        break;
      }
      default:
        if (copies_text(cell.kind)) {
          std::uint32_t length;
          reader.read(&length, sizeof length);
          cell.text = reader.text(length, scratch);
        }
        break;
    }
    row = cell.row;
    col = cell.col;
    QV_TRY_VOID(sink.cell(cell));
  }
  release();
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
