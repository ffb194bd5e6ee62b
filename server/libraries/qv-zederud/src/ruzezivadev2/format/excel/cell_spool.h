#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/excel/xlsx.h"

// The cells of a worksheet kept in a compact form, so that a second pass over
// them need not inflate and parse the sheet again.
namespace qv_zederud::ruzezivadev2::format::excel {

class CellSpool {
 public:
  // Keeps at most `bound` bytes of cells.
  explicit CellSpool(std::size_t bound) : bound_(bound) {}

  // Keeps the cell, whose texts are copied, except a shared text: it points
  // into the workbook, which must outlive the spool. Past the bound the spool
  // lets go of everything and keeps nothing more.
  void keep(const Cell& cell);
  // Whether every cell given is kept.
  bool complete() const { return !overflowed_; }

  // Gives the kept cells to `sink` in the order they came, freeing them as it
  // goes; the first error of the sink ends it. Only for a complete spool.
  Status drain(CellSink& sink);

 private:
  void write(const void* data, std::size_t size);
  void release();

  std::size_t bound_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t used_ = 0;  // bytes used of the last chunk
  bool have_last_ = false;
  std::uint32_t last_row_ = 0;
  std::uint32_t last_col_ = 0;
};

}  // namespace qv_zederud::ruzezivadev2::format::excel
