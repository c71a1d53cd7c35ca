#include "commands/browser.hpp"

namespace varnok::browser {

Result<Answer> browser_autofill_login(const BrowserAutofillLoginArgs&) { return not_available("browser_autofill_login"); }
Result<Answer> browser_click(const BrowserClickArgs&) { return not_available("browser_click"); }
Result<Answer> browser_download(const BrowserDownloadArgs&) { return not_available("browser_download"); }
Result<Answer> browser_key(const BrowserKeyArgs&) { return not_available("browser_key"); }
Result<Answer> browser_list_tabs(const NoArgs&) { return not_available("browser_list_tabs"); }
Result<Answer> browser_screenshot(const NoArgs&) { return not_available("browser_screenshot"); }
Result<Answer> browser_shortcut(const BrowserShortcutArgs&) { return not_available("browser_shortcut"); }
Result<Answer> browser_switch_tab(const BrowserSwitchTabArgs&) { return not_available("browser_switch_tab"); }
Result<Answer> browser_type(const BrowserTypeArgs&) { return not_available("browser_type"); }
Result<Answer> browser_upload(const BrowserUploadArgs&) { return not_available("browser_upload"); }

}  // namespace varnok::browser
