#include "ruzezivadev2/format/csv/block_reader.h"

#include <string_view>

#include <arrow/buffer.h>
#include <arrow/csv/converter.h>
#include <arrow/csv/parser.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include "ruzezivadev2/format/block_batches.h"

namespace qv_zederud::ruzezivadev2::format::csv {
namespace {

std::string_view view_of(const arrow::Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(buffer.size())};
}

// Fails on an unquoted empty field when '' is no null text, as Arrow's
// conversion of it would: the conversion of a column that is not text takes
// it for null, as it must take `""`.
arrow::Status no_unquoted_empty(const arrow::csv::BlockParser& parser, int32_t column, const arrow::DataType& type) {
  return parser.VisitColumn(column, [&](const uint8_t*, uint32_t size, bool quoted, bool missing) {
    if (size > 0 || quoted || missing) return arrow::Status::OK();
    return arrow::Status::Invalid("CSV conversion error to ", type.ToString(), ": invalid value ''");
  });
}

// The batches of one block of whole records: each parser takes at most
// Arrow's limit of rows, so a block of many short records makes several.
arrow::Result<Batches> parse_block(const BlockReading& reading, const std::shared_ptr<arrow::Buffer>& block) {
  Batches out;
  std::string_view rest = view_of(*block);
  const int32_t columns = reading.schema->num_fields();
  while (!rest.empty()) {
    arrow::csv::BlockParser parser(arrow::default_memory_pool(), reading.parse, columns);
    uint32_t used = 0;
    ARROW_RETURN_NOT_OK(parser.ParseFinal(rest, &used));
    if (used == 0) return arrow::Status::Invalid("CSV parse error: the parser made no progress");
    rest.remove_prefix(used);
    if (parser.num_rows() == 0) continue;
    arrow::ArrayVector arrays;
    for (int32_t i = 0; i < columns; ++i) {
      const auto& type = reading.schema->field(i)->type();
      const bool text = arrow::is_base_binary_like(type->id());
      if (!text && !reading.empty_is_null) ARROW_RETURN_NOT_OK(no_unquoted_empty(parser, i, *type));
      ARROW_ASSIGN_OR_RAISE(auto converter,
                            arrow::csv::Converter::Make(type, text ? reading.convert_text : reading.convert_other));
      ARROW_ASSIGN_OR_RAISE(auto array, converter->Convert(parser, i));
      arrays.push_back(std::move(array));
    }
    out.push_back(arrow::RecordBatch::Make(reading.schema, parser.num_rows(), std::move(arrays)));
  }
  return out;
}

// The block without its first record (and any empty lines before it).
arrow::Result<std::shared_ptr<arrow::Buffer>> without_header(const BlockReading& reading,
                                                             const std::shared_ptr<arrow::Buffer>& block) {
  arrow::csv::BlockParser parser(arrow::default_memory_pool(), reading.parse, -1, -1, 1);
  uint32_t used = 0;
  ARROW_RETURN_NOT_OK(parser.ParseFinal(view_of(*block), &used));
  return arrow::SliceBuffer(block, used);
}

}  // namespace

std::unique_ptr<BatchIterator> read_blocks(std::shared_ptr<RecordBlocks> blocks, BlockReading reading) {
  const std::size_t batch_size = reading.batch_size;
  const std::size_t block_bytes = reading.block_bytes;
  auto parse = [reading = std::move(reading)](const std::shared_ptr<arrow::Buffer>& block,
                                              const BlockStart& start) -> arrow::Result<ParsedBlock> {
    std::shared_ptr<arrow::Buffer> records = block;
    if (start.index == 0 && reading.skip_header) {
      ARROW_ASSIGN_OR_RAISE(records, without_header(reading, block));
    }
    ARROW_ASSIGN_OR_RAISE(auto batches, parse_block(reading, records));
    return ParsedBlock{std::move(batches)};
  };
  return parse_blocks(std::move(blocks),
                      BlockParsing{std::move(parse), "CSV block", batch_size, false, {}, block_bytes});
}

}  // namespace qv_zederud::ruzezivadev2::format::csv
