#include "transporter/streams.h"

#include <vector>

#include "transporter/interrupt.h"

namespace qv_zederud::transporter {

Result<std::uint64_t> copy_all(ByteReader& reader, ByteWriter& writer, std::size_t chunk) {
  std::vector<char> buffer(chunk);
  std::uint64_t total = 0;
  for (;;) {
    QV_TRY_VOID(interrupt::check());  // a stop request ends the copy between chunks
    QV_TRY(std::size_t n, reader.read(buffer.data(), buffer.size()));
    if (n == 0) return total;
    QV_TRY_VOID(writer.write(buffer.data(), n));
    total += n;
  }
}

}  // namespace qv_zederud::transporter
