#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/excel/cell_spool.h"
#include "ruzezivadev2/format/excel/xlsx.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/options.h"

// Excel sources: one worksheet of an xlsx workbook as record batches.
//
// A first pass over the sheet's cells, on the caller's thread, takes the
// column names from the header row and a type per column from the cells below
// it, and keeps the cells in a compact form, in memory up to a bound and past
// it in a working file; a second pass, a job of the I/O pool whose thread is
// named "xlsx-decode" while it runs, converts the kept cells (or, when no
// working file can be written, reads the sheet again) and sends batches of at
// most max(batch_size, 1) rows through a channel holding two. Dropping the
// stream makes the job stop at its next send and waits for it. When every
// thread of the pool is busy, the consumer's thread runs the second pass
// itself, into a channel without bound.
namespace qv_zederud::ruzezivadev2::format::excel {

// Sheets wider than this are refused: a batch holds rows of every column, and
// a single stray cell far to the right would otherwise widen every row.
inline constexpr std::uint32_t kMaxColumns = 4096;

// The sheet numbered `options.sheet` (from 1) of the workbook at `path`.
// Opening the file fails with `Io`; a damaged workbook with `Excel`; the
// sheet choice with `ExcelSheetNumber`, `ExcelSheetOutOfRange` or
// `ExcelNotAWorksheet`. Errors of the second pass end the stream.
Result<BatchStream> decode(const std::string& path, const ExcelOptions& options, std::size_t batch_size);
// The same over a workbook held in memory.
Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const ExcelOptions& options,
                                 std::size_t batch_size);
// The same over an opened workbook, which the decode job takes over,
// keeping the cells between the passes as `keeping` says.
Result<BatchStream> decode(Workbook workbook, const ExcelOptions& options, std::size_t batch_size,
                           const CellKeeping& keeping = {});

}  // namespace qv_zederud::ruzezivadev2::format::excel
