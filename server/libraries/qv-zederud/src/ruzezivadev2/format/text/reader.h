#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// Text sources: one row per line.
namespace qv_zederud::ruzezivadev2::format::text {

// UTF-8 text as rows of two non-null Utf8 columns: "file" (`name` on every
// row) and "message" (one line, without its LF or CR LF). Batches of
// max(batch_size, 1) lines, all made before the call returns; empty text
// gives no batch. Text that is not UTF-8 fails naming the byte and the line
// of the first bad sequence in the source file, where the bytes begin at
// `start`.
Result<BatchStream> decode_bytes(const std::string& name, std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                 SourceStart start = {});

}  // namespace qv_zederud::ruzezivadev2::format::text
