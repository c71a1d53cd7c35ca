/*
 * Turns raw strings from a workbook package into text, sheet locations and date flags. Sheet names
 * are paired with relationship targets by id, and a sheet's part is checked against the zip only
 * when asked for. Date styles are gathered first and resolved in one step by finish(), which
 * is_date() depends on.
 */
#include "commands/sheets/xlsx_common.hpp"

#include "commands/sheets/workbook.hpp"
#include "core/utf8.hpp"

namespace varnok::sheets {

namespace {

// Reads a seven-character `_xHHHH_` group at `at`; -1 means none starts there, whether the text is
// too short, a mark is missing or a digit is not hexadecimal.
int hex_unit(std::string_view s, std::size_t at) {
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
  int v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}


}  // namespace

std::string decode_x_escapes(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const int u = hex_unit(s, i);
    if (u < 0) {
      // Moving on by one byte makes `_x005F_x000D_` come out as `_x000D_`: the first group gives
      // the underscore, and the rest no longer starts with one.
      out += s[i++];
      continue;
    }
    i += 7;
    if (u >= 0xD800 && u < 0xDC00) {
      const int low = hex_unit(s, i);
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00));
        i += 7;
        continue;
      }
    }
    if ((u >= 0xD800 && u < 0xE000)) {
      out.append(s, i - 7, 7);  // a lone surrogate is no character: kept as written
      continue;
    }
    append_utf8(out, static_cast<std::uint32_t>(u));
  }
  return out;
}

bool is_1904_flag(std::string_view value) {
  if (value == "1") return true;
  if (value.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if ((value[i] | 0x20) != "true"[i]) return false;
  return true;
}

bool is_date_format_code(std::string_view code) {
  bool in_quote = false, in_bracket = false;
  std::string bracket;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // Quoted text is literal, so `"days" 0` is not taken for a date.
    if (in_quote) {
      if (c == '"') in_quote = false;
      continue;
    }
    if (in_bracket) {
      if (c == ']') {
        in_bracket = false;
        // [h], [mm], [ss] are elapsed-time codes
        if (!bracket.empty() && (bracket[0] == 'h' || bracket[0] == 'H' || bracket[0] == 'm' || bracket[0] == 'M' ||
                                 bracket[0] == 's' || bracket[0] == 'S'))
          return true;
      } else {
        bracket += c;
      }
      continue;
    }
    if (c == '"') in_quote = true;
    else if (c == '[') in_bracket = true, bracket.clear();
    else if (c == '\\' || c == '_' || c == '*') ++i;
    else if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'h' || c == 'H' ||
             c == 's' || c == 'S')
      return true;
  }
  return false;
}

bool is_builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

PackageSheets::PackageSheets(const std::vector<std::pair<std::string, std::string>>& sheets,
                             const std::vector<Relationship>& rels) {
  // names_ and targets_ stay index for index. A sheet whose id matches no relationship keeps an
  // empty target, which part_of() reports as an error.
  for (const auto& [name, id] : sheets) {
    std::string target;
    for (const auto& rel : rels)
      if (rel.id == id) target = rel.target;
    names_.push_back(name);
    targets_.push_back(std::move(target));
  }
  for (const auto& rel : rels) {
    if (rel.type.ends_with("/sharedStrings")) sst_part_ = rel.target;
    if (rel.type.ends_with("/styles")) styles_part_ = rel.target;
  }
}

Result<std::string> PackageSheets::part_of(const ZipReader& zip, const std::string& name) const {
  auto i = sheet_position(names_, name);
  if (!i) return std::unexpected(i.error());
  const auto& target = targets_[*i];
  if (target.empty() || !zip.has(target)) return fail("Zip error: sheet part missing for " + name);
  return target;
}

void DateStyles::finish() {
  is_date_.clear();
  for (unsigned id : style_formats_) {
    // A format the workbook defines wins over the built-in ranges. With 164 added as a date,
    // styles of formats 0, 14 and 164 resolve to false, true, true.
    auto it = custom_.find(id);
    is_date_.push_back(it != custom_.end() ? it->second : is_builtin_date_format(id));
  }
}

}  // namespace varnok::sheets
