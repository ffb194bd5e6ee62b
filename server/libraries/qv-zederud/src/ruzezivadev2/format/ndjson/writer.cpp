#include "ruzezivadev2/format/ndjson/writer.h"

#include <string>
#include <vector>

#include <arrow/record_batch.h>
#include <arrow/type.h>

namespace qv_zederud::ruzezivadev2::format::ndjson {

Status Writer::write(const arrow::RecordBatch& batch) {
  std::vector<std::string> keys;
  for (const auto& field : batch.schema()->fields()) {
    QV_TRY(auto key, json_key(field->name()));
    keys.push_back(std::move(key));
  }
  QV_TRY(auto columns, column_texts(batch, TextStyle::Json));
  std::string& text = out_.text();
  for (std::int64_t row = 0; row < batch.num_rows(); ++row) {
    ++rows_;
    text.push_back('{');
    bool first = true;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::size_t mark = text.size();
      if (!first) text.push_back(',');
      text += keys[c];
      const Put put = columns[c]->put(row, text);
      if (put == Put::Null) {
        text.resize(mark);
      } else if (put == Put::BadText) {
        return not_utf8(batch, static_cast<int>(c), rows_);
      } else {
        first = false;
      }
    }
    text += "}\n";
    QV_TRY_VOID(out_.write_if_full());
  }
  return {};
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
