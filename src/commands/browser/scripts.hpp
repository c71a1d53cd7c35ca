#pragma once
// Running the system's own scripts in the automated page, in its child frames, and waiting for it to settle.
#include <optional>
#include <string>
#include <vector>

#include "commands/browser/cdp.hpp"

namespace varnok::browser {

// A text as a JSON string literal that is also a valid JavaScript literal (U+2028/U+2029 escaped too).
std::string js_literal(const std::string& text);
std::string script_value_text(const Json& value);

struct EvalOptions {
  std::optional<std::int64_t> context_id;
  bool user_gesture = false;
};
Result<std::string> evaluate_expression(CdpConnection& conn, const std::string& expression, EvalOptions options = {});
struct FrameAnswer {
  std::string text;
  std::optional<std::string> frame_id;  // the child frame that answered; none for the main frame
};
Result<FrameAnswer> evaluate_in_frames_located(CdpConnection& conn, const std::string& script, bool user_gesture = false);
Result<std::string> evaluate_in_frames(CdpConnection& conn, const std::string& script, bool user_gesture = false);
void collect_frame_ids(const Json& node, std::vector<std::string>& out);
void wait_for_page_ready(CdpConnection& conn);

extern const char* const PAGE_SUMMARY_SCRIPT;
std::string element_text_script(const std::string& selector);
std::string table_script(const std::string& selector);
std::string click_script(const std::string& target);
std::string type_script(const std::string& target, const std::string& text);
std::string input_centre_script(const std::string& target);
std::string login_check_script(const std::string& username_target, const std::string& password_target);
std::string download_link_script(const std::string& url);

}  // namespace varnok::browser
