#include "commands/sheets/xlsx_common.hpp"

#include "commands/sheets/workbook.hpp"

namespace varnok::sheets {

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
    auto it = custom_.find(id);
    is_date_.push_back(it != custom_.end() ? it->second : is_builtin_date_format(id));
  }
}

}  // namespace varnok::sheets
