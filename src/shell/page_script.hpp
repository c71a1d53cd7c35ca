#pragma once
#include <string_view>

namespace varnok::shell {

// The script every page gets before its own (src/shell/page/init.js): defines window.__VARNOK__ through
// `__varnokBoot({label, transport, url?})`, intercepts outside links, and shows alert() natively.
extern const std::string_view kPageScript;

}  // namespace varnok::shell
