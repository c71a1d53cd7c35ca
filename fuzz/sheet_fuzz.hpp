#pragma once
// One workbook input through a reader: every sheet (a few at most) read and its first rows classified, streamed
// in one pass and in two, then the sheet_read body on the first sheet.
#include "commands/sheets/internal.hpp"
#include "commands/sheets/workbook.hpp"
#include "fuzz_util.hpp"

namespace varnok::fuzz {

// A used range may be a million rows wide apart; the readers are under test, not the row walk.
inline constexpr int kRowsPerSheet = 64;

inline void fuzz_workbook(Result<std::unique_ptr<sheets::WorkbookReader>> (*open)(const std::string&),
                          std::string_view file_name, const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch_file(file_name, data, size);
  auto book = open(path);
  if (!book) return;
  const std::vector<std::string> names = (*book)->sheet_names();
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    auto sheet = (*book)->read_sheet(names[i]);
    if (!sheet) continue;
    int rows = 0;
    sheets::SheetCell cell;
    sheet->for_each_row([&](std::span<const sheets::WbCell> cells) {
      for (const auto& c : cells) {
        sheets::cell_from_workbook(c, cell);
        (void)sheets::workbook_cell_text(c);
      }
      return ++rows < kRowsPerSheet;
    });
    // The one-pass read, where a reader has one, hands out the rows the two-pass read does.
    std::vector<std::vector<std::string>> two, once;
    auto take = [](std::vector<std::vector<std::string>>& out) {
      return [&out](std::span<const sheets::WbCell> cells) {
        auto& r = out.emplace_back();
        for (const auto& c : cells) r.push_back(sheets::workbook_cell_text(c));
        return out.size() < kRowsPerSheet;
      };
    };
    auto no_height = [](std::uint64_t) {};
    auto a = (*book)->stream_sheet(names[i], no_height, take(two));
    auto b = (*book)->stream_sheet_once(names[i], [&] { once.clear(); }, no_height, take(once));
    if (a && b && two != once) std::abort();
  }
  (void)sheets::read_sheet_text(path, std::nullopt, 16);
}

}  // namespace varnok::fuzz
