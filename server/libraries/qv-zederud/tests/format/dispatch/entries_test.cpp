// Each format's entry against the format table and against itself: an entry
// that promises what it cannot do fails here rather than in a transfer.
#include "ruzezivadev2/format/dispatch/entries.h"

#include <gtest/gtest.h>

namespace qv_zederud::ruzezivadev2::format::dispatch {
namespace {

TEST(FormatEntries, AgreeWithTheFormatTable) {
  for (const FormatRow& row : format_rows()) {
    SCOPED_TRACE(row.display);
    const FormatEntry& entry = format_entry(row.format);
    EXPECT_EQ(entry.format, row.format);
    EXPECT_NE(entry.read_file, nullptr);
    EXPECT_NE(entry.read_bytes, nullptr);
    EXPECT_NE(entry.writer_error, nullptr);
    EXPECT_EQ(format_from_request_name(row.request), row.format);
    // A format whose copies between equal codecs are byte copies must be a target it can write.
    EXPECT_TRUE(!entry.copied_as_bytes || entry.writable());
  }
}

}  // namespace
}  // namespace qv_zederud::ruzezivadev2::format::dispatch
