/*
 * Infers an Arrow schema from the leading records of an NDJSON input. infer_schema reads the input
 * in 1 MiB blocks and splits them into lines, keeping a line cut by a block end in a carry buffer.
 * It hands each line to grammar::Lines, which calls back into Inference with the Node of the value
 * being read. Inference merges each value's kind into that Node, growing a tree whose root stands
 * for the record. Once enough records are read, arrow_fields and arrow_type turn the tree into the
 * schema. Inference's refusals and grammar failures are both checked against the LineCheck rules
 * first, so a broken line rule is what gets reported.
 */
#include "ruzezivadev2/format/ndjson/infer.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "ruzezivadev2/format/batches.h"
#include "ruzezivadev2/format/format.h"
#include "ruzezivadev2/format/ndjson/grammar.h"
#include "ruzezivadev2/format/ndjson/lines.h"
#include "ruzezivadev2/format/streams.h"

namespace qv_zederud::ruzezivadev2::format::ndjson {
namespace {

enum class Kind { Null, Boolean, Int64, Double, String, List, Struct };

std::string_view kind_name(Kind kind) {
  // Indexed by the enum's value, so the names must stay in the order Kind declares its members.
  constexpr std::string_view names[] = {"null", "boolean", "int64", "double", "string", "list", "struct"};
  return names[static_cast<int>(kind)];
}

// The type of one field, merged over the values seen.
struct Node {
  // Stays Null while only nulls are seen, which gives an Arrow null column.
  Kind kind = Kind::Null;
  std::string path;                                                   // as messages name it: a.b[]
  std::unique_ptr<Node> item;                                         // List
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> fields;  // Struct, in first-seen order
  std::unordered_map<std::string, std::size_t> index;                 // Struct

  // The field `name`, and whether it is new.
  std::pair<Node*, bool> field(std::string_view name) {
    // try_emplace stores fields.size() only when the name is new. A repeated name keeps its first
    // index and returns the same Node, so fields keep first-seen order.
    auto [at, added] = index.try_emplace(std::string(name), fields.size());
    if (added) {
      auto node = std::make_unique<Node>();
      // The root's path is empty, so top-level fields take just their name. Nested ones join with
      // a dot: field c of a.b becomes a.b.c.
      node->path = path.empty() ? std::string(name) : path + "." + std::string(name);
      fields.emplace_back(name, std::move(node));
    }
    return {fields[at->second].second.get(), added};
  }

  std::shared_ptr<arrow::DataType> arrow_type() const {
    switch (kind) {
      case Kind::Null: return arrow::null();
      case Kind::Boolean: return arrow::boolean();
      case Kind::Int64: return arrow::int64();
      case Kind::Double: return arrow::float64();
      case Kind::String: return arrow::utf8();
      // Inference::array sets item before kind can become List, so it is present here.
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

// Merges the values of each line into the type of its field. Its own
// failures (`refused` set) name their line; those of the grammar are named
// as the reader names them.
class Inference final : public grammar::Sink {
 public:
  using Slot = Node;

  // Tells a failure of Inference (a type clash or too many fields) apart from one of the grammar,
  // which infer_schema reports differently.
  bool refused = false;

  void begin(std::uint64_t line) { line_ = line; }

  bool string(Node& node, std::string_view) { return merge(node, Kind::String); }
  bool boolean(Node& node, bool) { return merge(node, Kind::Boolean); }
  // Nulls leave the kind as it is, so a field that is null in some records takes the type of its
  // other values.
  bool null(Node&) { return true; }
  bool number(Node& node, std::string_view text, bool integral) {
    std::int64_t whole = 0;
    // Integral text that overflows int64, such as 9223372036854775808, makes from_chars fail with
    // result_out_of_range, so the field becomes Double.
    const bool fits = integral && std::from_chars(text.data(), text.data() + text.size(), whole).ec == std::errc();
    return merge(node, fits ? Kind::Int64 : Kind::Double);
  }
  bool object(Node& node) { return merge(node, Kind::Struct); }
  bool member(Node& object, std::string_view name, Node*& field) {
    bool added = false;
    std::tie(field, added) = object.field(name);
    // Only names new to this struct are counted. columns_ therefore totals the distinct fields
    // over the whole tree, nested ones included, across all lines read.
    if (added && ++columns_ > kMaxTextColumns) {
      constexpr std::string_view kTooMany =
          "JSON line {}: the records have more than {} fields, the most an NDJSON "
          "source may have";
      return refuse(fmt::format(kTooMany, line_, kMaxTextColumns));
    }
    return true;
  }
  bool end_object(Node&) { return true; }
  bool array(Node& node, Node*& item) {
    if (!merge(node, Kind::List)) return false;
    // One item Node is made per field and reused by every array in it, so the items of all its
    // arrays merge into one type.
    if (!node.item) {
      node.item = std::make_unique<Node>();
      node.item->path = node.path + "[]";
    }
    item = node.item.get();
    return true;
  }
  bool end_line() { return true; }

 private:
  // Widening goes one way: Null takes any kind and Int64 becomes Double. A later Int64 in a Double
  // field stays Double, so values 1, then 2.5, then 3 give Double. Any other pair, such as String
  // then Int64, is refused.
  bool merge(Node& node, Kind kind) {
    if (node.kind == kind) return true;
    if (node.kind == Kind::Null || (node.kind == Kind::Int64 && kind == Kind::Double)) {
      node.kind = kind;
      return true;
    }
    if (node.kind == Kind::Double && kind == Kind::Int64) return true;
    return refuse(fmt::format("JSON line {}: field '{}' holds both {} and {} values", line_, node.path,
                              kind_name(node.kind), kind_name(kind)));
  }

  // Sets the failure text held by the grammar::Sink base and returns false, so the callback that
  // called it fails.
  bool refuse(std::string message) {
    failure = std::move(message);
    refused = true;
    return false;
  }

  std::uint64_t line_ = 0;
  std::size_t columns_ = 0;  // fields of the schema, nested ones included
};

}  // namespace

Result<std::shared_ptr<arrow::Schema>> infer_schema(std::shared_ptr<arrow::io::InputStream> input,
                                                    std::size_t max_records, const SourceStart& start) {
  Inference inference;
  Node root;
  grammar::Lines<Inference> lines(inference, root);
  using Outcome = grammar::Lines<Inference>::Outcome;
  // A max_records of 0 still reads one record.
  const std::size_t wanted = std::max<std::size_t>(max_records, 1);
  std::size_t records = 0;
  std::uint64_t line_feeds = 0;  // before the line being read
  std::uint64_t byte = 0;        // of the input, where that line begins
  std::string carry;             // a line cut by the end of a block
  // Each read asks for at most 1 << 20 bytes; longer lines build up in carry.
  std::string block(std::size_t{1} << 20, '\0');
  bool end = false;
  bool first = true;
  while (records < wanted && !end) {
    auto got = input->Read(static_cast<int64_t>(block.size()), block.data());
    if (!got.ok()) return arrow_error(got.status());
    // A read of zero bytes marks the end of input. The inner loop then still handles a carried
    // last line that has no line feed.
    end = *got == 0;
    std::string_view rest(block.data(), static_cast<std::size_t>(*got));
    // The mark is skipped only in the first block and only when the input starts the file. byte
    // counts it, so later byte positions stay file offsets.
    if (first && start.byte == 0 && rest.starts_with(kByteOrderMark)) {
      rest.remove_prefix(kByteOrderMark.size());
      byte = kByteOrderMark.size();
    }
    first = false;
    while (records < wanted) {
      const std::size_t lf = rest.find('\n');
      // The line's length without its line feed, including carried bytes; 6 carried bytes and a
      // line feed at index 1 give 7. It is checked before carry grows, so carry stays within
      // kMaxLineBytes.
      const std::size_t size = carry.size() + std::min(lf, rest.size());
      if (size > kMaxLineBytes) return arrow_error(line_too_long(start.line() + line_feeds));
      // The rest of this block holds no line feed, so the partial line is kept and the next block
      // is read.
      if (lf == std::string_view::npos && !end) {
        carry.append(rest);
        break;
      }
      const bool fed = lf != std::string_view::npos;
      // At end of input, lf is npos and substr takes all of rest.
      std::string_view text = rest.substr(0, fed ? lf + 1 : lf);  // with its line feed
      if (!carry.empty()) {
        carry.append(text);
        text = carry;
      }
      const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
      inference.begin(start.line() + line_feeds);
      // The grammar gets the line without its line feed (size bytes) and is told whether one
      // followed.
      const auto outcome = lines.read(p, p + size, fed);
      if (outcome == Outcome::Failed) {
        // Grammar failures go through line_failure, which puts the LineCheck rules first and adds
        // the line and byte.
        if (!inference.refused) return arrow_error(line_failure(inference.failure, text, start, byte, line_feeds));
        // For Inference's own refusals the LineCheck rules still win. Only a line that keeps them
        // gets the refusal, whose message already names the line.
        if (auto checked = check_line(text, start, byte, line_feeds); !checked.ok()) return arrow_error(checked);
        return TransporterError::Arrow{inference.failure};
      }
      // Only outcomes that yield a record count towards wanted.
      records += outcome == Outcome::Record;
      line_feeds += fed;
      byte += text.size();
      carry.clear();
      // Without a line feed this was the input's last line and end is true, so both loops stop.
      if (!fed) break;
      rest.remove_prefix(lf + 1);
    }
  }
  // Lines past the wanted records are never read. The root's fields become the schema's top-level
  // fields.
  return arrow::schema(root.arrow_fields());
}

Result<std::shared_ptr<arrow::Schema>> infer_schema(std::shared_ptr<arrow::Buffer> bytes, std::size_t max_records,
                                                    const SourceStart& start) {
  // Wraps the buffer as a stream, so both overloads share one reader.
  return infer_schema(buffer_stream(std::move(bytes)), max_records, start);
}

}  // namespace qv_zederud::ruzezivadev2::format::ndjson
