#include "commands/browser.hpp"

namespace varnok::browser {

Result<Answer> browser_close(const NoArgs&) { return not_available("browser_close"); }
Result<Answer> browser_extract_table(const BrowserExtractTableArgs&) { return not_available("browser_extract_table"); }
Result<Answer> browser_open(const BrowserOpenArgs&) { return not_available("browser_open"); }
Result<Answer> browser_probe(const NoArgs&) { return not_available("browser_probe"); }
Result<Answer> browser_read(const BrowserReadArgs&) { return not_available("browser_read"); }
Result<Answer> browser_wait(const BrowserWaitArgs&) { return not_available("browser_wait"); }

}  // namespace varnok::browser
