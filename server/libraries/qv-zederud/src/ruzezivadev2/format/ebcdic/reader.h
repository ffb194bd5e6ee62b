#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/options.h"

// EBCDIC sources: files of fixed-length records laid out by a COBOL copybook.
namespace qv_zederud::ruzezivadev2::format::ebcdic {

// A source of `size` bytes must hold whole records of `lrecl` bytes.
Status check_length(std::uint64_t size, std::size_t lrecl);

// Batches of at most max(batch_size, 1) records. Copybook, length and field
// width errors come back before any batch; a read error ends the stream.
Result<BatchStream> decode_file(const std::string& path, const EbcdicOptions& options, std::size_t batch_size);
Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const EbcdicOptions& options,
                                 std::size_t batch_size);

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
