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
  std::optional<std::string> session_id;  // another target's session (a frame from another site); the page's by default
};
Result<std::string> evaluate_expression(CdpConnection& conn, const std::string& expression, EvalOptions options = {});
struct FrameAnswer {
  std::string text;
  std::optional<std::string> frame_id;  // the child frame that answered; none for the main frame
  std::vector<std::string> unreadable;  // frames that could not be searched, each as "{url} ({reason})"
};
// A child frame of the active page and where its scripts run: an isolated world of a frame in the page's own
// process, or the main world of a frame from another site through that frame's own target.
struct PageFrame {
  std::string frame_id;
  std::string url;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> context_id;
  std::optional<std::string> error;  // set when the frame cannot be reached
};
std::vector<PageFrame> child_frames(CdpConnection& conn);
Result<std::string> evaluate_in_frame(CdpConnection& conn, const PageFrame& frame, const std::string& script);
Result<FrameAnswer> evaluate_in_frames_located(CdpConnection& conn, const std::string& script, bool user_gesture = false);
// " (not searched: …)" naming the frames a search could not look into; empty when there are none.
std::string frames_not_read(const std::vector<std::string>& frames);
Result<std::string> evaluate_in_frames(CdpConnection& conn, const std::string& script, bool user_gesture = false);
// The frames of a frame tree node, depth first, each as {frame id, URL}; the node's own frame comes first.
void collect_frame_ids(const Json& node, std::vector<std::pair<std::string, std::string>>& out);
void wait_for_page_ready(CdpConnection& conn);

extern const std::string PAGE_SUMMARY_SCRIPT;
extern const std::string FRAME_SUMMARY_SCRIPT;  // the inputs and buttons of one child frame; empty when it has none
std::string element_text_script(const std::string& selector);
std::string table_script(const std::string& selector);
std::string click_script(const std::string& target);
std::string type_script(const std::string& target, const std::string& text);
std::string input_centre_script(const std::string& target);
std::string login_check_script(const std::string& username_target, const std::string& password_target);
std::string download_link_script(const std::string& url);

}  // namespace varnok::browser
