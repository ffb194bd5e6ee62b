/*
 * Both functions look up the format's entry and hand their arguments to its file or bytes reader.
 * Its stream and errors are returned unchanged.
 */
#include "ruzezivadev2/format/dispatch/decode.h"

#include <arrow/buffer.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/dispatch/entries.h"

namespace qv_zederud::ruzezivadev2::format::dispatch {

Result<BatchStream> decode_file(Format format, const std::string& name, const std::string& path,
                                const DecodeOptions& options) {
  return format_entry(format).read_file(name, path, options);
}

Result<BatchStream> decode_with_schema(Format format, const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                       const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema) {
  // The buffer and schema are moved into the entry's reader.
  return format_entry(format).read_bytes(name, std::move(bytes), options, std::move(schema));
}

}  // namespace qv_zederud::ruzezivadev2::format::dispatch
