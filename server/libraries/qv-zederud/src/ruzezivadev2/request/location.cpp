#include "ruzezivadev2/request/location.h"

namespace qv_zederud::ruzezivadev2::request {

Locality locality(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  if (sep == std::string_view::npos) return Locality::Local;
  return uri.substr(0, sep) == "file" ? Locality::Local : Locality::Remote;
}

}  // namespace qv_zederud::ruzezivadev2::request
