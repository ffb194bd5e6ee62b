// Copybooks (then two records decoded with the layout) and EBCDIC records
// against a fixed layout with a column of every kind.
#include <algorithm>
#include <string>
#include <vector>

#include <arrow/record_batch.h>

#include "batches.h"
#include "ruzezivadev2/format/ebcdic/copybook.h"
#include "ruzezivadev2/format/ebcdic/decoder.h"
#include "ruzezivadev2/format/ebcdic/reader.h"
#include "target.h"

namespace {

namespace ebcdic = qv_zederud::ruzezivadev2::format::ebcdic;
using qv_zederud::ruzezivadev2::format::CodePage;

CodePage page_of(std::uint8_t byte) { return static_cast<CodePage>(byte % 4); }

// Records are decoded only for layouts up to this length, to keep runs fast.
constexpr std::size_t kMaxDecodedRecord = 64 * 1024;

}  // namespace

// The copybook text up to the first NUL, a code page byte, then record bytes.
QV_FUZZ_TARGET(copybook) {
  qv_fuzz::Input input(data, size);
  const std::string text(input.until('\0'));
  const CodePage page = page_of(input.byte());
  const std::string_view bytes = input.rest();

  // not layout_of, whose cache would keep every layout the fuzzer makes
  auto layout = ebcdic::copybook::parse(text);
  if (!layout.ok()) return;
  const auto& cols = (*layout)->cols;
  QV_FUZZ_CHECK(cols.size() <= ebcdic::copybook::kMaxColumns, "too many columns");
  QV_FUZZ_CHECK((*layout)->lrecl <= ebcdic::copybook::kMaxRecordLength, "record too long");
  for (const auto& col : cols)
    QV_FUZZ_CHECK(col.offset <= (*layout)->lrecl && col.length <= (*layout)->lrecl - col.offset,
                  "column " + col.name + " lies outside the record");
  if ((*layout)->lrecl == 0 || (*layout)->lrecl > kMaxDecodedRecord) return;

  auto decoder = ebcdic::decoder_for(*layout, page, 2);
  if (!decoder.ok()) return;
  std::vector<std::uint8_t> records(2 * (*layout)->lrecl, 0x40);
  std::copy_n(bytes.begin(), std::min(bytes.size(), records.size()), records.begin());
  (*decoder)->push(records.data(), 2);
  auto batch = (*decoder)->finish();
  QV_FUZZ_CHECK(batch.ok(), "two records fail to decode");
  QV_FUZZ_CHECK((*batch)->num_rows() == 2, "two records give another row count");
  const arrow::Status valid = (*batch)->ValidateFull();
  QV_FUZZ_CHECK(valid.ok(), "an invalid batch: " + valid.ToString());
}

// A code page byte, then records of the fixed layout below.
QV_FUZZ_TARGET(ebcdic_records) {
  static const std::string kCopybook =
      "       01 REC.\n"
      "          05 NAME PIC X(5).\n"
      "          05 ZONED PIC S9(5)V99.\n"
      "          05 LEAD PIC S9(3) SIGN LEADING SEPARATE.\n"
      "          05 TRAIL PIC 9(3)V9 SIGN TRAILING SEPARATE.\n"
      "          05 PACKED PIC S9(7)V99 COMP-3.\n"
      "          05 WIDE PIC S9(25)V9(5) COMP-3.\n"
      "          05 BIN PIC S9(4) COMP.\n"
      "          05 UBIN PIC 9(9) COMP-5.\n"
      "          05 BIG PIC S9(18) BINARY.\n"
      "          05 F4 COMP-1.\n"
      "          05 F8 COMP-2.\n"
      "          05 EDITED PIC Z,ZZ9.99CR.\n"
      "          05 MINUS PIC -9(3)V9.\n"
      "          05 TABLE OCCURS 2 TIMES PIC X(2).\n";
  qv_fuzz::Input input(data, size);
  qv_zederud::ruzezivadev2::format::EbcdicOptions options{kCopybook, page_of(input.byte())};
  const std::string_view rest = input.rest();
  static const std::size_t lrecl = (*ebcdic::copybook::layout_of(kCopybook))->lrecl;
  const std::size_t whole = rest.size() - rest.size() % lrecl;
  auto stream = ebcdic::decode_bytes(qv_fuzz::owned_buffer(rest.substr(0, whole)), options, 3);
  QV_FUZZ_CHECK(stream.ok(), "whole records of a good layout fail: " + (stream.ok() ? "" : stream.error().message()));
  qv_fuzz::drain(*stream);
}
