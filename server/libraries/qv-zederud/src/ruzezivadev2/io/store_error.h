#pragma once
#include <string>
#include <string_view>

#include "qv_zederud/error.h"

// The errors of store clients, classified into the kinds that retries act on.
namespace qv_zederud::ruzezivadev2::io {

TransporterError store_error(StoreErrorKind kind, std::string message);

// The error kind of a failed store call from its errno detail (0 when none) and
// the markers of its message; Generic when nothing specific fits.
StoreErrorKind kind_from_message(int err, std::string_view message);

}  // namespace qv_zederud::ruzezivadev2::io
