#pragma once
// Saving a workbook whose formulas may have changed inputs, so that no reader takes an old result for a current
// one: every cached formula result is dropped, LibreOffice (headless) computes them on a copy, and the results
// are put back into our package; what cannot be computed stays without a result and the workbook asks for a
// full recalculation when it is opened.
#include <cstdint>
#include <string>

#include "commands/sheets/edit.hpp"
#include "commands/sheets/formula_deps.hpp"

namespace varnok::sheets {

enum class FormulaPass {
  Compute,  // compute the results now
  Defer,    // drop them only; the caller converts the file with LibreOffice, which computes them then
};

struct FormulaOutcome {
  std::uint64_t computed = 0;  // formula cells given a fresh result
  std::uint64_t pending = 0;   // formula cells left without one
};

// True when a text written as a cell value is a formula.
bool is_formula_text(std::string_view text);

// Whether writing values into `changed` needs the formulas computed again: some formula may read them or
// stands on them, or has no result yet. Asked before the write changes a sheet; a workbook that cannot be
// read for it counts as yes.
bool write_needs_recalculation(EditWorkbook& wb, const std::vector<SheetArea>& changed);

// Saves `wb` (changed, not saved yet) to `path`; the errors are "Failed to save xlsx {path}: …". The path
// changes once, at the end, whether or not the results could be computed.
Result<FormulaOutcome> save_with_fresh_formulas(EditWorkbook& wb, const std::string& path, FormulaPass pass);

// Adds what the outcome tells to a write's answer: "recalculated_cells", and for cells left without a result
// "needs_recalculation" and a "note".
void describe_formula_outcome(const FormulaOutcome& outcome, Json& answer);

}  // namespace varnok::sheets
