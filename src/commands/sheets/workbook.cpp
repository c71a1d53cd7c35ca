#include "commands/sheets/workbook.hpp"

#include <algorithm>

namespace varnok::sheets {

namespace {
constexpr std::uint64_t kMaxCells = 20'000'000;
}

Result<void> SheetData::add(std::uint32_t row, std::uint32_t col, WbCell&& cell) {
  if (cell.kind == WbCell::Kind::Empty) return {};
  if (row == 0 || col == 0 || row > kMaxRows || col > kMaxCols)
    return fail("cell outside the sheet limits (row " + std::to_string(row) + ", column " + std::to_string(col) + ")");
  if (++cells_ > kMaxCells) return fail("the sheet holds more than " + std::to_string(kMaxCells) + " cells");
  if (rows_.empty() || rows_.back().number != row) {
    if (!rows_.empty() && rows_.back().number > row) sorted_ = false;
    rows_.push_back(Row{row, {}});
  }
  auto& cells = rows_.back().cells;
  if (!cells.empty() && cells.back().first >= col) sorted_ = false;
  cells.emplace_back(col, std::move(cell));
  first_row_ = std::min(first_row_, row);
  last_row_ = std::max(last_row_, row);
  first_col_ = std::min(first_col_, col);
  last_col_ = std::max(last_col_, col);
  return {};
}

void SheetData::finish() {
  if (sorted_) return;
  // Rows or cells out of order: merge rows with the same number, later cells winning.
  std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.number < b.number; });
  std::vector<Row> merged;
  for (auto& r : rows_) {
    if (!merged.empty() && merged.back().number == r.number) {
      for (auto& c : r.cells) merged.back().cells.push_back(std::move(c));
    } else {
      merged.push_back(std::move(r));
    }
  }
  for (auto& r : merged) {
    std::stable_sort(r.cells.begin(), r.cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint32_t, WbCell>> uniq;
    for (auto& c : r.cells) {
      if (!uniq.empty() && uniq.back().first == c.first)
        uniq.back() = std::move(c);
      else
        uniq.push_back(std::move(c));
    }
    r.cells = std::move(uniq);
  }
  rows_ = std::move(merged);
  sorted_ = true;
}

void SheetData::for_each_row(const std::function<bool(std::span<const WbCell>)>& row) const {
  if (rows_.empty()) return;
  std::vector<WbCell> cells(width());
  const WbCell blank;
  auto it = rows_.begin();
  for (std::uint64_t r = first_row_; r <= last_row_; ++r) {
    for (auto& c : cells) c.kind = WbCell::Kind::Empty, c.text.clear();
    if (it != rows_.end() && it->number == r) {
      for (const auto& [col, cell] : it->cells) cells[col - first_col_] = cell;
      ++it;
    }
    if (!row(cells)) return;
  }
}

Result<std::unique_ptr<WorkbookReader>> open_workbook(const std::string& path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  std::string ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? "" : path.substr(dot + 1);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_xlsx(path);
  if (ext == "xlsb") return open_xlsb(path);
  if (ext == "xls" || ext == "xla") return open_xls(path);
  if (ext == "ods") return open_ods(path);
  for (auto opener : {open_xls, open_xlsx, open_xlsb, open_ods}) {
    auto r = opener(path);
    if (r) return r;
  }
  return fail("Cannot detect file format");
}

Result<std::size_t> sheet_position(const std::vector<std::string>& names, const std::string& name) {
  std::size_t i = 0;
  while (i < names.size() && names[i] != name) ++i;
  if (i == names.size()) return fail("Worksheet '" + name + "' not found");
  return i;
}

}  // namespace varnok::sheets
