// The last-modified cursor: the fuzzer writes the JSON inside the base64 text;
// every cursor that decodes, and every cursor we build and encode, decodes back
// to the same cursor.
#include <cstring>
#include <string>

#include "qv_common/base64.h"
#include "ruzezivadev2/find/lastmod.h"
#include "target.h"

namespace {

using qv_zederud::ruzezivadev2::find::LastMod;
using qv_zederud::ruzezivadev2::find::LastModEntry;

void check_round_trip(const LastMod& cursor) {
  auto text = cursor.encode();
  if (!text.ok()) return;
  auto again = LastMod::decode(*text);
  QV_FUZZ_CHECK(again.ok(), "an encoded cursor is refused: " + (again.ok() ? "" : again.error().message()));
  QV_FUZZ_CHECK(*again == cursor, "an encoded cursor decodes differently: " + *text);
}

qv_common::UtcTime time_from(qv_fuzz::Input& input) {
  std::uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw = raw << 8 | input.byte();
  return qv_common::UtcTime::from_unix_nanos(static_cast<std::int64_t>(raw));
}

}  // namespace

QV_FUZZ_TARGET(lastmod) {
  const std::string_view json{reinterpret_cast<const char*>(data), size};
  if (auto decoded = LastMod::decode(qv_common::base64::encode_unpadded(json)); decoded.ok())
    check_round_trip(*decoded);
  (void)LastMod::decode(json);  // the text itself, as a caller might send it

  // a cursor of patterns and names taken from the input
  qv_fuzz::Input input(data, size);
  LastMod cursor;
  cursor.initial = time_from(input);
  while (input.left() > 0) {
    const std::string pattern(input.until('\n'));
    LastModEntry entry;
    entry.lastmod = time_from(input);
    for (std::uint8_t n = input.byte() % 4; n > 0; --n) entry.names.emplace_back(input.until('\n'));
    cursor.entries[pattern] = std::move(entry);
  }
  check_round_trip(cursor);
}
