// Avro object container files, every batch validated.
#include "batches.h"
#include "ruzezivadev2/format/avro/reader.h"
#include "target.h"

QV_FUZZ_TARGET(avro) {
  auto stream = qv_zederud::ruzezivadev2::format::avro::decode_buffer(
      qv_fuzz::owned_buffer({reinterpret_cast<const char*>(data), size}), 7);
  if (stream.ok()) qv_fuzz::drain(*stream);
}
