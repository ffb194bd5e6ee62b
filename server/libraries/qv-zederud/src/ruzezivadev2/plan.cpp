/*
 * Chooses a copy strategy: Parquet to Parquet with equal codecs goes Direct, a non-Excel source
 * smaller than staging_threshold streams, and the rest is staged. The flag comes from
 * splittable(), and when streaming it also requires a remote source URI.
 */
#include "ruzezivadev2/plan.h"

namespace qv_zederud::ruzezivadev2 {

bool splittable(Format format) {
  switch (format) {
    case Format::Parquet:
    case Format::Ndjson:
    case Format::Avro:
    case Format::Text:
      return true;
    default:
      return false;
  }
}

Strategy plan(const CopySpec& spec) {
  if (spec.source_format == Format::Parquet && spec.target_format == Format::Parquet &&
      spec.source_codec == spec.target_codec)
    return Strategy{Strategy::Kind::Direct, false};
  const bool can_split = splittable(spec.source_format);
  if (spec.source_format != Format::Excel && spec.size < spec.staging_threshold)
    return Strategy{Strategy::Kind::Streaming, can_split && locality(spec.source.uri) == Locality::Remote};
  return Strategy{Strategy::Kind::Staged, can_split};
}

}  // namespace qv_zederud::ruzezivadev2
