#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// Text sources: one row per line.
namespace qv_zederud::ruzezivadev2::format::text {

// The longest line a text source may hold, its line feed left out.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

// UTF-8 text as rows of two non-null Utf8 columns: "file" (`name` on every
// row) and "message" (one line, without its LF or CR LF), in batches of at
// most max(batch_size, 1) lines. The text is read as the batches are taken,
// a block of whole lines at a time, so memory does not grow with the number
// of lines; empty text gives no batch. Text that is not UTF-8
// fails naming the byte and the line of the first bad sequence in the source
// file, where the bytes begin at `start`, and so does a line longer than
// kMaxLineBytes, naming the line. Every failure while reading is `Arrow`.
Result<BatchStream> decode_file(const std::string& name, const std::string& path, std::size_t batch_size);
Result<BatchStream> decode_bytes(const std::string& name, std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                 SourceStart start = {});

}  // namespace qv_zederud::ruzezivadev2::format::text
