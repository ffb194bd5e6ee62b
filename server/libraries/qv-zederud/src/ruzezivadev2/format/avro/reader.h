#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "ruzezivadev2/format/format.h"
#include "qv_zederud/error.h"

// Reading Avro object container files into record batches.
namespace qv_zederud::ruzezivadev2::format::avro {

// The header and schema are read and checked by the call: a file that cannot be
// opened fails with Io, a bad header or schema with Arrow ("avro: ..."). The
// batches, of at most max(batch_size, 1) records, are read lazily; a failure
// while reading them is an Other error ("avro: ...") that ends the stream.
//
// Avro types map to Arrow as: records to structs (the top-level record's fields
// are the columns; any other top-level type is one column "value"), enums and
// uuids to utf8, arrays to lists, maps to maps with utf8 keys, fixed to
// fixed-size binary, unions of null and one type to nullable fields, dates,
// times, timestamps and decimals to their Arrow types (timestamp-* in "UTC",
// local-timestamp-* without a zone).
//
// A compressed block (other than snappy) is expanded as its records are
// decoded, `window` bytes at a time or as many as one record needs: a large
// block is never held expanded whole.
inline constexpr std::size_t kBlockWindow = std::size_t{4} << 20;
Result<BatchStream> decode_file(const std::string& path, std::size_t batch_size, std::size_t window = kBlockWindow);

// The same over a whole file held in memory, which is shared, not copied.
Result<BatchStream> decode_buffer(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                  std::size_t window = kBlockWindow);

}  // namespace qv_zederud::ruzezivadev2::format::avro
