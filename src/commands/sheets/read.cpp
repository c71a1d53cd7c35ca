#include "commands/sheets.hpp"

namespace varnok::sheets {

Result<Answer> sheet_profile(const SheetProfileArgs&) { return not_available("sheet_profile"); }
Result<Answer> sheet_query(const SheetQueryArgs&) { return not_available("sheet_query"); }
Result<Answer> sheet_read(const SheetReadArgs&) { return not_available("sheet_read"); }

}  // namespace varnok::sheets
