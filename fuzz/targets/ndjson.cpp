// Newline-delimited JSON, after one byte of records per batch and records
// read to infer the columns.
#include "batches.h"
#include "ruzezivadev2/format/ndjson/reader.h"
#include "target.h"

QV_FUZZ_TARGET(ndjson) {
  qv_fuzz::Input input(data, size);
  qv_zederud::ruzezivadev2::format::DecodeOptions options;
  const std::uint8_t sizes = input.byte();
  options.batch_size = 1 + sizes % 16;
  options.infer_records = 1 + (sizes >> 4) % 8;
  auto stream = qv_zederud::ruzezivadev2::format::ndjson::decode_bytes(qv_fuzz::owned_buffer(input.rest()), options);
  if (stream.ok()) qv_fuzz::drain(*stream);
}
