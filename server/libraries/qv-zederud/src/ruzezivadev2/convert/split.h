#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/avro/container.h"
#include "ruzezivadev2/format/format.h"
#include "qv_zederud/formats.h"

// Cutting a source held in memory into pieces that decode on their own, so
// that the pieces of one source can be decoded in parallel.
namespace qv_zederud::ruzezivadev2::convert::split {

// One piece of a split source.
struct Span {
  // A self-contained byte range, decoded with decode_with_schema. Pieces of
  // one newline-delimited JSON source carry the schema inferred once for all.
  struct Slice {
    std::string name;
    std::shared_ptr<arrow::Buffer> bytes;
    std::shared_ptr<arrow::Schema> schema;
    Format format = Format::Text;
    format::SourceStart start;  // of the bytes in the source, for the positions in messages
  };
  // Some row groups of a Parquet file held in memory (the whole file, shared).
  struct RowGroups {
    std::vector<int> row_groups;
    std::shared_ptr<arrow::Buffer> bytes;
  };
  std::variant<Slice, RowGroups> piece;
};

// min(n, parts) groups of consecutive indices 0..n-1, the first ones larger by
// one when n does not divide evenly: n = 10, parts = 4 gives 3, 3, 2, 2.
std::vector<std::vector<std::size_t>> partition(std::size_t n, std::size_t parts);

// Newline-delimited text cut into about `parts` pieces just after newlines,
// each knowing where it begins in the source.
// Nothing when the buffer is empty or gives fewer than 2 pieces. With `infer`,
// one newline-delimited JSON schema is inferred over the whole buffer (at most
// `infer_records` records; failure Arrow) and every piece carries it.
Result<std::optional<std::vector<Span>>> split_lines(Format format, const std::string& name,
                                                     const std::shared_ptr<arrow::Buffer>& bytes, std::size_t parts,
                                                     bool infer, std::size_t infer_records);

// The row groups of a Parquet file held in memory, grouped into at most
// `parts` spans. Nothing for fewer than 2 row groups; a file whose footer
// cannot be read fails with Parquet.
Result<std::optional<std::vector<Span>>> split_row_groups(const std::shared_ptr<arrow::Buffer>& bytes,
                                                          std::size_t parts);

// An Avro object container file cut between its data blocks into at most
// `parts` new files, each the header followed by its blocks. Nothing when the
// file is not laid out as expected or has fewer than 2 blocks.
std::optional<std::vector<Span>> split_avro(const std::string& name, const std::shared_ptr<arrow::Buffer>& bytes,
                                            std::size_t parts);

// What opens each span's batches, decoded with `options`.
std::vector<format::PieceOpener> openers(std::vector<Span> spans, const format::DecodeOptions& options);

// One Avro zig-zag long; see format::avro.
using format::avro::read_long;

}  // namespace qv_zederud::ruzezivadev2::convert::split
