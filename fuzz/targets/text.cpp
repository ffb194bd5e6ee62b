// Text sources: lines as rows.
#include "batches.h"
#include "ruzezivadev2/format/text/reader.h"
#include "target.h"

QV_FUZZ_TARGET(text) {
  // The whole input is the text source, under a fixed file name; an input the reader refuses ends
  // the run without a check.
  auto stream = qv_zederud::ruzezivadev2::format::text::decode_bytes(
      "name.txt", qv_fuzz::owned_buffer({reinterpret_cast<const char*>(data), size}), 7);
  if (stream.ok()) qv_fuzz::drain(*stream);
}
