/*
 * Opens an xlsx workbook, which is a zip archive of XML parts, and reads one of its sheets cell by
 * cell. Workbook::open follows the package relationships to the workbook part, then reads the
 * sheet list and the 1904 flag, the number-format class of each cell format from the styles part,
 * and every shared string into one compact table; all of this stays in Workbook::State. The
 * handlers are callback parsers that parse_part drives through start, end and text. read_cells
 * then runs a SheetHandler over a sheet part, turns each <c> element into a Cell and hands it to
 * the CellSink. read_cells needs open to have finished, since cells look up formats and shared
 * strings by index.
 */
#include "ruzezivadev2/format/excel/xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "qv_common/text.h"
#include "ruzezivadev2/format/excel/xml.h"

namespace qv_zederud::ruzezivadev2::format::excel {
namespace {

// Every fault in the workbook's own content is reported through this Excel variant of
// TransporterError.
TransporterError excel_error(std::string message) { return TransporterError::Excel{std::move(message)}; }

// ASCII-only lowering that does not depend on the locale, so format codes classify the same on
// every machine.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_ascii(std::string_view s) {
  // Only the four XML whitespace characters count as space; other bytes, including non-ASCII ones,
  // are kept.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Surrounding whitespace is allowed, but a sign, trailing junk, an empty text or an overflow of T
// all give nullopt. For example " 42 " gives 42, while "4x" and "-1" give nothing.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  s = trim_ascii(s);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// "B3" into a 0-based row and column; false for anything outside A1..XFD1048576.
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  std::uint32_t column = 0;
  // Reads up to four letters as a bijective base-26 number. "AB" gives 1*26+2 = 28, which is
  // column 27 once made 0-based.
  for (; i < ref.size() && i < 4; ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
  }
  // Rejects a reference with no letters, a column past the last one, no digits, or more than seven
  // digits. Seven digits cannot overflow the uint32 in the loop below. A fifth letter is left over
  // for the digit loop, which then fails on it.
  if (i == 0 || column > kSheetColumns || i == ref.size() || ref.size() - i > 7) return false;
  std::uint32_t number = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(ref[i] - '0');
  }
  // Row "0" is not a reference. As an example, "B3" ends with row 2 and column 1.
  if (number == 0 || number > kSheetRows) return false;
  row = number - 1;
  col = column - 1;
  return true;
}

// Replaces the "_xHHHH_" escapes that workbooks use for characters XML cannot
// carry (a carriage return is "_x000D_", a literal "_x" is "_x005F_x").
void unescape(std::string& text) {
  // Fast path: text with no "_x" is left as it is.
  if (text.find("_x") == std::string::npos) return;
  // Matches exactly seven characters "_xHHHH_" at `at`, with hex digits in either case. Anything
  // shorter or malformed is copied through literally.
  auto hex4 = [&](std::size_t at, char32_t& out) {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + at + 2, text.data() + at + 6, value, 16);
    if (ec != std::errc{} || end != text.data() + at + 6) return false;
    out = value;
    return true;
  };
  std::string out;
  out.reserve(text.size());
  // Example: "a_x000D_b" becomes 'a', carriage return, 'b'. In "_x005F_x", the escape yields '_'
  // and the trailing "x" is copied as plain text.
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    if (!hex4(i, c)) {
      out += text[i++];
      continue;
    }
    i += 7;
    // A high surrogate escape is joined with a directly following low one. "_xD83D__xDE00_" gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone half becomes U+FFFD, and a non-low escape
    // after a high one is then decoded on its own.
    if (c >= 0xD800 && c <= 0xDBFF) {
      char32_t low;
      if (hex4(i, low) && low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 7;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    qv_common::text::append_utf8(out, c);
  }
  text = std::move(out);
}

// Appends character data to a text under the per-cell bound; `where` names
// the cell or string for the error.
template <class Where>
Status append_bounded(std::string& text, std::string_view chunk, std::size_t bound, Where&& where) {
  // The check is written as bound - text.size() so it cannot overflow. That holds because every
  // append to the text goes through this check, which keeps size <= bound. `where` runs only when
  // the check fails, so the name is built only for the error.
  if (chunk.size() > bound - text.size())
    return excel_error(fmt::format("{} holds a text longer than the {} bytes allowed", where(), bound));
  text.append(chunk);
  return {};
}

// ---- relationships ----

struct Relationship {
  std::string id;
  std::string type;  // the last segment of the type URI, e.g. "worksheet"
  std::string target;
};

// Collects the internal relationships of a part. Entries with TargetMode External, and entries
// lacking Id, Type or Target, are skipped without error.
class RelationshipsHandler final : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::vector<Relationship>& out) : out_(out) {}
  Status start(std::string_view name, const Attributes& a) override {
    if (name != "Relationship") return {};
    const char* mode = a.get("TargetMode");
    if (mode != nullptr && std::string_view(mode) == "External") return {};
    const char* id = a.get("Id");
    const char* type = a.get("Type");
    const char* target = a.get("Target");
    if (id == nullptr || type == nullptr || target == nullptr) return {};
    std::string_view t(type);
    // When the type has no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole type is
    // kept.
    out_.push_back({id, std::string(t.substr(t.rfind('/') + 1)), target});
    return {};
  }
  Status end(std::string_view) override { return {}; }

 private:
  std::vector<Relationship>& out_;
};

// "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels".
std::string relationships_part(std::string_view part) {
  // An empty part name gives "_rels/.rels", which holds the package's own relationships; open
  // relies on this.
  std::size_t slash = part.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? "" : part.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return fmt::format("{}_rels/{}.rels", folder, file);
}

// A relationship target taken against the folder of the part that names it.
// A backslash reads as a slash, as in entry names.
std::string resolve_target(std::string_view source, std::string_view target) {
  // A target with a leading slash or backslash is taken from the archive root with that character
  // dropped. Otherwise it is appended to the source part's folder.
  std::string joined;
  if (!target.empty() && (target.front() == '/' || target.front() == '\\')) {
    joined = target.substr(1);
  } else {
    std::size_t slash = source.rfind('/');
    joined = std::string(slash == std::string_view::npos ? "" : source.substr(0, slash + 1)) + std::string(target);
  }
  std::replace(joined.begin(), joined.end(), '\\', '/');
  std::vector<std::string_view> segments;
  std::string_view rest(joined);
  // Empty and "." segments are dropped, and ".." removes the previous segment; at the root there
  // is nothing to remove, so it vanishes. For example, "../media/a.png" from
  // "xl/worksheets/sheet1.xml" gives "xl/media/a.png".
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (auto segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

// A part without a relationships part has an empty list rather than an error. The .rels part is
// parsed under the other_part size limit.
Result<std::vector<Relationship>> read_relationships(Archive& archive, std::string_view part, const Limits& limits) {
  std::vector<Relationship> out;
  std::string rels = relationships_part(part);
  if (!archive.contains(rels)) return out;
  RelationshipsHandler handler(out);
  QV_TRY_VOID(parse_part(archive, rels, limits.other_part, limits.parser_memory, handler));
  return out;
}

// The first relationship of the type wins; any later ones are ignored.
const Relationship* find_relationship(const std::vector<Relationship>& rels, std::string_view type) {
  for (const auto& rel : rels)
    if (rel.type == type) return &rel;
  return nullptr;
}

// ---- the workbook part ----

struct SheetEntry {
  std::string name;
  std::string relationship;
};

// Keeps the sheets in the order the workbook part lists them, together with the workbookPr date
// flag.
class WorkbookHandler final : public XmlHandler {
 public:
  Status start(std::string_view name, const Attributes& a) override {
    if (name == "workbookPr") {
      const char* flag = a.get("date1904");
      // Only "1" or "true" turns on the 1904 date system; any other value, or a missing attribute,
      // leaves it off.
      date1904 = flag != nullptr && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
    } else if (name == "sheet") {
      const char* sheet_name = a.get("name");
      const char* id = a.get("id");  // r:id
      // A missing name or id is kept as an empty string, so the sheet still holds its place in the
      // list.
      sheets.push_back({sheet_name ? sheet_name : "", id ? id : ""});
    }
    return {};
  }
  Status end(std::string_view) override { return {}; }

  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// Three spellings map to MacroSheet. An unrecognised type gives no kind, and the sheet is still
// listed.
std::optional<SheetKind> kind_of_relationship(std::string_view type) {
  if (type == "worksheet") return SheetKind::WorkSheet;
  if (type == "chartsheet") return SheetKind::ChartSheet;
  if (type == "dialogsheet") return SheetKind::DialogSheet;
  if (type == "xlMacrosheet" || type == "xlIntlMacrosheet" || type == "macrosheet") return SheetKind::MacroSheet;
  return std::nullopt;
}

// ---- styles: the number format of each cell format ----

class StylesHandler final : public XmlHandler {
 public:
  // <numFmt> entries define custom formats by id and are classified at once from their code. The
  // <xf> entries inside <cellXfs> are listed in order, and a cell's s attribute indexes that list.
  // The flag keeps out the <xf> entries of other lists. A missing or unreadable numFmtId counts as
  // 0, which classifies as Number.
  Status start(std::string_view name, const Attributes& a) override {
    if (name == "numFmt") {
      const char* id = a.get("numFmtId");
      const char* code = a.get("formatCode");
      auto number = id ? parse_unsigned<std::uint32_t>(id) : std::nullopt;
      if (number && code != nullptr) custom_[*number] = format_class(code);
    } else if (name == "cellXfs") {
      in_cell_formats_ = true;
    } else if (name == "xf" && in_cell_formats_) {
      const char* id = a.get("numFmtId");
      format_ids_.push_back(id ? parse_unsigned<std::uint32_t>(id).value_or(0) : 0);
    }
    return {};
  }
  Status end(std::string_view name) override {
    if (name == "cellXfs") in_cell_formats_ = false;
    return {};
  }

  // A custom definition overrides the built-in class for the same id.
  std::vector<FormatClass> classes() const {
    std::vector<FormatClass> out;
    out.reserve(format_ids_.size());
    for (std::uint32_t id : format_ids_) {
      auto custom = custom_.find(id);
      out.push_back(custom != custom_.end() ? custom->second : builtin_format_class(id));
    }
    return out;
  }

 private:
  std::unordered_map<std::uint32_t, FormatClass> custom_;
  std::vector<std::uint32_t> format_ids_;
  bool in_cell_formats_ = false;
};

// ---- shared strings ----

// All texts in one buffer, to hold millions of short strings cheaply.
class StringTable {
 public:
  // Each push records the end offset of its text in the shared buffer. After "ab", "" and "c", the
  // buffer is "abc" and the ends are {2, 2, 3}, so at(1) is empty.
  void push(std::string_view text) {
    blob_.append(text);
    ends_.push_back(blob_.size());
  }
  std::size_t size() const { return ends_.size(); }
  // `i` must be below size(); it is not checked. Views point into blob_, so a later push may
  // invalidate them. No more pushes happen once open has returned.
  std::string_view at(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(blob_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string blob_;
  std::vector<std::size_t> ends_;
};

// Each <si> is one entry: its plain <t>, or the <t> of its rich-text runs
// joined; phonetic runs (<rPh>) are not part of the text.
class SharedStringsHandler final : public XmlHandler {
 public:
  SharedStringsHandler(StringTable& table, const Limits& limits) : table_(table), limits_(limits) {}
  // phonetic_ counts nesting, so a <t> anywhere inside <rPh> is skipped. text_ is cleared at each
  // <si>, so an item with no <t> becomes an empty entry.
  Status start(std::string_view name, const Attributes&) override {
    if (name == "si") {
      in_item_ = true;
      text_.clear();
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && in_item_ && phonetic_ == 0) {
      in_text_ = true;
    }
    return {};
  }
  Status end(std::string_view name) override {
    if (name == "t") {
      in_text_ = false;
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "si") {
      in_item_ = false;
      // The count is checked before the push, so the table never holds more than
      // limits_.shared_strings entries. Unescaping waits until all text chunks of the item are
      // joined, so an escape split across chunks still decodes.
      if (table_.size() == limits_.shared_strings)
        return excel_error(
            fmt::format("the shared strings hold more than the {} entries allowed", limits_.shared_strings));
      unescape(text_);
      table_.push(text_);
    }
    return {};
  }
  Status text(std::string_view chunk) override {
    if (!in_text_) return {};
    // The bound applies to the raw text, before escapes are decoded.
    return append_bounded(text_, chunk, limits_.cell_text,
                          [&] { return fmt::format("shared string {}", table_.size()); });
  }

 private:
  StringTable& table_;
  const Limits& limits_;
  std::string text_;
  bool in_item_ = false;
  bool in_text_ = false;
  int phonetic_ = 0;
};

// ---- worksheet cells ----

// The elements of a worksheet that matter, told apart cheaply: they come by
// the million.
enum class Tag : std::uint8_t { Other, SheetData, Dimension, Row, C, V, Is, T, RPh };

// Switching on the length first means most element names cost at most two comparisons.
Tag sheet_tag(std::string_view name) {
  switch (name.size()) {
    case 1: return name[0] == 'c' ? Tag::C : name[0] == 'v' ? Tag::V : name[0] == 't' ? Tag::T : Tag::Other;
    case 2: return name == "is" ? Tag::Is : Tag::Other;
    case 3: return name == "row" ? Tag::Row : name == "rPh" ? Tag::RPh : Tag::Other;
    case 9: return name == "sheetData" ? Tag::SheetData : name == "dimension" ? Tag::Dimension : Tag::Other;
    default: return Tag::Other;
  }
}

// The cell types of a `t` attribute, with the letter that stands for each
// while the cell is read: 'f' a formula's text, 'i' an inline string.
constexpr std::pair<std::string_view, char> kCellTypes[] = {{"n", 'n'}, {"s", 's'}, {"str", 'f'}, {"inlineStr", 'i'},
                                                            {"b", 'b'}, {"e", 'e'}, {"d", 'd'}};

// Works as a state machine. Before <sheetData>, only <dimension> is looked at. Inside it, <row>
// and <c> set the position. Inside a cell, the value elements say which text chunks to collect,
// and </c> emits the cell. One Cell object is reused and refilled for every cell.
class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(const std::vector<FormatClass>& formats, const StringTable& strings, bool date1904, const Limits& limits,
               CellSink& sink)
      : formats_(formats), strings_(strings), date1904_(date1904), limits_(limits), sink_(sink) {}

  Status start(std::string_view name, const Attributes& a) override {
    Tag tag = sheet_tag(name);
    if (!in_data_) {
      if (tag == Tag::SheetData) in_data_ = true;
      if (tag == Tag::Dimension) dimension(a.get("ref"));
      return {};
    }
    if (in_cell_) {
      switch (tag) {
        // An inline string's text is its <is> only (writers may add a cached
        // <v>); any other cell's is its <v>.
        case Tag::V:
          // A <v> inside an inline-string cell is ignored. Likewise, <is> counts only for inline
          // strings.
          if (type_ != 'i') in_value_ = has_value_ = true;
          break;
        case Tag::Is:
          if (type_ == 'i') in_inline_ = has_value_ = true;
          break;
        case Tag::RPh: ++phonetic_; break;
        // A <t> collects text only inside <is> and outside phonetic runs.
        case Tag::T: in_value_ = in_inline_ && phonetic_ == 0; break;
        default: break;
      }
      return {};
    }
    // <row> and <c> are read only outside a cell, so nested elements of the same name inside a
    // cell do nothing.
    if (tag == Tag::Row) return start_row(a.get("r"));
    if (tag == Tag::C) return start_cell(a);
    return {};
  }

  Status end(std::string_view name) override {
    if (!in_data_) return {};
    Tag tag = sheet_tag(name);
    if (in_cell_) {
      switch (tag) {
        case Tag::V:
        case Tag::T: in_value_ = false; break;
        case Tag::Is: in_inline_ = false; break;
        case Tag::RPh: --phonetic_; break;
        case Tag::C: in_cell_ = false; return emit();
        default: break;
      }
      return {};
    }
    // After </sheetData>, the handler is back in the state before sheet data, where only
    // <dimension> is looked at.
    if (tag == Tag::SheetData) in_data_ = false;
    return {};
  }

  Status text(std::string_view chunk) override {
    if (!in_value_) return {};
    return append_bounded(text_, chunk, limits_.cell_text,
                          [&] { return fmt::format("cell {}", cell_name(cell_.row, cell_.col)); });
  }

 private:
  // Only the last corner of the range is used. "A1:D20" gives column 3, so the sink is told 4
  // columns. With no ':', find gives npos, and npos + 1 is 0, so the whole ref is parsed. A
  // reference that cannot be parsed is ignored.
  void dimension(const char* ref) {
    if (ref == nullptr) return;
    std::string_view range(ref);
    std::string_view last = range.substr(range.find(':') + 1);
    std::uint32_t row, col;
    if (parse_reference(last, row, col)) sink_.dimension(col + 1);
  }

  // A row without r follows the last row seen, which may be a cell's row. The first such row in
  // the sheet is row 0. next_col_ resets so that cells without r start at column A.
  Status start_row(const char* r) {
    if (r != nullptr) {
      auto number = parse_unsigned<std::uint32_t>(r);
      if (!number || *number == 0 || *number > kSheetRows)
        return excel_error(fmt::format("row number '{}' is not valid", r));
      row_ = *number - 1;
    } else if (seen_row_) {
      // Guards the increment so row_ never passes the last sheet row.
      if (row_ + 1 >= kSheetRows) return excel_error(fmt::format("the sheet has more than {} rows", kSheetRows));
      ++row_;
    } else {
      row_ = 0;
    }
    seen_row_ = true;
    next_col_ = 0;
    return {};
  }

  Status start_cell(const Attributes& a) {
    const char* ref = nullptr;
    const char* type = nullptr;
    const char* style = nullptr;
    // Only the single-letter attributes r, t and s matter; any others on <c> are ignored.
    a.each([&](std::string_view name, const char* value) {
      if (name.size() != 1) return;
      if (name[0] == 'r')
        ref = value;
      else if (name[0] == 't')
        type = value;
      else if (name[0] == 's')
        style = value;
    });
    // An explicit reference also moves row_ and next_col_, so a later cell without r continues
    // from it. In <row r="5"><c r="C5"/><c/>, the second cell is D5.
    if (ref != nullptr) {
      if (!parse_reference(ref, cell_.row, cell_.col))
        return excel_error(fmt::format("cell reference '{}' is not valid", ref));
    } else {
      // Without r, the cell takes the next column, and that column must still be on the sheet.
      if (next_col_ >= kSheetColumns)
        return excel_error(fmt::format("row {} holds more than {} cells", row_ + 1, kSheetColumns));
      cell_.row = row_;
      cell_.col = next_col_;
    }
    row_ = cell_.row;
    seen_row_ = true;
    next_col_ = cell_.col + 1;

    // A missing t means a number, and an unlisted t is an error rather than being dropped.
    const std::string_view t = type != nullptr ? std::string_view(type) : "n";
    const auto* known =
        std::find_if(std::begin(kCellTypes), std::end(kCellTypes), [&](const auto& row) { return row.first == t; });
    if (known == std::end(kCellTypes))
      return excel_error(fmt::format("cell {} has the unknown type '{}'", cell_name(cell_.row, cell_.col), t));
    type_ = known->second;

    // The format is chosen afresh for each cell.
    format_ = FormatClass::Number;
    if (style != nullptr) {
      // An unknown format index shows the number as it is, as Excel does.
      auto index = parse_unsigned<std::uint32_t>(style);
      if (index && *index < formats_.size()) format_ = formats_[*index];
    }
    text_.clear();
    has_value_ = false;
    in_cell_ = true;
    in_value_ = false;
    in_inline_ = false;
    phonetic_ = 0;
    return {};
  }

  // The flags and text are reset before each emit so nothing carries over from the previous cell.
  // The kind says which value fields hold the value.
  Status emit() {
    Cell& c = cell_;
    c.kind = CellKind::Empty;
    c.text = {};
    c.boolean = c.duration = c.date1904 = false;
    // An empty inline string is text; any other empty value (a formula
    // whose text result is "" included) leaves the cell empty.
    if (has_value_ && (type_ == 'i' || !trim_ascii(text_).empty())) {
      switch (type_) {
        case 'n': QV_TRY_VOID(number()); break;
        case 's': QV_TRY_VOID(shared()); break;
        case 'f':
        case 'i':
          // Shared strings were unescaped when the table was built. Formula and inline text keeps
          // its whitespace, unlike error and ISO values, which are trimmed.
          unescape(text_);
          c.kind = CellKind::Text;
          c.text = text_;
          break;
        case 'b': QV_TRY_VOID(boolean()); break;
        case 'e':
          c.kind = CellKind::Error;
          c.text = trim_ascii(text_);
          break;
        case 'd': {
          std::string_view v = trim_ascii(text_);
          // A value starting with "P" or "-P" is an ISO period. "PT1H" and "-P3D" are durations;
          // anything else counts as a date-time.
          bool period = !v.empty() && (v.front() == 'P' || (v.size() > 1 && v[0] == '-' && v[1] == 'P'));
          c.kind = period ? CellKind::IsoDuration : CellKind::IsoDateTime;
          c.text = v;
          break;
        }
      }
    }
    return sink_.cell(c);
  }

  // from_chars takes no '+', so a leading one is dropped when something follows it. The value is
  // tried as an integer first: "42" gives Integer 42 together with the double 42.0. "4.5" and
  // "1E3" (1000) fall to double, as does an integer too large for int64.
  Status number() {
    Cell& c = cell_;
    std::string_view v = trim_ascii(text_);
    if (v.size() > 1 && v.front() == '+') v.remove_prefix(1);
    const char* end = v.data() + v.size();
    std::int64_t integer;
    if (auto r = std::from_chars(v.data(), end, integer); r.ec == std::errc{} && r.ptr == end) {
      c.kind = CellKind::Integer;
      c.integer = integer;
      c.number = static_cast<double>(integer);
    } else {
      double number;
      auto f = std::from_chars(v.data(), end, number);
      // from_chars accepts "inf" and "nan", which are refused here along with any text that is not
      // a number.
      if (f.ec != std::errc{} || f.ptr != end || !std::isfinite(number))
        return excel_error(fmt::format("cell {} holds '{}', which is not a number", cell_name(c.row, c.col), v));
      c.kind = CellKind::Float;
      c.number = number;
    }
    // Any date or duration format turns the serial into DateTime, with the number fields still
    // holding it. The 1904 flag is copied into each cell so its reader knows the date base.
    if (format_ != FormatClass::Number) {
      c.kind = CellKind::DateTime;
      c.duration = format_ == FormatClass::Duration;
      c.date1904 = date1904_;
    }
    return {};
  }

  // The value is a 0-based index into the table filled by open. An index past the end, or a
  // missing table, is an error.
  Status shared() {
    auto index = parse_unsigned<std::uint64_t>(text_);
    if (!index || *index >= strings_.size())
      return excel_error(fmt::format("cell {} refers to shared string '{}', but the workbook has {}",
                                     cell_name(cell_.row, cell_.col), trim_ascii(text_), strings_.size()));
    cell_.kind = CellKind::SharedText;
    cell_.text = strings_.at(*index);
    return {};
  }

  // Only "1", "0", "true" and "false" are accepted, after trimming.
  Status boolean() {
    std::string_view v = trim_ascii(text_);
    if (v == "1" || v == "true")
      cell_.boolean = true;
    else if (v == "0" || v == "false")
      cell_.boolean = false;
    else
      return excel_error(fmt::format("cell {} holds '{}', which is not a boolean", cell_name(cell_.row, cell_.col), v));
    cell_.kind = CellKind::Boolean;
    return {};
  }

  // These references are borrowed from Workbook::State and the caller's sink, so the handler must
  // not outlive them.
  const std::vector<FormatClass>& formats_;
  const StringTable& strings_;
  bool date1904_;
  const Limits& limits_;
  CellSink& sink_;

  bool in_data_ = false;
  // row_ is the row of the last row or cell seen, and next_col_ is the column a cell without r
  // takes.
  bool seen_row_ = false;
  std::uint32_t row_ = 0;
  std::uint32_t next_col_ = 0;

  Cell cell_;
  char type_ = 'n';
  FormatClass format_ = FormatClass::Number;
  std::string text_;
  bool in_cell_ = false;
  bool has_value_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  // Depth of <rPh> inside the current cell.
  int phonetic_ = 0;
};

}  // namespace

std::string_view kind_name(SheetKind kind) {
  switch (kind) {
    case SheetKind::WorkSheet: return "WorkSheet";
    case SheetKind::DialogSheet: return "DialogSheet";
    case SheetKind::MacroSheet: return "MacroSheet";
    case SheetKind::ChartSheet: return "ChartSheet";
  }
  // Reached only for a value outside the enum.
  return "WorkSheet";
}

// Ids outside the listed ranges, including 0, count as Number.
FormatClass builtin_format_class(std::uint32_t id) {
  if (id == 46) return FormatClass::Duration;  // [h]:mm:ss
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58))
    return FormatClass::DateTime;
  return FormatClass::Number;
}

// Scans the code, skipping quoted literals, the character after '\', '_' or '*', and bracketed
// sections that are not elapsed-time units. "yyyy-mm-dd" gives DateTime, "[h]:mm" gives Duration,
// and "0.0\"m\"", "[Red]0.0" and "General" give Number. An unclosed quote or bracket ends the scan
// with what was found so far.
FormatClass format_class(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown, padded or repeated, never a code
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, close - i - 1);
      // [h], [mm], [ss] count elapsed time; colours, conditions and locales
      // ([Red], [>100], [$-409]) are not codes.
      if (!inside.empty() && inside.find_first_not_of(inside[0]) == std::string_view::npos) {
        char unit = lower(inside[0]);
        if (unit == 'h' || unit == 'm' || unit == 's') return FormatClass::Duration;
      }
      i = close;
    } else {
      char l = lower(c);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? FormatClass::DateTime : FormatClass::Number;
}

// The inverse of parse_reference. For col 27, c = 28 gives 'B', then c = 1 gives 'A', which reads
// "AB". The row is widened before adding 1.
std::string cell_name(std::uint32_t row, std::uint32_t col) {
  char letters[8];
  int n = 0;
  for (std::uint32_t c = col + 1; c > 0 && n < 8; c = (c - 1) / 26)
    letters[n++] = static_cast<char>('A' + (c - 1) % 26);
  std::string out;
  while (n > 0) out += letters[--n];
  return out + std::to_string(static_cast<std::uint64_t>(row) + 1);
}

// The state lives on the heap, so moving a Workbook keeps the addresses of the formats and strings
// that a SheetHandler refers to.
struct Workbook::State {
  Archive archive;
  Limits limits;
  std::vector<Sheet> sheets;
  bool date1904 = false;
  std::vector<FormatClass> formats;
  StringTable strings;
};

Workbook::Workbook(std::unique_ptr<State> state) : state_(std::move(state)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

const std::vector<Sheet>& Workbook::sheets() const { return state_->sheets; }
bool Workbook::date1904() const { return state_->date1904; }

Result<Workbook> Workbook::open(std::unique_ptr<transporter::RandomAccessReader> source, const Limits& limits) {
  QV_TRY(Archive archive, Archive::open(std::move(source)));
  auto state = std::make_unique<State>(State{std::move(archive), limits, {}, false, {}, {}});
  Archive& zip = state->archive;

  // Package relationships name the workbook part; without an officeDocument entry,
  // "xl/workbook.xml" is assumed.
  QV_TRY(auto package, read_relationships(zip, "", limits));
  const Relationship* document = find_relationship(package, "officeDocument");
  std::string workbook_part = document != nullptr ? resolve_target("", document->target) : "xl/workbook.xml";
  if (!zip.contains(workbook_part))
    return excel_error(fmt::format("the archive holds no workbook part '{}'; is it an xlsx file?", workbook_part));
  // An Excel binary workbook has the parts of an xlsx one, in records instead of XML.
  if (qv_common::text::ascii_lower(workbook_part).ends_with(".bin"))
    return excel_error(
        fmt::format("the file is an Excel binary workbook (.xlsb: its workbook part is '{}'), which is "
                    "not read: save it as an xlsx workbook",
                    workbook_part));

  WorkbookHandler workbook;
  QV_TRY_VOID(parse_part(zip, workbook_part, limits.other_part, limits.parser_memory, workbook));
  state->date1904 = workbook.date1904;

  // A sheet whose id matches no relationship keeps an empty part and no kind. read_cells refuses
  // it.
  QV_TRY(auto rels, read_relationships(zip, workbook_part, limits));
  for (auto& entry : workbook.sheets) {
    Sheet sheet{std::move(entry.name), std::nullopt, {}};
    for (const auto& rel : rels) {
      if (rel.id != entry.relationship) continue;
      sheet.kind = kind_of_relationship(rel.type);
      sheet.part = resolve_target(workbook_part, rel.target);
      break;
    }
    state->sheets.push_back(std::move(sheet));
  }

  // Without a styles part, no format list exists, so every style index falls out of range and all
  // numbers stay Number.
  if (const Relationship* styles = find_relationship(rels, "styles")) {
    StylesHandler handler;
    QV_TRY_VOID(parse_part(zip, resolve_target(workbook_part, styles->target), limits.other_part, limits.parser_memory,
                           handler));
    state->formats = handler.classes();
  }
  // Without a shared strings part, the table stays empty, so any 's' cell fails. This part has its
  // own size limit.
  if (const Relationship* shared = find_relationship(rels, "sharedStrings")) {
    SharedStringsHandler handler(state->strings, limits);
    QV_TRY_VOID(parse_part(zip, resolve_target(workbook_part, shared->target), limits.shared_strings_part,
                           limits.parser_memory, handler));
  }
  return Workbook(std::move(state));
}

// Each call parses the sheet part from the archive and passes its cells to the sink in document
// order. The first error from a handler or the sink stops the parse.
Status Workbook::read_cells(const Sheet& sheet, CellSink& sink) {
  if (sheet.part.empty())
    return excel_error(fmt::format("sheet '{}' has no relationship to a part of the archive", sheet.name));
  SheetHandler handler(state_->formats, state_->strings, state_->date1904, state_->limits, sink);
  return parse_part(state_->archive, sheet.part, state_->limits.worksheet_part, state_->limits.parser_memory, handler);
}

}  // namespace qv_zederud::ruzezivadev2::format::excel
