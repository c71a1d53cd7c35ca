#include "commands/sheets.hpp"

namespace varnok::sheets {

Result<Answer> sheet_add_chart(const SheetAddChartArgs&) { return not_available("sheet_add_chart"); }
Result<Answer> sheet_add_table(const SheetAddTableArgs&) { return not_available("sheet_add_table"); }

}  // namespace varnok::sheets
