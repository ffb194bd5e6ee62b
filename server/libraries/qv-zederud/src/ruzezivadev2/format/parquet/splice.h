#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/status.h>
#include <parquet/index_location.h>
#include <parquet/metadata.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/parquet/thrift.h"

// Row groups encoded as Parquet files of their own, spliced into one file: each
// file cut into its pages, page index and footer, laid out to land further on
// in another file with every offset moved, and the parts of a row group split
// by its columns stitched into one row group.
namespace qv_zederud::ruzezivadev2::format::parquet {

// The library reports through statuses, but may still throw from deep inside.
template <class F>
Status guarded(F&& step) {
  try {
    const arrow::Status status = step();
    if (!status.ok()) return TransporterError::Parquet{status.ToString()};
    return {};
  } catch (const std::exception& e) {
    return TransporterError::Parquet{e.what()};
  }
}

constexpr std::string_view kMagic = "PAR1";

// A Parquet file in memory cut into its pages (everything between the leading
// magic and the footer) and its serialized footer.
struct FileParts {
  std::string_view pages;
  std::string_view footer;
};

// The pages and footer of an encoded file, or a Parquet error when it is not
// framed as a Parquet file.
Result<FileParts> parts_of(const arrow::Buffer& file);

// Parses a serialized file footer.
Result<std::shared_ptr<::parquet::FileMetaData>> footer_of(std::string_view serialized);

// A row group encoded as a file of its own, cut up: its pages (everything
// before its page index), its page index structures in file order, and its
// footer.
struct Encoded {
  struct Index {
    ::parquet::IndexLocation location;
    bool of_offsets;  // else of values
  };
  FileParts parts;
  std::int64_t index_start = 0;  // in the file, where its pages end
  std::vector<Index> indexes;
  std::shared_ptr<::parquet::FileMetaData> footer;

  std::string_view pages() const {
    return parts.pages.substr(0, static_cast<std::size_t>(index_start) - kMagic.size());
  }
};

// Cuts up `file`; a Parquet error when its page index is not laid out between
// its pages and its footer.
Result<Encoded> encoded_of(const arrow::Buffer& file);

// An encoded row group laid out to be appended: its pages as they are, to
// land at `pages_at`, its page index with the page offsets moved, to land at
// `index_at`, and its footer with every offset moved.
struct Appended {
  std::string_view pages;
  std::string page_index;
  MovedMetadata footer;
};

Result<Appended> appended_at(const Encoded& encoded, std::int64_t pages_at, std::int64_t index_at,
                             std::int16_t ordinal);

// The footer of a file of the schema `schema` (the serialized list of its
// elements) with one row group stitched from the parts of a split row group,
// laid out as `appended`, the first part's pages at `at`: the parts' column
// chunks in turn, their sizes summed. Its schema is the file's, so that the row
// group can be appended to the file's footer.
Result<std::shared_ptr<::parquet::FileMetaData>> stitched(std::string_view schema, const std::vector<Encoded>& parts,
                                                          const std::vector<Appended>& appended, std::int64_t at,
                                                          std::int16_t ordinal);

}  // namespace qv_zederud::ruzezivadev2::format::parquet
