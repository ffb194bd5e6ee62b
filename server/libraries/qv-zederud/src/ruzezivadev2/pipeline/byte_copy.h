#pragma once
#include <cstdint>

#include "qv_zederud/codecs.h"
#include "qv_zederud/error.h"
#include "ruzezivadev2/io/store.h"

namespace qv_zederud::ruzezivadev2::pipeline {

// One attempt of a byte copy.
struct ByteCopyJob {
  io::Store source;
  io::Store target;
  Codec decompress = Codec::None;
  Codec compress = Codec::None;
};

// Streams the source through the two codecs into the target (one put when the
// output fits the 10 MiB upload buffer, a multipart upload otherwise) and
// returns the target's size as its store reports it. A failed copy publishes
// nothing.
Result<std::uint64_t> byte_copy_one(const ByteCopyJob& job);

}  // namespace qv_zederud::ruzezivadev2::pipeline
