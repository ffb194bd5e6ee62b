// xlsx workbooks: the first or second sheet, with or without a header row, every batch
// validated.
#include "batches.h"
#include "ruzezivadev2/format/excel/reader.h"
#include "target.h"

QV_FUZZ_TARGET(xlsx) {
  if (size == 0) return;
  auto bytes = qv_fuzz::owned_buffer({reinterpret_cast<const char*>(data) + 1, size - 1});
  const qv_zederud::ruzezivadev2::format::ExcelOptions options{1u + data[0] % 2, (data[0] & 0x10) == 0};
  auto stream = qv_zederud::ruzezivadev2::format::excel::decode_bytes(bytes, options, 5);
  if (stream.ok()) qv_fuzz::drain(*stream);
}
