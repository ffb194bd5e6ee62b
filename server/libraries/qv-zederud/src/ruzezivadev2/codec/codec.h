#pragma once
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "qv_zederud/codecs.h"
#include "transporter/compression.h"

// Which codec one side of a transfer uses, and whole-object and file helpers to
// apply it. These block; callers run them on a worker thread.
namespace qv_zederud::ruzezivadev2::codec {

// The codec of a request's `decompress`/`compress` for a file name (the last
// component of the URI). Auto goes by the extension after the last '.' (the whole
// name when there is none), ASCII case ignored; an unknown extension is None.
Codec resolve(std::optional<CodecChoice> choice, std::string_view file_name);

// The extension a target file of this codec gets ("gz", "zstd", ...); none for None.
std::optional<std::string_view> extension(Codec codec);
// Every extension that names a compressed file ("br", "gz", "z", ...).
std::vector<std::string_view> file_extensions();

// The codec whose data `head`, the first bytes of a source, starts like: one
// whose magic number it starts with (zlib's header must also pass its check,
// which plain text rarely does); none for data that starts like no codec's.
std::optional<Codec> codec_of_head(std::string_view head);

// Decompresses a whole object. The five codecs with a magic number (Bzip, Gzip,
// Xz, Zstd, Zlib) check it first and fail with CodecMismatch naming `source_name`;
// None returns `data` itself. Corrupt or truncated data is an Io error, and so
// is output past `limit` bytes (decompression stops there).
Result<std::shared_ptr<arrow::Buffer>> decompress_all(Codec codec, std::shared_ptr<arrow::Buffer> data,
                                                      std::string_view source_name,
                                                      std::size_t limit = std::numeric_limits<std::size_t>::max());
// decompress_all that gives up, with nothing, once the decompressed bytes
// would pass `limit`; it never holds much more than that.
Result<std::optional<std::shared_ptr<arrow::Buffer>>> decompress_within(Codec codec,
                                                                        std::shared_ptr<arrow::Buffer> data,
                                                                        std::string_view source_name,
                                                                        std::size_t limit);

// Compresses a whole object; None returns `data` itself.
Result<std::shared_ptr<arrow::Buffer>> compress_all(Codec codec, std::shared_ptr<arrow::Buffer> data);

// Decompresses local file `src` into `dst` (created 0600 or truncated). No magic
// number check: data in another format fails in the decoder. On failure `dst` is
// removed.
Status decompress_file(Codec codec, const std::string& src, const std::string& dst);

// Compresses local file `src` into `dst` (created 0600 or truncated); on failure
// `dst` is removed. `dst` is written behind (transporter::Writeback): it is an
// output, moved or copied from there.
Status compress_file(Codec codec, const std::string& src, const std::string& dst);

}  // namespace qv_zederud::ruzezivadev2::codec
