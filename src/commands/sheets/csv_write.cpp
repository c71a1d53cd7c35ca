#include "commands/sheets/csv_write.hpp"

#include <algorithm>
#include <filesystem>

#include "commands/sheets/cells.hpp"
#include "commands/sheets/csv.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

namespace varnok::sheets {

namespace {
// Padding makes the file rows x width fields; past this a single reference could ask for gigabytes.
constexpr std::uint64_t kMaxGridFields = 20'000'000;
}  // namespace

void place_grid_cell(std::uint32_t col, std::uint32_t row, std::string text, Grid& grid) {
  if (grid.size() < row) grid.resize(row);
  auto& r = grid[row - 1];
  if (r.size() < col) r.resize(col);
  r[col - 1] = std::move(text);
}

void append_csv_record(std::string& out, const std::vector<std::string>& fields, std::size_t width) {
  if (width == 1 && (fields.empty() || fields[0].empty())) {
    out += "\"\"\n";
    return;
  }
  for (std::size_t i = 0; i < width; ++i) {
    if (i) out += ',';
    if (i >= fields.size()) continue;
    const std::string& f = fields[i];
    bool quote = false;
    for (char c : f)
      if (c == ',' || c == '"' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

Result<std::string> write_csv_cells(const std::string& path, const std::optional<SheetRows>& rows,
                                    const std::optional<std::vector<CellEdit>>& cells,
                                    const std::optional<std::string>& start_cell) {
  CellAddress start{1, 1};
  if (start_cell)
    if (auto a = parse_cell_ref(*start_cell)) start = *a;
  // Every reference is checked before the file is read or written.
  std::vector<CellAddress> refs;
  if (cells) {
    for (const auto& c : *cells) {
      auto a = parse_cell_ref(c.ref);
      if (!a) return fail("bad_cell_ref: '" + c.ref + "'");
      refs.push_back(*a);
    }
  }
  Grid grid;
  std::error_code ec;
  // The existing content is kept whenever the file exists, so rows placed at a start cell do not lose the rest.
  if (std::filesystem::exists(std::filesystem::status(path, ec))) {
    CsvReader reader;
    if (auto err = reader.open(path); !err.empty()) return fail("Failed to open existing csv " + path + ": " + err);
    std::vector<std::string_view> fields;
    std::size_t count = 0;
    while (reader.next(fields, count)) grid.emplace_back(fields.begin(), fields.begin() + static_cast<long>(count));
    if (!reader.error().empty()) return fail("Failed to read existing csv row: " + reader.error());
  }
  std::uint64_t height = grid.size(), width = 0;
  for (const auto& r : grid) width = std::max<std::uint64_t>(width, r.size());
  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i)
      if (!(*rows)[i].empty()) {
        height = std::max<std::uint64_t>(height, start.row + i);
        width = std::max<std::uint64_t>(width, start.col + (*rows)[i].size() - 1);
      }
  for (const auto& a : refs) {
    height = std::max<std::uint64_t>(height, a.row);
    width = std::max<std::uint64_t>(width, a.col);
  }
  if (height > kMaxRows || width > kMaxCols || height * width > kMaxGridFields)
    return fail("csv_too_large: the written file would hold " + std::to_string(height) + " rows of " +
                std::to_string(width) + " fields; at most " + std::to_string(kMaxGridFields) +
                " fields are written");

  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i)
      for (std::size_t j = 0; j < (*rows)[i].size(); ++j)
        place_grid_cell(static_cast<std::uint32_t>(start.col + j), static_cast<std::uint32_t>(start.row + i),
                        std::string((*rows)[i][j]), grid);
  if (cells)
    for (std::size_t k = 0; k < cells->size(); ++k) place_grid_cell(refs[k].col, refs[k].row, (*cells)[k].value, grid);

  std::size_t w = 0;
  for (const auto& r : grid) w = std::max(w, r.size());
  std::string out;
  std::uint64_t written = 0;
  for (const auto& r : grid) {
    append_csv_record(out, r, w);
    for (const auto& f : r) written += !f.empty();
  }
  if (auto err = write_file_atomic(path, out)) return fail("Failed to create csv " + path + ": " + io_error_detail(err));

  std::uint64_t given = rows ? rows->size() : 0;
  Json o = Json::object();
  o["format"] = "csv";
  o["message"] = "Wrote " + std::to_string(grid.size()) + " row(s) to " + path + ".";
  o["mode"] = "new";
  o["path"] = path;
  o["status"] = "saved";
  o["written_cells"] = written;
  o["written_rows"] = std::max<std::uint64_t>(grid.size(), given);
  return encode(o);
}

}  // namespace varnok::sheets
