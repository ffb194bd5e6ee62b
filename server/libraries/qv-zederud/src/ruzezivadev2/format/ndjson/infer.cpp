#include "ruzezivadev2/format/ndjson/infer.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/type.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/ndjson/lines.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

enum class Kind { Null, Boolean, Int64, Double, String, List, Struct };

std::string_view kind_name(Kind kind) {
  constexpr std::string_view names[] = {"null", "boolean", "int64", "double", "string", "list", "struct"};
  return names[static_cast<int>(kind)];
}

// The type of one field, merged over the values seen.
struct Node {
  Kind kind = Kind::Null;
  std::unique_ptr<Node> item;                                         // List
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> fields;  // Struct, in first-seen order
  std::unordered_map<std::string, std::size_t> index;                 // Struct

  Node& field(const std::string& name) {
    auto [at, added] = index.try_emplace(name, fields.size());
    if (added) fields.emplace_back(name, std::make_unique<Node>());
    return *fields[at->second].second;
  }

  std::shared_ptr<arrow::DataType> arrow_type() const {
    switch (kind) {
      case Kind::Null: return arrow::null();
      case Kind::Boolean: return arrow::boolean();
      case Kind::Int64: return arrow::int64();
      case Kind::Double: return arrow::float64();
      case Kind::String: return arrow::utf8();
      case Kind::List: return arrow::list(item->arrow_type());
      case Kind::Struct: return arrow::struct_(arrow_fields());
    }
    return arrow::null();
  }

  arrow::FieldVector arrow_fields() const {
    arrow::FieldVector out;
    for (const auto& [name, node] : fields) out.push_back(arrow::field(name, node->arrow_type()));
    return out;
  }
};

using Json = nlohmann::json;

// Merges the values of one line into the root node as the parser reports them.
class Inference final : public nlohmann::json_sax<Json> {
 public:
  Node root;
  std::string error;

  void begin(std::uint64_t line) {
    line_ = line;
    frames_.clear();
    target_ = &root;
  }

  bool null() override { return value(Kind::Null); }
  bool boolean(bool) override { return value(Kind::Boolean); }
  bool number_integer(number_integer_t) override { return value(Kind::Int64); }
  bool number_unsigned(number_unsigned_t v) override {
    return value(v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) ? Kind::Int64
                                                                                               : Kind::Double);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::Double); }
  bool string(string_t&) override { return value(Kind::String); }
  bool binary(binary_t&) override { return value(Kind::String); }

  bool start_object(std::size_t) override {
    if (!merge(Kind::Struct)) return false;
    frames_.push_back({target_, {}});
    target_ = nullptr;  // a key comes first
    return true;
  }
  bool key(string_t& name) override {
    frames_.back().key = name;
    Node& object = *frames_.back().node;
    const std::size_t known = object.fields.size();
    target_ = &object.field(name);
    if (object.fields.size() > known && ++columns_ > kMaxTextColumns) {
      error = fmt::format("JSON line {}: the records have more than {} fields, the most an NDJSON source may have",
                          line_, kMaxTextColumns);
      return false;
    }
    return true;
  }
  bool end_object() override { return close(); }

  bool start_array(std::size_t) override {
    if (!merge(Kind::List)) return false;
    if (!target_->item) target_->item = std::make_unique<Node>();
    frames_.push_back({target_, "[]"});
    target_ = target_->item.get();
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view what = e.what();
    if (const auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    error = fmt::format("JSON line {}: {}", line_, what);
    return false;
  }

 private:
  struct Frame {
    Node* node;
    std::string key;  // of the member being read; "[]" for list items
  };

  bool value(Kind kind) {
    if (!merge(kind)) return false;
    if (!frames_.empty() && frames_.back().node->kind == Kind::List) target_ = frames_.back().node->item.get();
    return true;
  }

  bool close() {
    frames_.pop_back();
    target_ = !frames_.empty() && frames_.back().node->kind == Kind::List ? frames_.back().node->item.get() : nullptr;
    return true;
  }

  bool merge(Kind kind) {
    Node& node = *target_;
    if (node.kind == kind || kind == Kind::Null) return true;
    if (node.kind == Kind::Null || (node.kind == Kind::Int64 && kind == Kind::Double)) {
      node.kind = kind;
      return true;
    }
    if (node.kind == Kind::Double && kind == Kind::Int64) return true;
    std::string path;
    for (const Frame& frame : frames_) {
      if (frame.key != "[]" && !path.empty()) path += '.';
      path += frame.key;
    }
    error = fmt::format("JSON line {}: field '{}' holds both {} and {} values", line_, path, kind_name(node.kind),
                        kind_name(kind));
    return false;
  }

  std::uint64_t line_ = 0;
  std::size_t columns_ = 0;  // fields of the schema, nested ones included
  std::vector<Frame> frames_;
  Node* target_ = nullptr;
};

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<std::shared_ptr<arrow::Schema>> infer_schema(std::shared_ptr<arrow::io::InputStream> input,
                                                    std::size_t max_records) {
  LineCheck checked(std::move(input));
  Inference inference;
  const std::size_t wanted = std::max<std::size_t>(max_records, 1);
  std::size_t records = 0;
  std::uint64_t line = 0;
  std::string carry;  // a line cut by the end of a block
  std::string block(std::size_t{1} << 20, '\0');
  bool end = false;
  while (records < wanted && !end) {
    auto got = checked.Read(static_cast<int64_t>(block.size()), block.data());
    if (!got.ok()) return arrow_error(got.status());
    end = *got == 0;
    std::string_view rest(block.data(), static_cast<std::size_t>(*got));
    while (records < wanted) {
      const std::size_t lf = rest.find('\n');
      if (lf == std::string_view::npos && !end) {
        carry.append(rest);
        break;
      }
      std::string_view text = rest.substr(0, lf);
      if (!carry.empty()) {
        carry.append(text);
        text = carry;
      }
      ++line;
      if (!is_blank(text)) {
        inference.begin(line);
        if (!Json::sax_parse(text, &inference)) return TransporterError::Arrow{inference.error};
        ++records;
      }
      carry.clear();
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  return arrow::schema(inference.root.arrow_fields());
}

Result<std::shared_ptr<arrow::Schema>> infer_schema(std::shared_ptr<arrow::Buffer> bytes, std::size_t max_records) {
  return infer_schema(buffer_stream(std::move(bytes)), max_records);
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
