// XLSX (and XLSM) reading: workbook, relationships, shared strings, date styles and sheet cells, all streamed.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "commands/sheets/workbook.hpp"
#include "commands/sheets/xlsx_common.hpp"
#include "commands/sheets/zip_reader.hpp"

namespace varnok::sheets {

namespace {

// Null, a non-number and a number too large all give 0, because from_chars leaves v alone when it
// fails. The row checks rely on this to reject an unreadable row number.
unsigned to_uint(const char* s) {
  unsigned v = 0;
  if (s) std::from_chars(s, s + std::strlen(s), v);
  return v;
}

// A shared-string cell's index, blanks around it allowed; a blank or a non-number is no index, and the
// cell no cell at all.
std::optional<unsigned> shared_string_index(std::string_view v) {
  const auto from = v.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos) return std::nullopt;
  v = v.substr(from, v.find_last_not_of(" \t\r\n") - from + 1);
  unsigned idx = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), idx);
  // The whole trimmed text has to be the number: " 12 " gives 12, while "12x", "-1" and an index
  // too large for unsigned give nothing.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return idx;
}

struct WorkbookHandler : SaxHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  bool date1904 = false;
  void start(std::string_view name, const char** a) override {
    if (name == "workbookPr") {
      const char* d = attr(a, "date1904");
      date1904 = d && is_1904_flag(d);
      return;
    }
    if (name != "sheet") return;
    const char* n = attr(a, "name");
    const char* id = attr(a, "id");
    // A sheet without a relationship id is still listed, so its name shows and only reading it
    // fails. One without a name is left out, as there is nothing to ask for it by.
    if (n) sheets.emplace_back(decode_x_escapes(n), id ? id : "");
  }
  void end(std::string_view) override {}
};

// Shared strings packed in one buffer, so a table of a million short texts costs little more than its bytes.
class StringTable {
 public:
  // Only the end of each text is kept. Pushing "ab", "" and "cde" gives ends 2, 2, 5, so text 1
  // spans 2 to 2 and text 2 spans 2 to 5.
  void push(std::string_view s) {
    chars_.append(s);
    ends_.push_back(chars_.size());
  }
  std::size_t size() const { return ends_.size(); }
  // The caller must check i against size() first. The view points into chars_, so a later push may
  // leave it dangling.
  std::string_view operator[](std::size_t i) const {
    std::size_t b = i ? ends_[i - 1] : 0;
    return std::string_view(chars_).substr(b, ends_[i] - b);
  }

 private:
  std::string chars_;
  std::vector<std::size_t> ends_;
};

// Joins the text of all `t` elements inside one `si`, so a string split into formatted runs
// becomes one entry; text under `rPh`, the phonetic guide, is left out. `out` must be set before
// parsing.
struct SharedStringsHandler : SaxHandler {
  StringTable* out;
  std::size_t want = SIZE_MAX;  // texts to read before stopping
  std::string cur;
  int depth_si = 0, in_t = 0, in_rph = 0;
  void start(std::string_view name, const char**) override {
    if (name == "si") depth_si = 1, cur.clear();
    else if (name == "t" && depth_si) ++in_t;
    else if (name == "rPh") ++in_rph;
  }
  void end(std::string_view name) override {
    if (name == "si") {
      // Decoding waits for the end of the string because the parser may deliver text in pieces,
      // and an escape cut between two of them would not be recognised. An empty `si` is pushed
      // too, or later indexes would shift.
      out->push(decode_x_escapes(std::move(cur)));
      cur.clear();
      depth_si = 0;
      // Ends the parse early through the stop reason, which load_strings() recognises and does not
      // treat as a failure.
      if (out->size() >= want) stop_reason = kStopReading;
    } else if (name == "t" && in_t) {
      --in_t;
    } else if (name == "rPh") {
      --in_rph;
    }
  }
  void text(std::string_view s) override {
    if (in_t && !in_rph) cur.append(s);
  }
};

struct StylesHandler : SaxHandler {
  DateStyles dates;
  bool in_xfs = false;
  void start(std::string_view name, const char** a) override {
    if (name == "numFmt") {
      const char* code = attr(a, "formatCode");
      dates.add_format(to_uint(attr(a, "numFmtId")), code && is_date_format_code(code));
    } else if (name == "cellXfs") {
      // A cell's style number counts the `xf` entries of cellXfs alone. The same element also
      // occurs under cellStyleXfs, and counting those would shift every style.
      in_xfs = true;
    } else if (name == "xf" && in_xfs) {
      dates.add_style(to_uint(attr(a, "numFmtId")));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_xfs = false;
  }
};

// Gathers one cell at a time: start() resets the state at `c` and notes position, type and style,
// text() collects the value, and end() turns it into a WbCell for the sink. The sink, string table
// and styles are borrowed and must be set before parsing.
struct SheetHandler : SaxHandler {
  CellSink* data;
  const StringTable* sst;
  const DateStyles* date_styles;
  double date_offset = 0;
  std::uint32_t row = 0, next_col = 1;
  std::uint32_t col = 0;
  std::string type;
  unsigned style = 0;
  bool in_cell = false, in_v = false, in_is = false, in_t = false, in_rph = false, has_value = false, has_formula = false;
  std::string value;
  std::optional<std::string> dimension;  // the ref the sheet states for its used range, when it states one
  // When set, given the dimension as soon as it is met, so that a sink can ask for it at the first cell.
  std::optional<std::string>* dimension_out = nullptr;
  // When set, shared-string cells are not looked up but given as texts without text, their index in `number`,
  // and the index is noted here.
  std::vector<unsigned>* deferred = nullptr;

  void start(std::string_view name, const char** a) override {
    if (name == "c") {
      in_cell = true;
      has_value = has_formula = false;
      value.clear();
      const char* r = attr(a, "r");
      if (r) {
        auto ref = parse_cell_ref(r);
        if (!ref) {
          stop_reason = std::string("cell reference outside the sheet limits: ") + r;
          return;
        }
        col = ref->col;
        // A cell's own reference overrides the row count, and later cells without one follow it:
        // after C2, a cell without a reference lands in column 4 of row 2.
        if (ref->row != row) row = ref->row;
      } else {
        col = next_col;
      }
      next_col = col + 1;
      const char* t = attr(a, "t");
      type = t ? t : "n";
      style = to_uint(attr(a, "s"));
    } else if (name == "row") {
      const char* r = attr(a, "r");
      // A row without a number follows the previous one; one whose number cannot be read becomes 0
      // and is refused below.
      row = r ? to_uint(r) : row + 1;
      next_col = 1;
      if (row == 0 || row > kMaxRows) stop_reason = "row number outside the sheet limits";
    } else if (in_cell && name == "v") {
      in_v = true;
      // Set even for an empty `v`, so that end() can tell a value that is present but empty from
      // none at all.
      has_value = true;
    } else if (in_cell && name == "f") {
      // Only the presence of a formula is noted. Its text is not collected, since text() appends
      // only inside `v` or an inline string's `t`.
      has_formula = true;
    } else if (name == "dimension" && !dimension) {
      const char* ref = attr(a, "ref");
      dimension = ref ? ref : "";
      if (dimension_out) *dimension_out = dimension;
    } else if (in_cell && name == "is") {
      in_is = true;
      has_value = true;
    } else if (in_is && name == "t") {
      in_t = true;
    } else if (in_is && name == "rPh") {
      in_rph = true;
    }
  }
  void text(std::string_view s) override {
    // Appends rather than assigns, because one value may arrive in several calls.
    if (in_v || (in_t && !in_rph)) value.append(s);
  }
  void end(std::string_view name) override {
    if (name == "v") in_v = false;
    else if (name == "t") in_t = false;
    else if (name == "rPh") in_rph = false;
    else if (name == "is") in_is = false;
    else if (name == "c") {
      in_cell = false;
      // Row 0 means that no row or cell reference has given a position yet, so the cell has
      // nowhere to go.
      if (row == 0) return;
      WbCell cell;
      using K = WbCell::Kind;
      // A formula without a stored result is shown as such, never as an empty or old value.
      if (has_formula && (!has_value || (value.empty() && type != "str" && type != "inlineStr"))) {
        // A formula of type str or inlineStr with an empty stored value does not get here: empty
        // text is a genuine result, and the text branch below drops it as a cell without content.
        cell.kind = K::Error;
        cell.text = kNeedsRecalculation;
        // A non-empty answer from the sink is its reason to stop, passed on to the parser as the
        // stop reason.
        if (auto r = data->cell(row, col, std::move(cell)); !r.empty()) stop_reason = std::move(r);
        return;
      }
      if (!has_value) return;
      if (type == "s") {
        const auto index = shared_string_index(value);  // <v/> holds no index
        if (!index) return;
        const unsigned idx = *index;
        if (deferred) {
          deferred->push_back(idx);
          cell.kind = K::Text;
          // The index travels in `number` until stream_head() fills in the text. It is not checked
          // against the table here, since the table is not loaded yet; the settle step does that.
          cell.number = idx;
          if (auto r = data->cell(row, col, std::move(cell)); !r.empty()) stop_reason = std::move(r);
          return;
        }
        // An index past the table and an index of an empty text both yield no cell. QuickBounds
        // applies the same test, and the two must change together or the ranges will differ.
        if (idx >= sst->size()) return;
        cell.kind = K::Text;
        cell.text.assign((*sst)[idx]);
        if (cell.text.empty()) return;
      } else if (type == "str" || type == "inlineStr") {
        if (value.empty()) return;
        cell.kind = K::Text;
        // Only strings stored in the cell are decoded here; shared ones were decoded when the
        // table was built, and a second pass would turn a literal `_x000D_` into a control
        // character.
        cell.text = decode_x_escapes(std::move(value));
      } else if (type == "b") {
        cell.kind = K::Bool;
        cell.number = value == "1" || value == "true" ? 1 : 0;
      } else if (type == "e") {
        cell.kind = K::Error;
        cell.text = std::move(value);
      } else if (type == "d") {
        if (value.empty()) return;
        cell.kind = K::IsoDateTime;
        cell.text = std::move(value);
      } else {
        if (value.empty()) return;
        double x = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
        if (ec != std::errc()) {
          // A number that cannot be parsed, or is too large for a double such as 1e999, is kept as
          // text so the content is not lost.
          cell.kind = K::Text;
          cell.text = std::move(value);
        } else {
          const bool date = date_styles->is_date(style);
          cell.kind = date ? K::DateTime : K::Float;
          // Only date-styled numbers are shifted: in a 1904 workbook serial 100 becomes 1562 as a
          // date but stays 100 as a plain number.
          cell.number = date ? x + date_offset : x;
        }
      }
      if (auto r = data->cell(row, col, std::move(cell)); !r.empty()) stop_reason = std::move(r);
    }
  }
};

// The used range of a sheet found straight from its XML bytes, without an XML parser and without decoding cells,
// so that a read of a sheet's first rows does not cost a full parse to learn the range. It follows SheetHandler's
// rules to the letter and feeds the same SheetBounds; on anything it does not follow (comments, CDATA, a DTD,
// references in a shared-string index, another encoding, a document that does not close) it gives up and the
// full parse decides.
class QuickBounds {
 public:
  // Both references are borrowed. The string table must be complete, because a shared-string cell
  // counts only when its text exists and is not empty.
  QuickBounds(const StringTable& sst, SheetBounds& bounds) : sst_(sst), bounds_(bounds) {}
  // False once it has given up.
  bool feed(std::string_view chunk, bool last) {
    if (gave_up_) return false;
    if (first_) {
      first_ = false;
      std::string_view head = chunk;
      if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
      // UTF-16 fails here: with a byte order mark the first byte is not '<', and without one a
      // zero byte sits beside it. An empty or one-byte first chunk gives up as well.
      if (head.size() < 2 || head[0] != '<' || head[1] == '\0') return give_up();
    }
    carry_.append(chunk);
    std::size_t upto = carry_.size();
    if (!last) {
      // Everything from the last '<' on waits for the next chunk, since that tag or the text after
      // it may be cut. With `<v>12` and then `3</v>`, the value is seen once as 123 and not as two
      // pieces.
      upto = carry_.rfind('<');
      if (upto == std::string::npos) upto = carry_.size();
    }
    if (!run(std::string_view(carry_).substr(0, upto))) return give_up();
    carry_.erase(0, upto);
    // Open elements at the end mean the document was cut short, so the range found so far cannot
    // be relied on.
    if (last && (!carry_.empty() || depth_ != 0)) return give_up();
    return true;
  }

 private:
  // Giving up is final: later feeds return false at once. Cells already handed to bounds_ are not
  // taken back.
  bool give_up() {
    gave_up_ = true;
    carry_.clear();
    return false;
  }

  // Drops a namespace prefix, so `x:row` and `row` are handled alike.
  static std::string_view local(std::string_view name) {
    auto c = name.rfind(':');
    return c == std::string_view::npos ? name : name.substr(c + 1);
  }
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // The first attribute whose local name is `want`; false in `ok` when the tag cannot be read.
  static std::optional<std::string_view> attribute(std::string_view attrs, std::string_view want, bool& ok) {
    std::size_t i = 0;
    while (i < attrs.size()) {
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      // A slash between attributes is the end of a self-closing tag; one inside a quoted value is
      // never met here, as values are skipped whole.
      if (i >= attrs.size() || attrs[i] == '/') break;
      std::size_t n = i;
      while (i < attrs.size() && attrs[i] != '=' && !is_space(attrs[i])) ++i;
      std::string_view name = attrs.substr(n, i - n);
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      if (i >= attrs.size() || attrs[i] != '=') return ok = false, std::nullopt;
      ++i;
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return ok = false, std::nullopt;
      char q = attrs[i++];
      auto e = attrs.find(q, i);
      if (e == std::string_view::npos) return ok = false, std::nullopt;
      std::string_view value = attrs.substr(i, e - i);
      i = e + 1;
      if (local(name) == want) {
        // References are not decoded here, so one in the wanted value ends the quick scan. In
        // other attributes they do no harm and are passed over.
        if (value.find('&') != std::string_view::npos) return ok = false, std::nullopt;
        return value;
      }
    }
    return std::nullopt;
  }

  bool run(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      auto lt = s.find('<', i);
      if (lt == std::string_view::npos) {
        if (!text(s.substr(i))) return false;
        break;
      }
      if (lt > i && !text(s.substr(i, lt - i))) return false;
      // The tag's end, past quoted attribute values.
      std::size_t k = lt + 1;
      // Holds the open quote character, so a '>' inside an attribute value does not end the tag.
      char q = 0;
      for (; k < s.size(); ++k) {
        char c = s[k];
        if (q) {
          if (c == q) q = 0;
        } else if (c == '"' || c == '\'') {
          q = c;
        } else if (c == '>') {
          break;
        }
      }
      // feed() cuts before the last '<', so a tag without an end at this point is not merely split
      // between chunks, and the scan gives up.
      if (k >= s.size()) return false;
      if (!tag(s.substr(lt + 1, k - lt - 1))) return false;
      i = k + 1;
    }
    return true;
  }

  bool tag(std::string_view t) {
    if (t.empty() || t[0] == '!') return false;
    if (t[0] == '?') return true;
    if (t[0] == '/') {
      if (--depth_ < 0) return false;
      std::string_view name = t.substr(1);
      while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
      return end(local(name));
    }
    // A self-closing tag runs start() and end() in turn and leaves the depth alone. `<v/>` thus
    // still sets has_value_, as it does in the full parse.
    const bool self_close = t.back() == '/';
    std::size_t n = 0;
    while (n < t.size() && !is_space(t[n]) && t[n] != '/') ++n;
    std::string_view name = local(t.substr(0, n));
    if (!start(name, t.substr(n))) return false;
    if (self_close) return end(name);
    ++depth_;
    return true;
  }

  bool start(std::string_view name, std::string_view attrs) {
    bool ok = true;
    if (name == "c") {
      in_cell_ = true;
      has_value_ = has_formula_ = nonempty_ = false;
      value_.clear();
      auto r = attribute(attrs, "r", ok);
      if (r) {
        auto ref = parse_cell_ref(*r);
        // Gives up rather than reporting, so the full parse meets the same reference and words the
        // error.
        if (!ref) return false;
        col_ = ref->col;
        row_ = ref->row;
      } else {
        col_ = next_col_;
      }
      next_col_ = col_ + 1;
      auto t = attribute(attrs, "t", ok);
      // Copied because the attribute is a view into carry_, which is erased after each chunk,
      // while the type is needed until the cell ends.
      type_.assign(t ? *t : std::string_view("n"));
      return ok;
    }
    if (name == "row") {
      auto r = attribute(attrs, "r", ok);
      if (r) {
        unsigned v = 0;
        std::from_chars(r->data(), r->data() + r->size(), v);
        // An unreadable number leaves 0, as to_uint() does, and the check below then refuses the
        // row.
        row_ = v;
      } else {
        ++row_;
      }
      next_col_ = 1;
      return ok && row_ != 0 && row_ <= kMaxRows;
    }
    if (in_cell_ && name == "v") {
      in_v_ = has_value_ = true;
    } else if (in_cell_ && name == "f") {
      has_formula_ = true;
    } else if (in_cell_ && name == "is") {
      in_is_ = has_value_ = true;
    } else if (in_is_ && name == "t") {
      in_t_ = true;
    } else if (in_is_ && name == "rPh") {
      in_rph_ = true;
    }
    return true;
  }

  bool text(std::string_view s) {
    if (!(in_v_ || (in_t_ && !in_rph_))) return true;
    // run() passes no empty pieces, so any call inside a value means there is content. The
    // characters themselves are kept only for shared-string indexes, where the index decides
    // whether the cell counts.
    nonempty_ = true;
    if (type_ == "s") {
      if (s.find('&') != std::string_view::npos) return false;
      value_.append(s);
    }
    return true;
  }

  // Decides whether the cell would reach the sink in SheetHandler::end(), case by case in the same
  // order. A change to which cells are reported there has to be made here too.
  bool end(std::string_view name) {
    if (name == "v") in_v_ = false;
    else if (name == "t") in_t_ = false;
    else if (name == "rPh") in_rph_ = false;
    else if (name == "is") in_is_ = false;
    else if (name == "c") {
      in_cell_ = false;
      if (row_ == 0) return true;
      bool value;
      if (has_formula_ && (!has_value_ || (!nonempty_ && type_ != "str" && type_ != "inlineStr"))) {
        value = true;
      } else if (!has_value_) {
        value = false;
      } else if (type_ == "s") {
        const auto idx = shared_string_index(value_);
        value = nonempty_ && idx && *idx < sst_.size() && !sst_[*idx].empty();
      } else if (type_ == "b" || type_ == "e") {
        // Booleans and errors are reported by the full parse even when their value is empty, so
        // they count without looking at nonempty_.
        value = true;
      } else {
        value = nonempty_;
      }
      if (value) {
        // The real value was never decoded; a Float is handed over for the sake of its position.
        WbCell cell;
        cell.kind = WbCell::Kind::Float;
        if (!bounds_.cell(row_, col_, std::move(cell)).empty()) return false;
      }
    }
    return true;
  }

  const StringTable& sst_;
  SheetBounds& bounds_;
  std::string carry_, type_, value_;
  std::uint32_t row_ = 0, col_ = 0, next_col_ = 1;
  long depth_ = 0;
  bool first_ = true, gave_up_ = false;
  bool in_cell_ = false, in_v_ = false, in_is_ = false, in_t_ = false, in_rph_ = false;
  bool has_value_ = false, has_formula_ = false, nonempty_ = false;
};

// A dimension that names a range of more than one cell; one cell ("A1") is what some writers state whatever
// the sheet holds, so it tells nothing.
std::optional<CellRange> stated_range(const std::optional<std::string>& ref) {
  if (!ref) return std::nullopt;
  auto colon = ref->find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto a = parse_cell_ref(std::string_view(*ref).substr(0, colon));
  auto b = parse_cell_ref(std::string_view(*ref).substr(colon + 1));
  // Needs both corners readable and in order: "B2:D10" gives columns 2 to 4 and rows 2 to 10,
  // while "D10:B2" is refused.
  if (!a || !b || a->row > b->row || a->col > b->col) return std::nullopt;
  return CellRange{a->col, a->row, b->col, b->row};
}

// A head read of a sheet part that inflates to more than this takes the range the sheet states, when its head
// agrees with it, instead of counting; a smaller part costs little to count, and its total is then exact even
// where the stated range also holds formatted cells without values.
constexpr std::uint64_t kTakeStatedAbove = 16u << 20;

// load() must succeed before any read. After that the zip stays open, and each read parses the
// styles, the strings it needs and the sheet anew, keeping nothing between calls.
class XlsxReader : public WorkbookReader {
 public:
  Result<void> load(const std::string& path) {
    if (auto r = zip_.open(path); !r) return r;
    // Used when the package relationships name no main document part.
    std::string wb_part = "xl/workbook.xml";
    auto root = read_relationships(zip_, "_rels/.rels", "");
    if (!root) return std::unexpected(root.error());
    for (const auto& rel : *root)
      if (rel.type.ends_with("/officeDocument")) wb_part = rel.target;
    if (!zip_.has(wb_part)) return fail("Zip error: the package has no workbook part");
    auto slash = wb_part.rfind('/');
    dir_ = slash == std::string::npos ? "" : wb_part.substr(0, slash + 1);
    // For "xl/workbook.xml" dir_ is "xl/" and this gives "xl/_rels/workbook.xml.rels"; a workbook
    // at the package root gives "_rels/" plus its name and ".rels".
    std::string rels_part = dir_ + "_rels/" + wb_part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
    auto rels = read_relationships(zip_, rels_part, dir_);
    if (!rels) return std::unexpected(rels.error());
    WorkbookHandler wh;
    if (auto r = parse_entry(zip_, wb_part, wh); !r) return r;
    sheets_ = PackageSheets(wh.sheets, *rels);
    date_offset_ = wh.date1904 ? kDate1904Offset : 0;
    return {};
  }
  const std::vector<std::string>& sheet_names() const override { return sheets_.names(); }
  Result<SheetData> read_sheet(const std::string& name) override {
    Prepared p;
    if (auto r = prepare(name, p); !r) return std::unexpected(r.error());
    return load_whole(p);
  }

  Result<void> stream_sheet(const std::string& name, const std::function<void(std::uint64_t)>& height,
                            const RowFn& row) override {
    Prepared p;
    if (auto r = prepare(name, p); !r) return r;
    // The lambdas borrow `p` from this frame, so they are good only until this call returns.
    return stream_in_two_passes([&](CellSink& sink) { return parse_cells(p, sink); },
                                [&](SheetBounds& bounds) { return quick_bounds(p, bounds); },
                                [&] { return load_whole(p); }, height, row);
  }

  Result<void> stream_sheet_once(const std::string& name, const std::function<void()>& restart,
                                 const std::function<void(std::uint64_t)>& height,
                                 const RowFn& row) override {
    Prepared p;
    if (auto r = prepare(name, p); !r) return r;
    // Shared by two lambdas: the first parse fills it when it meets the dimension element, and
    // stated_range() reads it afterwards. The later parse gets no pointer and so leaves it as it
    // is.
    std::optional<std::string> dimension;
    return stream_in_one_pass([&](CellSink& sink) { return parse_cells(p, sink, &dimension); },
                              [&] { return stated_range(dimension); },
                              [&](CellSink& sink) { return parse_cells(p, sink); },
                              [&](SheetBounds& bounds) { return quick_bounds(p, bounds); },
                              [&] { return load_whole(p); }, restart, height, row);
  }

  // The shared strings are read only as far as the head's cells need them, so a head read of a sheet with a
  // large table does not cost the whole table.
  Result<void> stream_head(const std::string& name, std::uint64_t limit,
                           const std::function<void(std::uint64_t)>& height, const RowFn& row) override {
    Prepared p;
    // Skips the shared strings, so p.sst is empty here and the head parse has to collect indexes
    // instead of looking them up.
    if (auto r = prepare(name, p, false); !r) return r;
    std::optional<std::string> dimension;
    std::vector<unsigned> deferred;
    HeadParse parts;
    parts.head = [&](CellSink& sink) { return parse_cells(p, sink, &dimension, &deferred); };
    parts.stated = [&] { return stated_range(dimension); };
    // The limit is 16 << 20, or 16,777,216 bytes; a part of exactly that size is still counted.
    parts.take_stated = zip_.stated_size(p.part) > kTakeStatedAbove;
    parts.settle = [&] {
      if (deferred.empty()) return true;
      // An index past the table or at an empty text is no value; the full read decides what that means.
      const unsigned most = *std::max_element(deferred.begin(), deferred.end());
      // Index 7 needs 8 texts. Widening before the addition keeps the largest index from wrapping
      // to 0 where size_t is wider than unsigned.
      if (!load_strings(p, std::size_t{most} + 1)) return false;
      for (unsigned i : deferred)
        if (i >= p.sst.size() || p.sst[i].empty()) return false;
      return true;
    };
    parts.fill = [&](WbCell& c) {
      // Text without text marks a deferred cell. The lookup is unchecked and relies on settle
      // having found every index in the table with a non-empty text.
      if (c.kind == WbCell::Kind::Text && c.text.empty()) {
        c.text.assign(p.sst[static_cast<std::size_t>(c.number)]);
        c.number = 0;
      }
    };
    parts.parse = [&](CellSink& sink) -> Result<void> {
      // The head may have loaded only the first part of the table. Without the rest, later cells
      // with higher indexes would be dropped silently as past its end.
      if (auto r = whole_strings(p); !r) return r;
      return parse_cells(p, sink);
    };
    parts.quick = [&](SheetBounds& bounds) { return whole_strings(p) && quick_bounds(p, bounds); };
    parts.whole = [&]() -> Result<SheetData> {
      if (auto r = whole_strings(p); !r) return std::unexpected(r.error());
      return load_whole(p);
    };
    return stream_head_in_one_pass(parts, limit, height, row);
  }

 private:
  struct Prepared {
    std::string part, sst_part;
    StringTable sst;
    bool sst_whole = false;
    StylesHandler styles;
  };
  // Reads the first `want` shared strings, or all of them.
  Result<void> load_strings(Prepared& p, std::size_t want) {
    // The part is parsed from its beginning each time, so strings from an earlier partial load
    // must go first or they would appear twice.
    p.sst = StringTable();
    if (p.sst_part.empty()) {
      p.sst_whole = true;
      return {};
    }
    SharedStringsHandler h;
    h.out = &p.sst;
    h.want = want;
    auto r = parse_entry(zip_, p.sst_part, h);
    // Stopping at the wanted count is success, but sst_whole stays false because more strings may
    // follow. A parse that runs to the end instead marks the table complete.
    if (!r && r.error().line == kStopReading) return {};
    p.sst_whole = bool(r);
    return r;
  }
  Result<void> whole_strings(Prepared& p) { return p.sst_whole ? Result<void>() : load_strings(p, SIZE_MAX); }
  Result<void> prepare(const std::string& name, Prepared& p, bool strings = true) {
    auto part = sheets_.part_of(zip_, name);
    if (!part) return std::unexpected(part.error());
    p.part = *part;
    p.sst_part = sheets_.shared_strings_part(zip_);
    if (strings)
      if (auto r = load_strings(p, SIZE_MAX); !r) return r;
    if (auto styles_part = sheets_.styles_part(zip_); !styles_part.empty()) {
      if (auto r = parse_entry(zip_, styles_part, p.styles); !r) return r;
    }
    // Must follow the styles parse, as it resolves the collected formats. A workbook without a
    // styles part ends up with no date styles, and its numbers stay plain.
    p.styles.dates.finish();
    return {};
  }
  Result<SheetData> load_whole(const Prepared& p) {
    SheetData data;
    SheetDataSink sink(data);
    if (auto r = parse_cells(p, sink); !r) return std::unexpected(r.error());
    data.finish();
    return data;
  }
  bool quick_bounds(const Prepared& p, SheetBounds& bounds) {
    QuickBounds q(p.sst, bounds);
    auto r = zip_.stream(p.part, [&](const char* d, std::size_t n) -> Result<void> {
      // The empty failure only stops the stream; its message goes nowhere, since the caller learns
      // just true or false.
      if (!q.feed(std::string_view(d, n), false)) return fail("");
      return {};
    });
    // The last feed processes the tail held back in carry_ and checks that all elements closed; it
    // is skipped if streaming failed.
    return r && q.feed({}, true);
  }
  Result<void> parse_cells(const Prepared& p, CellSink& sink, std::optional<std::string>* dimension = nullptr,
                           std::vector<unsigned>* deferred = nullptr) {
    // A new handler for each parse starts the row and column counts afresh, which lets the same
    // sheet be parsed several times.
    SheetHandler h;
    h.deferred = deferred;
    h.dimension_out = dimension;
    h.data = &sink;
    h.sst = &p.sst;
    h.date_styles = &p.styles.dates;
    h.date_offset = date_offset_;
    return parse_entry(zip_, p.part, h);
  }

  ZipReader zip_;
  std::string dir_;
  double date_offset_ = 0;
  PackageSheets sheets_;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_xlsx(const std::string& path) {
  // Held as the concrete type until load() is done; on failure the reader is destroyed here and
  // only the error goes back.
  auto r = std::make_unique<XlsxReader>();
  if (auto l = r->load(path); !l) return std::unexpected(l.error());
  return std::unique_ptr<WorkbookReader>(std::move(r));
}

}  // namespace varnok::sheets
