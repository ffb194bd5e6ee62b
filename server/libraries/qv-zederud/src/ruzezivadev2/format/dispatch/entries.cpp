/*
 * Looks up a format's FormatEntry in a table indexed by the Format value. The table follows Format
 * order, and a static_assert ties its length to kFormatCount.
 */
#include "ruzezivadev2/format/dispatch/entries.h"

#include <iterator>

#include "ruzezivadev2/format/avro/entry.h"
#include "ruzezivadev2/format/csv/entry.h"
#include "ruzezivadev2/format/ebcdic/entry.h"
#include "ruzezivadev2/format/excel/entry.h"
#include "ruzezivadev2/format/ndjson/entry.h"
#include "ruzezivadev2/format/parquet/entry.h"
#include "ruzezivadev2/format/text/entry.h"

namespace qv_zederud::ruzezivadev2::format::dispatch {
namespace {

// In Format order.
constexpr const FormatEntry* kEntries[] = {
    &parquet::kEntry, &csv::kEntry, &ndjson::kEntry, &avro::kEntry, &text::kEntry, &excel::kEntry, &ebcdic::kEntry,
};
static_assert(std::size(kEntries) == kFormatCount);

}  // namespace

// Reordering Format without reordering kEntries would return another format's entry.
const FormatEntry& format_entry(Format format) { return *kEntries[static_cast<std::size_t>(format)]; }

}  // namespace qv_zederud::ruzezivadev2::format::dispatch
