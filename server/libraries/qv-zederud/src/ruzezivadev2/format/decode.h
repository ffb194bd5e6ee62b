#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/request/spec.h"

// Reading a source in any readable format into a BatchStream.
namespace qv_zederud::ruzezivadev2::format {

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

// UTF-8 text as rows of two non-null Utf8 columns: "file" (`name` on every
// row) and "message" (one line, without its LF or CR LF). Batches of
// max(batch_size, 1) lines, all made before the call returns; empty text
// gives no batch. Text that is not UTF-8 fails naming the byte and the line
// of the first bad sequence in the source file, where the bytes begin at
// `start`.
Result<BatchStream> decode_text(const std::string& name, std::shared_ptr<arrow::Buffer> bytes, std::size_t batch_size,
                                SourceStart start = {});

// The EBCDIC options, or CopybookSourceMissing when the source has none.
Result<request::EbcdicOptions> ebcdic_options(const DecodeOptions& options);

}  // namespace qv_zederud::ruzezivadev2::format
