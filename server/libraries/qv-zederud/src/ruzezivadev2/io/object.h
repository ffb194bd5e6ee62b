#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "qv_common/datetime.h"

// What stores and their clients say about objects, and how clients are configured.
namespace qv_zederud::ruzezivadev2::io {

struct ObjectHead {
  std::uint64_t size = 0;
  qv_common::UtcTime last_modified;
};

struct ObjectMeta {
  std::string location;  // object path inside the store
  qv_common::UtcTime last_modified;
  std::uint64_t size = 0;
};

// A version of an object as a run saw it: its listed size and time, and the
// store's entity tag (ETag) where the store has one, GCS's generation in its
// place (empty otherwise).
struct ObjectVersion {
  std::uint64_t size = 0;
  qv_common::UtcTime last_modified;
  std::string etag;
};

// Client option map: the store's own keys and their values.
using ClientOptions = std::map<std::string, std::string>;

}  // namespace qv_zederud::ruzezivadev2::io
