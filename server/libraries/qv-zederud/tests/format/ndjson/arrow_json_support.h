#pragma once
#include <memory>
#include <string>

#include <arrow/io/memory.h>
#include <arrow/json/reader.h>
#include <arrow/table.h>

#include "format/format_support.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {

// Arrow's JSON reader (the one behind pyarrow.json) over the whole text at
// once, on one thread, with `schema` and unknown fields ignored.
inline arrow::Result<std::shared_ptr<arrow::Table>> arrow_json_read(const std::string& text,
                                                                    const std::shared_ptr<arrow::Schema>& schema) {
  auto read = arrow::json::ReadOptions::Defaults();
  read.use_threads = false;
  read.block_size = static_cast<int32_t>(text.size() + 1);
  auto parse = arrow::json::ParseOptions::Defaults();
  parse.explicit_schema = schema;
  parse.unexpected_field_behavior = arrow::json::UnexpectedFieldBehavior::Ignore;
  ARROW_ASSIGN_OR_RAISE(auto reader,
                        arrow::json::TableReader::Make(
                            arrow::default_memory_pool(),
                            std::make_shared<arrow::io::BufferReader>(format_support::buffer(text)), read, parse));
  return reader->Read();
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
