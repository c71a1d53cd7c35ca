/*
 * Prepares the pieces of a native spreadsheet table. Header texts become distinct column names, a
 * requested name is first made valid and can then be made unique among taken ones, and the results
 * are written out as the XML of a table part. Separately, header and cell texts are folded to
 * plain lower case and matched against Hungarian and English word stems to choose a signal colour.
 * The functions share no state, so the caller passes results from one to the next.
 */
#include "commands/sheets/table.hpp"

#include <array>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_set>

#include "commands/sheets/cells.hpp"

namespace varnok::sheets {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool contains_any(std::string_view h, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (h.find(w) != std::string_view::npos) return true;
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A1 references and R1C1 forms are names Excel reserves.
bool reads_as_reference(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ascii_letter(s[i])) ++i;
  // One to three letters followed by nothing but digits may be an A1 reference, as in "AB12". Four
  // letters, as in "Year2024", go beyond this form.
  if (i >= 1 && i <= 3 && i < s.size()) {
    bool digits = true;
    for (std::size_t k = i; k < s.size(); ++k) digits = digits && is_digit(s[k]);
    if (digits) {
      auto col = column_number(s.substr(0, i));
      auto row = std::string_view(s.substr(i));
      // The limit of seven digits also keeps the number within what stoul can convert.
      if (col && row.size() <= 7) {
        unsigned long r = std::stoul(std::string(row));
        // Row 0 does not exist, so "A0" is not taken as an A1 reference.
        if (r >= 1 && r <= kMaxRows) return true;
      }
    }
  }
  std::size_t k = 0;
  auto digits_from = [&](std::size_t& p) {
    while (p < s.size() && is_digit(s[p])) ++p;
  };
  // The digits are optional in the R1C1 form, so "R", "R5", "RC" and "r1c1" all count. "Rate" does
  // not, because the letter after R is neither a digit nor C.
  if (k < s.size() && (s[k] == 'R' || s[k] == 'r')) {
    ++k;
    digits_from(k);
    if (k == s.size()) return true;
    if (s[k] == 'C' || s[k] == 'c') {
      ++k;
      digits_from(k);
      return k == s.size();
    }
    return false;
  }
  if (k < s.size() && (s[k] == 'C' || s[k] == 'c')) {
    ++k;
    digits_from(k);
    return k == s.size();
  }
  return false;
}

}  // namespace

// Keeps one name for each header in the same order, so the result lines up with the sheet's
// columns. An empty header takes its position counted from 1: an empty third one becomes
// "Column3".
std::vector<std::string> table_column_names(const std::vector<std::string>& header_texts) {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < header_texts.size(); ++i) {
    std::string base(trim_unicode(header_texts[i]));
    if (base.empty()) base = "Column" + std::to_string(i + 1);
    std::string name = base;
    // The number is added to the base and not to the last attempt. Headers "A", "a", "A2" give
    // "A", "a2", "A22", because the third finds its own text already taken by the generated name.
    for (unsigned n = 2; taken.contains(ascii_lower(name)); ++n) name = base + std::to_string(n);
    taken.insert(ascii_lower(name));
    names.push_back(std::move(name));
  }
  return names;
}

std::string fold_for_signals(std::string_view text) {
  // Lower-casing comes first, so the list below needs only the small accented letters.
  std::string s = lower_unicode(text);
  static const std::array<std::pair<std::string_view, char>, 9> accents{{{"á", 'a'},
                                                                         {"é", 'e'},
                                                                         {"í", 'i'},
                                                                         {"ó", 'o'},
                                                                         {"ö", 'o'},
                                                                         {"ő", 'o'},
                                                                         {"ú", 'u'},
                                                                         {"ü", 'u'},
                                                                         {"ű", 'u'}}};
  std::string out;
  out.reserve(s.size());
  // Walks over bytes: a listed accent is skipped whole and replaced by one letter, and other bytes
  // are copied singly. A match can't begin inside another character, because in UTF-8 a lead byte
  // never looks like a continuation byte.
  for (std::size_t i = 0; i < s.size();) {
    bool folded = false;
    for (const auto& [from, to] : accents)
      if (std::string_view(s).substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        folded = true;
        break;
      }
    if (!folded) out += s[i++];
  }
  return out;
}

// The header selects a group of rules and the cell text decides the colour within it. The groups
// are tried in order, and a group whose cell gives no answer lets the next one try, so a header
// that fits two groups can still get a colour from the second.
Signal signal_for(std::string_view header, std::string_view cell_text) {
  const std::string h = fold_for_signals(header);
  const std::string v = fold_for_signals(trim_unicode(cell_text));
  // Above zero is green, below zero red and exactly zero amber.
  if (contains_any(h, {"ltoz", "change", "delta"}))
    if (auto x = parse_sheet_number(cell_text))
      return *x > 0 ? Signal::Green : *x < 0 ? Signal::Red : Signal::Amber;
  if (contains_any(h, {"kock", "risk"})) {
    static const std::array<std::pair<std::string_view, Signal>, 7> words{{{"alacsony", Signal::Green},
                                                                           {"low", Signal::Green},
                                                                           {"kozep", Signal::Amber},
                                                                           {"medium", Signal::Amber},
                                                                           {"moderate", Signal::Amber},
                                                                           {"magas", Signal::Red},
                                                                           {"high", Signal::Red}}};
    // Stems are searched within the folded text, so "Közepes" becomes "kozepes" and matches
    // "kozep". The first hit in list order wins.
    for (const auto& [w, s] : words)
      if (v.find(w) != std::string::npos) return s;
  }
  if (contains_any(h, {"trend", "moz", "movement"})) {
    // Green words are tested before red ones, so a text with both gets green.
    if (contains_any(v, {"nov", "emelk", "grow", "up"})) return Signal::Green;
    if (contains_any(v, {"csokk", "declin", "down"})) return Signal::Red;
    if (contains_any(v, {"stabil", "stable"})) return Signal::Amber;
  }
  // Here small numbers are good: 2 is green, 3 up to just below 7 is amber, and 7 or more is red.
  if (contains_any(h, {"szlet", "stockout", "shortage", "vissz", "return"}))
    if (auto x = parse_sheet_number(cell_text))
      return *x < 3 ? Signal::Green : *x >= 7 ? Signal::Red : Signal::Amber;
  return Signal::None;
}

std::string valid_table_name(std::string_view requested) {
  std::string out;
  for (std::size_t i = 0; i < requested.size(); ++i) {
    char c = requested[i];
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept so that accented letters survive; whether they form valid UTF-8
    // is checked once the whole name is built.
    if (is_ascii_letter(c) || is_digit(c) || c == '_' || c == '.' || u >= 0x80)
      out += c;
    else
      out += '_';
  }
  // When the text is not valid UTF-8, each non-ASCII byte becomes an underscore and the ASCII part
  // stays.
  if (!valid_utf8(out)) {
    std::string ascii;
    for (char c : out) ascii += static_cast<unsigned char>(c) >= 0x80 ? '_' : c;
    out = ascii;
  }
  // Each input byte yields one output byte, so this happens only for an empty request.
  if (out.empty()) return "Table";
  // An underscore in front cures both a bad first character and a reserved form: "2024" becomes
  // "_2024" and "A1" becomes "_A1".
  if (!(is_ascii_letter(out[0]) || out[0] == '_' || static_cast<unsigned char>(out[0]) >= 0x80) ||
      reads_as_reference(out))
    out.insert(out.begin(), '_');
  // Done after the prefix, which can add a byte. The limit counts bytes, so the cut may split a
  // character; its leftover bytes are dropped until the text is valid again.
  if (out.size() > 255) {
    out.resize(255);
    while (!out.empty() && !valid_utf8(out)) out.pop_back();
  }
  return out;
}

std::string unique_table_name(const std::string& name, const std::vector<std::string>& taken) {
  std::unordered_set<std::string> lower;
  for (const auto& t : taken) lower.insert(ascii_lower(t));
  if (!lower.contains(ascii_lower(name))) return name;
  // Splits off the trailing digits so that they are counted up: with "Table9" taken the stem is
  // "Table" and the first candidate "Table10". "Sales" has no digits and goes on to "Sales2".
  std::size_t cut = name.size();
  while (cut > 0 && is_digit(name[cut - 1])) --cut;
  std::string stem = name.substr(0, cut);
  unsigned long long n = 2;
  // At most nine digits are converted, which keeps stoull in range; a longer number starts again
  // from 2.
  if (cut < name.size() && name.size() - cut <= 9) n = std::stoull(name.substr(cut)) + 1;
  // Ends because the taken names are finite and each candidate is different.
  for (;; ++n) {
    std::string candidate = stem + std::to_string(n);
    if (!lower.contains(ascii_lower(candidate))) return candidate;
  }
}

std::string table_part_xml(const TablePart& t) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  decl.append_attribute("standalone").set_value("yes");
  auto table = doc.append_child("table");
  table.append_attribute("xmlns").set_value("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
  table.append_attribute("id").set_value(t.id);
  table.append_attribute("name").set_value(t.name.c_str());
  table.append_attribute("displayName").set_value(t.name.c_str());
  table.append_attribute("ref").set_value(t.ref.c_str());
  table.append_attribute("totalsRowShown").set_value(0);
  // The filter covers the same range as the table, header row included.
  table.append_child("autoFilter").append_attribute("ref").set_value(t.ref.c_str());
  auto cols = table.append_child("tableColumns");
  cols.append_attribute("count").set_value(static_cast<unsigned>(t.columns.size()));
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    auto c = cols.append_child("tableColumn");
    // Column ids count from 1 in sheet order, and the names must be those from table_column_names
    // or equally distinct.
    c.append_attribute("id").set_value(static_cast<unsigned>(i + 1));
    c.append_attribute("name").set_value(t.columns[i].c_str());
  }
  auto info = table.append_child("tableStyleInfo");
  info.append_attribute("name").set_value(t.style.c_str());
  info.append_attribute("showFirstColumn").set_value(0);
  info.append_attribute("showLastColumn").set_value(0);
  info.append_attribute("showRowStripes").set_value(1);
  info.append_attribute("showColumnStripes").set_value(0);
  std::ostringstream out;
  // Written without indentation or line breaks.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

}  // namespace varnok::sheets
