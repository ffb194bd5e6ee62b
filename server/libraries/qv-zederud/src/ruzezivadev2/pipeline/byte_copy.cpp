#include "ruzezivadev2/pipeline/byte_copy.h"

#include "ruzezivadev2/codec/codec.h"
#include "transporter/compression.h"

namespace qv_zederud::ruzezivadev2::pipeline {

using transporter::compression::CompressingWriter;
using transporter::compression::DecompressingReader;

// Chains the source through decompression into a compressing writer on the target, then asks the
// target for its size, so the result is the size as stored after compression; shutdown must
// precede head.
Result<std::uint64_t> byte_copy_one(const ByteCopyJob& job) {
  QV_TRY(auto source, job.source.open_read_stream());
  DecompressingReader reader(std::move(source), job.decompress);
  QV_TRY(auto upload, job.target.open_buffered_writer());
  CompressingWriter writer(std::move(upload), job.compress);
  // Any failure below leaves `writer` unfinished: destroying it aborts the upload.
  QV_TRY_VOID(transporter::copy_all(reader, writer));
  QV_TRY_VOID(writer.shutdown());
  QV_TRY(io::ObjectHead head, job.target.head());
  return head.size;
}

}  // namespace qv_zederud::ruzezivadev2::pipeline
