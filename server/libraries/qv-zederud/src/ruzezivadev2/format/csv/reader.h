#pragma once
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/csv/records.h"
#include "ruzezivadev2/format/format.h"

// CSV sources: the input prepared by the CSV options, then parsed and
// converted by Arrow's CSV parser and converters with fixed column types,
// several blocks in parallel (block_reader.h).
//
// Without a schema, the types come from the first `infer_records` records
// (at least one, and at most 64 MiB of them): what Arrow infers, except that a
// column without any value is Utf8 and so is one that is not valid UTF-8 (its
// reading then fails rather than turning text into bytes). Columns are taken
// by position; without a header they are named column_1, column_2, ...
//
// Bounds: a record longer than 16 MiB fails, and so does a quoted field still
// open at the end of the input and, among the records the types are inferred
// from, one of more than kMaxTextColumns fields. Blocks of about 1 MiB are
// read, each ending at a record's end. Empty input gives a schema without columns and no batch.
namespace qv_zederud::ruzezivadev2::format::csv {

// Invalid options fail with InvalidCsvOptions before the file is opened.
Result<BatchStream> decode_file(const std::string& path, const DecodeOptions& options);
// With `schema` given, the records are read with it and nothing is inferred.
Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                 std::shared_ptr<arrow::Schema> schema = nullptr);
// As decode_bytes without a schema, the input read in blocks of the given sizes.
Result<BatchStream> decode_bytes_in_blocks(std::shared_ptr<arrow::Buffer> bytes, const DecodeOptions& options,
                                           const ReadBlocks& blocks);

}  // namespace qv_zederud::ruzezivadev2::format::csv
