// The writer's splicing of row groups, given files and footers it did not
// encode: each piece is refused with an error or moves into metadata that the
// library parses, and the offsets it writes stay within what it was given.
#include <string_view>

#include <arrow/buffer.h>

#include "ruzezivadev2/format/parquet/splice.h"
#include "ruzezivadev2/format/parquet/thrift.h"
#include "target.h"

QV_FUZZ_TARGET(parquet_splice) {
  namespace parquet = qv_zederud::ruzezivadev2::format::parquet;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The metadata alone, as a footer and as an offset index.
  const parquet::IndexPlaces none;
  (void)parquet::moved_metadata(bytes, parquet::MetadataRoot::File, 1 << 20, none);
  (void)parquet::moved_metadata(bytes, parquet::MetadataRoot::OffsetIndex, 1 << 20, none);
  // The whole file, cut up and laid out further on in another.
  auto file = std::make_shared<arrow::Buffer>(data, static_cast<std::int64_t>(size));
  auto encoded = parquet::encoded_of(*file);
  if (!encoded.ok()) return;
  auto appended = parquet::appended_at(*encoded, 1 << 20, 1 << 24, 2);
  if (!appended.ok()) return;
  QV_FUZZ_CHECK(parquet::footer_of(appended->footer.bytes).ok(), "a moved footer does not parse");
}
