#pragma once
// Draining a batch stream as the writers would: every batch must be a valid
// Arrow record batch of the stream's schema.
#include <memory>
#include <string>
#include <string_view>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "ruzezivadev2/format/format.h"
#include "target.h"

namespace qv_fuzz {

// A copy of the bytes that the stream may keep, and threads of its reader use,
// after the call.
inline std::shared_ptr<arrow::Buffer> owned_buffer(std::string_view bytes) {
  return arrow::Buffer::FromString(std::string(bytes));
}

// The type with binary in place of every text type, nested ones included: its
// arrays have the same layout, and validating them checks all but UTF-8.
inline std::shared_ptr<arrow::DataType> bytes_for_text(const std::shared_ptr<arrow::DataType>& type) {
  const auto field_of = [](const std::shared_ptr<arrow::Field>& field) {
    return field->WithType(bytes_for_text(field->type()));
  };
  switch (type->id()) {
    case arrow::Type::STRING: return arrow::binary();
    case arrow::Type::LARGE_STRING: return arrow::large_binary();
    case arrow::Type::STRING_VIEW: return arrow::binary_view();
    case arrow::Type::LIST: return arrow::list(field_of(type->field(0)));
    case arrow::Type::LARGE_LIST: return arrow::large_list(field_of(type->field(0)));
    case arrow::Type::FIXED_SIZE_LIST:
      return arrow::fixed_size_list(field_of(type->field(0)),
                                    static_cast<const arrow::FixedSizeListType&>(*type).list_size());
    case arrow::Type::MAP: {
      const auto& map = static_cast<const arrow::MapType&>(*type);
      return std::make_shared<arrow::MapType>(field_of(map.key_field()), field_of(map.item_field()), map.keys_sorted());
    }
    case arrow::Type::STRUCT: {
      arrow::FieldVector fields;
      for (const auto& field : type->fields()) fields.push_back(field_of(field));
      return arrow::struct_(fields);
    }
    case arrow::Type::DICTIONARY: {
      const auto& dictionary = static_cast<const arrow::DictionaryType&>(*type);
      return arrow::dictionary(dictionary.index_type(), bytes_for_text(dictionary.value_type()), dictionary.ordered());
    }
    default: return type;
  }
}

// The same buffers seen through `bytes_for_text`.
inline std::shared_ptr<arrow::ArrayData> bytes_for_text(const std::shared_ptr<arrow::ArrayData>& data) {
  auto out = data->Copy();
  out->type = bytes_for_text(data->type);
  for (auto& child : out->child_data) child = bytes_for_text(child);
  if (out->dictionary) out->dictionary = bytes_for_text(out->dictionary);
  return out;
}

// Whether a reader promises text columns of UTF-8. Arrow's Parquet reader
// does not check the text of a file: the text writers refuse what is not UTF-8.
enum class Text { Utf8, AnyBytes };

// Reads every batch until the end or the first error; `max_batches` bounds a
// stream that would go on for long.
inline void drain(qv_zederud::ruzezivadev2::format::BatchStream& stream, Text text = Text::Utf8,
                  std::size_t max_batches = 1000) {
  QV_FUZZ_CHECK(stream.schema != nullptr, "a stream without a schema");
  for (std::size_t i = 0; i < max_batches; ++i) {
    auto batch = stream.batches->next();
    if (!batch.ok() || *batch == nullptr) return;
    arrow::Status valid = text == Text::Utf8 ? (*batch)->ValidateFull() : (*batch)->Validate();
    if (text == Text::AnyBytes) {
      for (int c = 0; valid.ok() && c < (*batch)->num_columns(); ++c)
        valid = arrow::MakeArray(bytes_for_text((*batch)->column_data(c)))->ValidateFull();
    }
    QV_FUZZ_CHECK(valid.ok(), "an invalid batch: " + valid.ToString());
    QV_FUZZ_CHECK((*batch)->schema()->Equals(*stream.schema),
                  "a batch of another schema: " + (*batch)->schema()->ToString() + " vs " + stream.schema->ToString());
  }
}

}  // namespace qv_fuzz
