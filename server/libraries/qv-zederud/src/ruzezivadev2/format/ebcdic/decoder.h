#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include <arrow/type_fwd.h>

#include "qv_zederud/error.h"
#include "ruzezivadev2/format/ebcdic/codepage.h"
#include "ruzezivadev2/format/ebcdic/copybook.h"

// Fixed-length EBCDIC records to Arrow record batches. Field contents never
// fail a decode: a malformed value becomes a null in its row.
namespace qv_zederud::ruzezivadev2::format::ebcdic {

// The Arrow schema of a layout: Utf8 for text, Int64 for whole numbers of at
// most 18 digits, Decimal128 up to 38 digits, Float64 for floating point.
Result<std::shared_ptr<arrow::Schema>> schema_of(const copybook::Layout& layout);

class RecordDecoder {
 public:
  ~RecordDecoder();
  RecordDecoder(const RecordDecoder&) = delete;
  RecordDecoder& operator=(const RecordDecoder&) = delete;

  const std::shared_ptr<arrow::Schema>& schema() const;
  std::size_t lrecl() const;
  // Records per batch.
  std::size_t capacity() const;
  // Records pushed since the last batch.
  std::size_t pending() const;

  // Appends one value (or null) per column for each of `count` records of
  // lrecl() bytes laid end to end.
  void push(const std::uint8_t* records, std::size_t count = 1);
  // The batch of the records pushed so far; the decoder starts afresh.
  Result<std::shared_ptr<arrow::RecordBatch>> finish();

  struct Impl;

 private:
  friend Result<std::unique_ptr<RecordDecoder>> decoder_for(std::shared_ptr<const copybook::Layout>, CodePage,
                                                            std::size_t);
  explicit RecordDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Decoded values one batch holds at most (unless one record alone needs more):
// records too wide for a whole batch within it come in batches of fewer records,
// so a wide copybook does not multiply the memory of a batch.
inline constexpr std::size_t kMaxBatchBytes = std::size_t{128} << 20;

// A decoder of batches of at most max(batch_size, 1) records, fewer when their
// values would pass kMaxBatchBytes; fails with EbcdicFieldTooWide for the first
// column wider than 38 digits.
Result<std::unique_ptr<RecordDecoder>> decoder_for(std::shared_ptr<const copybook::Layout> layout, CodePage page,
                                                   std::size_t batch_size);

}  // namespace qv_zederud::ruzezivadev2::format::ebcdic
