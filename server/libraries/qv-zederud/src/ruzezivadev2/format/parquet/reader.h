#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// Parquet sources through Arrow's Parquet reader, in batches of at most
// max(batch_size, 1) rows and, as far as the sizes the file states tell, of
// about kBatchBytes (a batch holds one row at least). A file that cannot be
// opened fails with `Io`; a damaged footer or schema, or a row group whose
// rows state more than kMaxRowBytes each decoded (its decoded size over its
// rows), with `Parquet` when the stream is made; a damaged page, or one whose
// header states more than kMaxPageBytes uncompressed, with `Arrow` from the
// batch that reads it.
namespace qv_zederud::ruzezivadev2::format::parquet {

inline constexpr std::int64_t kMaxPageBytes = std::int64_t{128} << 20;
inline constexpr std::int64_t kMaxRowBytes = std::int64_t{512} << 20;
inline constexpr std::int64_t kBatchBytes = std::int64_t{32} << 20;

Result<BatchStream> decode_file(const std::string& path, std::size_t batch_size);
// The same over a file held in memory, which is shared, not copied.
Result<BatchStream> decode_bytes(std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                 std::int64_t max_row_bytes = kMaxRowBytes);
// decode_file cut by row groups, so that several decode at once: the schema,
// read from the footer when called, and a piece a row group, which opens the
// file again and shares that footer.
Result<Pieces> decode_file_row_groups(const std::string& path, std::size_t batch_size);

// The row groups of a Parquet file held in memory.
Result<int> row_group_count(std::shared_ptr<arrow::Buffer> bytes);
// Only the listed row groups, in the order listed; an index out of range
// fails with `Parquet`. Several readers may share one buffer.
Result<BatchStream> decode_row_groups(std::shared_ptr<arrow::Buffer> bytes, const std::vector<int>& row_groups,
                                      std::size_t batch_size);

}  // namespace qv_zederud::ruzezivadev2::format::parquet
