#pragma once
// Whether changed cells can alter any formula result of a workbook, told from the references the formulas
// name. Whatever cannot be resolved with certainty counts as a dependency: a wrong "yes" costs a
// recalculation, a wrong "no" leaves a stale result.
#include <optional>
#include <string>
#include <vector>

#include "commands/sheets/cells.hpp"

namespace varnok::sheets {

// One formula cell as a worksheet stores it.
struct FormulaCell {
  std::string sheet;
  CellAddress at;
  std::string text;                // without "="; empty for the followers of a shared formula
  std::string type;                // the f element's t: "", "normal", "array", "shared" or "dataTable"
  std::optional<CellRange> ref;    // the area an array, shared or data-table formula covers
  std::string shared_index;        // si of a shared formula
  bool always_calculated = false;  // ca="1", or a dynamic array whose spill area the file does not fix
};

struct WorkbookFormulas {
  std::vector<std::string> sheets;  // in workbook order
  std::vector<std::string> names;   // defined names (a named function may read any cell)
  bool macros = false;              // a VBA project, whose functions may read any cell
  std::vector<FormulaCell> formulas;
};

struct SheetArea {
  std::string sheet;
  CellRange range;
};

// True when writing values into `changed` may alter a formula's result, or overwrites a formula cell or a
// cell an array, shared or data-table formula covers. Sheet names match case-insensitively.
bool changes_may_affect_formulas(const WorkbookFormulas& book, const std::vector<SheetArea>& changed);

}  // namespace varnok::sheets
