// Parquet files: the whole file, then its row groups one at a time in reverse.
#include <vector>

#include "batches.h"
#include "ruzezivadev2/format/parquet/reader.h"
#include "target.h"

QV_FUZZ_TARGET(parquet) {
  namespace parquet = qv_zederud::ruzezivadev2::format::parquet;
  auto bytes = qv_fuzz::owned_buffer({reinterpret_cast<const char*>(data), size});
  if (auto stream = parquet::decode_bytes(bytes, 5); stream.ok()) qv_fuzz::drain(*stream, qv_fuzz::Text::AnyBytes);
  auto groups = parquet::row_group_count(bytes);
  if (!groups.ok()) return;
  for (int group = *groups - 1; group >= 0 && group >= *groups - 4; --group) {
    auto stream = parquet::decode_row_groups(bytes, {group}, 3);
    if (stream.ok()) qv_fuzz::drain(*stream, qv_fuzz::Text::AnyBytes);
  }
}
