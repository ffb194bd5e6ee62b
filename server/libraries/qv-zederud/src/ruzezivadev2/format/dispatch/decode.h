#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"

// Reading a source in any readable format into a BatchStream.
namespace qv_zederud::ruzezivadev2::format::dispatch {

// The local file at `path`. `name` is the source's name, which only the text
// format uses. Failures before the first batch come back here; failures while
// reading are items of the stream.
Result<BatchStream> decode_file(Format format, const std::string& name, const std::string& path,
                                const DecodeOptions& options);

// The same over bytes held in memory, which every reader shares rather than
// copies. A given `schema` is used as it is by the CSV and newline-delimited
// JSON readers, which then infer nothing; other formats ignore it. Each call
// owns its state: calls on several threads may share one buffer and schema.
Result<BatchStream> decode_with_schema(Format format, const std::string& name, std::shared_ptr<arrow::Buffer> bytes,
                                       const DecodeOptions& options, std::shared_ptr<arrow::Schema> schema = nullptr);

}  // namespace qv_zederud::ruzezivadev2::format::dispatch
