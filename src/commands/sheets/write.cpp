#include "commands/sheets.hpp"

namespace varnok::sheets {

Result<Answer> sheet_add_chart(const SheetAddChartArgs&) { return not_available("sheet_add_chart"); }
Result<Answer> sheet_add_table(const SheetAddTableArgs&) { return not_available("sheet_add_table"); }
Result<Answer> sheet_autofit_columns(const SheetAutofitColumnsArgs&) { return not_available("sheet_autofit_columns"); }
Result<Answer> sheet_format_range(const SheetFormatRangeArgs&) { return not_available("sheet_format_range"); }
Result<Answer> sheet_set_autofilter(const SheetSetAutofilterArgs&) { return not_available("sheet_set_autofilter"); }
Result<Answer> sheet_write(const SheetWriteArgs&) { return not_available("sheet_write"); }

}  // namespace varnok::sheets
