#include "commands/sheets.hpp"

namespace varnok::sheets {

Result<Answer> sheet_autofit_columns(const SheetAutofitColumnsArgs&) { return not_available("sheet_autofit_columns"); }
Result<Answer> sheet_format_range(const SheetFormatRangeArgs&) { return not_available("sheet_format_range"); }
Result<Answer> sheet_set_autofilter(const SheetSetAutofilterArgs&) { return not_available("sheet_set_autofilter"); }

}  // namespace varnok::sheets
