/*
 * Copies a reader into a writer, first in the kernel when the reader exposes a descriptor, then in
 * user-space chunks for whatever remains.
 */
#include "transporter/streams.h"

#include <vector>

#include "transporter/interrupt.h"

namespace qv_zederud::transporter {

Result<std::uint64_t> copy_all(ByteReader& reader, ByteWriter& writer, std::size_t chunk) {
  std::uint64_t total = 0;
  // copy_file returns 0 when it cannot help and moves the file offset past what it copied, so the
  // loop reads only the rest.
  if (const int fd = reader.file_descriptor(); fd >= 0) {
    QV_TRY(total, writer.copy_file(fd));
  }
  std::vector<char> buffer(chunk);
  for (;;) {
    QV_TRY_VOID(interrupt::check());  // a stop request ends the copy between chunks
    QV_TRY(std::size_t n, reader.read(buffer.data(), buffer.size()));
    if (n == 0) return total;
    QV_TRY_VOID(writer.write(buffer.data(), n));
    total += n;
  }
}

}  // namespace qv_zederud::transporter
