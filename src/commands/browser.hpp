/*
 * Declares the argument records and functions of the browser commands, which task_command and
 * bounded_command turn into table entries. A record starts out empty, is filled by key, and
 * reaches its function as a const reference. BrowserProfileArg is a record inside another, so it
 * lists its pairs in fields() instead of params() and carries a name and a length of its own. A
 * std::optional member tells a value that was left out from one that was sent empty.
 */
#pragma once
// Browser automation commands.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/args.hpp"
#include "core/no_args.hpp"

namespace varnok::browser {

// Field keys are camelCase here, unlike every other record.
struct BrowserProfileArg {
  std::string kind;
  std::optional<std::string> executable_path;
  std::optional<std::string> profile_dir;
  // Sixteen bits hold the whole port range, 0 to 65535, and a missing value stays distinct from
  // port 0.
  std::optional<std::uint16_t> remote_debugging_port;
  std::optional<std::string> cdp_endpoint;
  static constexpr std::string_view record_name = "BrowserProfileArg";
  // Equals the number of pairs in fields(), so the two change together when a member is added.
  static constexpr std::size_t min_array_len = 5;
  static constexpr auto fields() {
    using R = BrowserProfileArg;
    return std::tuple{field("kind", &R::kind), field("executablePath", &R::executable_path),
                      field("profileDir", &R::profile_dir), field("remoteDebuggingPort", &R::remote_debugging_port),
                      field("cdpEndpoint", &R::cdp_endpoint)};
  }
};

struct BrowserAutofillLoginArgs {
  std::string username_field_target;
  std::optional<std::string> password_field_target;
  static constexpr auto params() { return std::tuple{field("usernameFieldTarget", &BrowserAutofillLoginArgs::username_field_target), field("passwordFieldTarget", &BrowserAutofillLoginArgs::password_field_target)}; }
};

struct BrowserClickArgs {
  std::string target;
  static constexpr auto params() { return std::tuple{field("target", &BrowserClickArgs::target)}; }
};

struct BrowserDownloadArgs {
  // Neither a url nor a target is demanded by the record, so browser_download can be given one,
  // both or none.
  std::optional<std::string> url;
  std::optional<std::string> target;
  std::optional<std::string> save_as;
  static constexpr auto params() { return std::tuple{field("url", &BrowserDownloadArgs::url), field("target", &BrowserDownloadArgs::target), field("saveAs", &BrowserDownloadArgs::save_as)}; }
};

struct BrowserExtractTableArgs {
  std::optional<std::string> selector;
  static constexpr auto params() { return std::tuple{field("selector", &BrowserExtractTableArgs::selector)}; }
};

struct BrowserKeyArgs {
  std::string key;
  static constexpr auto params() { return std::tuple{field("key", &BrowserKeyArgs::key)}; }
};

struct BrowserOpenArgs {
  std::string url;
  std::optional<BrowserProfileArg> browser_profile;
  static constexpr auto params() { return std::tuple{field("url", &BrowserOpenArgs::url), field("browserProfile", &BrowserOpenArgs::browser_profile)}; }
};

struct BrowserReadArgs {
  std::optional<std::string> selector;
  std::optional<std::uint64_t> offset;  // where a read of a long text goes on, in characters
  static constexpr auto params() {
    return std::tuple{field("selector", &BrowserReadArgs::selector), field("offset", &BrowserReadArgs::offset)};
  }
};

struct BrowserShortcutArgs {
  // Several keys in the order sent, where BrowserKeyArgs carries a single string.
  std::vector<std::string> keys;
  static constexpr auto params() { return std::tuple{field("keys", &BrowserShortcutArgs::keys)}; }
};

struct BrowserSwitchTabArgs {
  std::string target_id;
  static constexpr auto params() { return std::tuple{field("targetId", &BrowserSwitchTabArgs::target_id)}; }
};

struct BrowserTypeArgs {
  std::string target;
  std::string text;
  static constexpr auto params() { return std::tuple{field("target", &BrowserTypeArgs::target), field("text", &BrowserTypeArgs::text)}; }
};

struct BrowserUploadArgs {
  std::optional<std::string> target;
  std::string path;
  static constexpr auto params() { return std::tuple{field("target", &BrowserUploadArgs::target), field("path", &BrowserUploadArgs::path)}; }
};

struct BrowserWaitArgs {
  // The three conditions are independent: the record allows several at once or none, and leaves
  // their precedence to browser_wait.
  std::optional<std::string> text;
  std::optional<std::string> selector;
  // Whole and unsigned, so neither a fraction nor a negative wait can be held.
  std::optional<std::uint64_t> seconds;
  static constexpr auto params() { return std::tuple{field("text", &BrowserWaitArgs::text), field("selector", &BrowserWaitArgs::selector), field("seconds", &BrowserWaitArgs::seconds)}; }
};

// All of these return Result<Answer> and take one record by const reference. body_traits matches
// that form alone, so a function declared otherwise does not compile as a table entry.
Result<Answer> browser_autofill_login(const BrowserAutofillLoginArgs&);
Result<Answer> browser_click(const BrowserClickArgs&);
// The four functions that take NoArgs get takes_args set to false by task_command.
Result<Answer> browser_close(const NoArgs&);
// This one, browser_open and browser_wait are entered with bounded_command, so their longer waits
// stay off the quick lane that the others use.
Result<Answer> browser_download(const BrowserDownloadArgs&);
Result<Answer> browser_extract_table(const BrowserExtractTableArgs&);
Result<Answer> browser_key(const BrowserKeyArgs&);
Result<Answer> browser_list_tabs(const NoArgs&);
Result<Answer> browser_open(const BrowserOpenArgs&);
Result<Answer> browser_probe(const NoArgs&);
Result<Answer> browser_read(const BrowserReadArgs&);
Result<Answer> browser_screenshot(const NoArgs&);
Result<Answer> browser_shortcut(const BrowserShortcutArgs&);
Result<Answer> browser_switch_tab(const BrowserSwitchTabArgs&);
Result<Answer> browser_type(const BrowserTypeArgs&);
Result<Answer> browser_upload(const BrowserUploadArgs&);
Result<Answer> browser_wait(const BrowserWaitArgs&);

}  // namespace varnok::browser
