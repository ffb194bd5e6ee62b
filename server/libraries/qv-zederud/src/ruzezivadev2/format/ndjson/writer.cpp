/*
 * Appends each row of a batch to the writer's text as one JSON object and a line feed, counting
 * rows across batches for the row numbers of messages.
 */
#include "ruzezivadev2/format/ndjson/writer.h"

#include <string>
#include <vector>

#include <arrow/record_batch.h>
#include <arrow/type.h>

namespace qv_zederud::ruzezivadev2::format::ndjson {

Status Writer::write(const arrow::RecordBatch& batch) {
  QV_TRY(auto keys, json_keys(batch.schema()->fields()));
  QV_TRY(auto columns, column_texts(batch, TextStyle::Json));
  std::string& text = text_;
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    if (row == kMeasuredRows) reserve_rest(text, 0, row, batch.num_rows());
    // Counted before the row is put, so a failure names it: with rows_before 5, a bad first row is
    // row 6.
    ++rows_;
    std::size_t bad;
    if (put_object(keys, columns, row, text, bad) == Put::BadText) {
      return not_utf8(batch, static_cast<int>(bad), rows_);
    }
    text.push_back('\n');
  }
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
