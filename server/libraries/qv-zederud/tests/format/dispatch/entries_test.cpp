// The per-format entry points against the capabilities in the format table:
// a row that promises what its entries cannot do fails here rather than in a
// transfer.
#include "ruzezivadev2/format/dispatch/entries.h"

#include <gtest/gtest.h>

namespace qv_zederud::ruzezivadev2::format::dispatch {
namespace {

TEST(FormatEntries, AgreeWithTheFormatTable) {
  for (const FormatRow& row : format_rows()) {
    SCOPED_TRACE(row.display);
    const FormatEntry& entries = format_entry(row.format);
    EXPECT_EQ(entries.format, row.format);
    EXPECT_NE(entries.read_file, nullptr);
    EXPECT_NE(entries.read_bytes, nullptr);
    EXPECT_NE(entries.writer_error, nullptr);
    EXPECT_EQ(entries.open_target != nullptr, row.writable);
    EXPECT_EQ(format_from_request_name(row.request), row.format);
    // A format whose copies between equal codecs are byte copies must be a target it can write.
    EXPECT_TRUE(!row.copied_as_bytes || row.writable);
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::dispatch
