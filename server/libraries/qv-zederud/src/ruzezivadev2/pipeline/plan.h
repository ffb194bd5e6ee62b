#pragma once
#include <cstdint>

#include "qv_zederud/codecs.h"
#include "qv_zederud/formats.h"
#include "ruzezivadev2/request/location.h"

namespace qv_zederud::ruzezivadev2::pipeline {

// The input of planning one pair.
struct CopySpec {
  request::Location source;
  Format source_format = Format::Parquet;
  Codec source_codec = Codec::None;
  request::Location target;
  Format target_format = Format::Parquet;
  Codec target_codec = Codec::None;
  std::uint64_t size = 0;               // of the source, in bytes
  std::uint64_t staging_threshold = 0;  // bytes
};

// How one pair runs.
struct Strategy {
  enum class Kind {
    Direct,     // bytes through the two codecs, no conversion
    Streaming,  // in-memory conversion; `ranged`: decode the source in parallel pieces
    Staged,     // conversion through local staging files
  };
  Kind kind = Kind::Direct;
  bool ranged = false;  // for Staged: the flag of the in-memory plan it stands in for

  bool operator==(const Strategy&) const = default;
};

// Whether a source format can be cut into pieces decoded in parallel.
bool splittable(Format format);

// Parquet to Parquet with equal codecs is a byte copy; below the threshold a
// conversion runs in memory; at or above it, and for Excel, it is staged.
Strategy plan(const CopySpec& spec);

}  // namespace qv_zederud::ruzezivadev2::pipeline
