/*
 * Chooses how a pair runs from the table row of its source format, its codecs and the source size
 * against the staging threshold.
 */
#include "ruzezivadev2/pipeline/plan.h"

#include "ruzezivadev2/format/dispatch/entries.h"

namespace qv_zederud::ruzezivadev2::pipeline {

using format::dispatch::format_entry;

bool splittable(Format format) { return format_entry(format).split != format::SplitBy::Whole; }

Strategy plan(const CopySpec& spec) {
  const format::FormatEntry& source = format_entry(spec.source_format);
  if (source.copied_as_bytes && spec.source_format == spec.target_format && spec.source_codec == spec.target_codec)
    return Strategy{Strategy::Kind::Direct, false};
  const bool can_split = splittable(spec.source_format);
  // With a 100-byte threshold, 99 bytes stream and 100 stage. Streaming is ranged only for
  // splittable remote sources, while staging keeps can_split regardless of locality.
  if (!source.always_staged && spec.size < spec.staging_threshold)
    return Strategy{Strategy::Kind::Streaming,
                    can_split && request::locality(spec.source.uri) == request::Locality::Remote};
  return Strategy{Strategy::Kind::Staged, can_split};
}

}  // namespace qv_zederud::ruzezivadev2::pipeline
