#include "commands/sheets.hpp"

namespace varnok::sheets {

Result<Answer> sheet_write(const SheetWriteArgs&) { return not_available("sheet_write"); }

}  // namespace varnok::sheets
