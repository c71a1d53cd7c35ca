/*
 * Drives a live browser page over the DevTools protocol: clicks, typing, keys, login autofill, tab
 * switches, screenshots, uploads and downloads. The public commands at the end check what can be
 * judged without a browser, then hand a lambda to with_browser_session, and the helpers above do
 * the work on the connection it supplies. Elements are reached either by scripts evaluated across
 * frames or by DOM and Input requests sent through page_send. The helpers share the connection's
 * state: active and previous tab ids, known targets and the download lists. A download goes on
 * after its session, when the finished file is moved to its final name.
 */
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "commands/browser.hpp"
#include "commands/browser/keys.hpp"
#include "commands/browser/scripts.hpp"
#include "commands/browser/session.hpp"
#include "commands/fs/no_follow.hpp"
#include "core/regular_file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace varnok::browser {
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A typed text never reaches an answer or an error line.
std::string scrub(std::string line, const std::string& secret) {
  // An empty secret is found at position 0 of every string, so without this return the loop below
  // would never end.
  if (secret.empty()) return line;
  for (std::size_t at; (at = line.find(secret)) != std::string::npos;) line.replace(at, secret.size(), "***");
  return line;
}

// The script answers in plain text and its prefix decides the result: NOT_FOUND becomes an error
// that also mentions frames that could not be read, AMBIGUOUS is handed on as the error text
// itself, and anything else is the success answer.
Result<std::string> click_target(CdpConnection& conn, const std::string& target) {
  // Taken as a copy before the click, because the id on the connection may change while the click
  // and the page wait are handled.
  const auto before = conn.active_target_id;
  // Run as a user gesture so that a popup the click opens is not blocked.
  auto answer = evaluate_in_frames_located(conn, click_script(target), true);
  if (!answer) return std::unexpected(answer.error());
  if (answer->text.starts_with("NOT_FOUND"))
    return fail(fmt::format("No element matching \"{}\" was found on the page{}", target, frames_not_read(answer->unreadable)));
  if (answer->text.starts_with("AMBIGUOUS")) return fail(answer->text);
  wait_for_page_ready(conn);
  // A changed id means the move to another tab has already been noticed. Otherwise the targets are
  // read again, and a failure there is dropped, since the click itself has already succeeded.
  if (conn.active_target_id == before) (void)refresh_targets(conn);
  return answer->text;
}

// Follows the same prefix rules as click_target, but neither asks for a user gesture nor waits for
// the page afterwards.
Result<std::string> type_into_target(CdpConnection& conn, const std::string& target, const std::string& text) {
  auto answer = evaluate_in_frames_located(conn, type_script(target, text));
  // The script carries the typed text, so an error line could quote it; the text is masked before
  // the line leaves.
  if (!answer) return fail(scrub(answer.error().line, text));
  if (answer->text.starts_with("NOT_FOUND"))
    return fail(fmt::format("No input matching \"{}\" was found on the page{}", target, frames_not_read(answer->unreadable)));
  if (answer->text.starts_with("AMBIGUOUS")) return fail(answer->text);
  return answer->text;
}

// A position in viewport coordinates. The default of 0,0 also serves frame_offset as "no shift".
struct Point {
  double x = 0, y = 0;
};

// Averages the corners of the content quad, a flat list of alternating x and y. For
// [10,20,110,20,110,60,10,60] the x sum is 240 and the y sum 160, four of each, so the centre is
// 60,40.
std::optional<Point> quad_centre(const Json& result) {
  if (!result.is_object() || !result.contains("model") || !result["model"].is_object()) return std::nullopt;
  const Json& quad = result["model"].value("content", Json());
  if (!quad.is_array()) return std::nullopt;
  double sx = 0, sy = 0;
  int nx = 0, ny = 0;
  for (std::size_t i = 0; i < quad.size(); ++i) {
    // The index decides between x and y, so skipping an entry that is not a number does not shift
    // the ones after it.
    if (!quad[i].is_number()) continue;
    if (i % 2 == 0) sx += quad[i].get<double>(), ++nx;
    else sy += quad[i].get<double>(), ++ny;
  }
  // Keeps the division below from running with a zero count.
  if (nx == 0 || ny == 0) return std::nullopt;
  return Point{sx / nx, sy / ny};
}

std::optional<std::int64_t> int_member(const Json& v, const char* key) {
  // The contains test has to come before the lookup, because operator[] on a const Json is
  // undefined for a missing key. A fraction or a string counts as absent too, which leaves callers
  // a single check.
  if (!v.is_object() || !v.contains(key) || !v[key].is_number_integer()) return std::nullopt;
  return v[key].get<std::int64_t>();
}

// The session is looked up anew for each request, so callers never hold a session id across steps
// that may change the active tab. Browser-wide requests bypass this and call cdp_send without a
// session.
Result<Json> page_send(CdpConnection& conn, const std::string& method, Json params) {
  auto session = ensure_page_session(conn);
  if (!session) return std::unexpected(session.error());
  return cdp_send(conn, method, std::move(params), *session);
}

// Treats the target as a CSS selector. Every failure becomes nullopt, not an error, because
// locate_element_center then tries its script instead.
std::optional<Point> locate_by_dom(CdpConnection& conn, const std::string& target) {
  // The later requests need node ids, and those are handed out for the document fetched here, so
  // this request must come first.
  auto doc = page_send(conn, "DOM.getDocument", Json{{"depth", -1}, {"pierce", true}});
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto root = int_member(doc->value("root", Json()), "nodeId");
  if (!root) return std::nullopt;
  auto found = page_send(conn, "DOM.querySelector", Json{{"nodeId", *root}, {"selector", target}});
  if (!found) return std::nullopt;
  const auto node = int_member(*found, "nodeId");
  // A selector without a match is answered with node id 0, not with an error.
  if (!node || *node == 0) return std::nullopt;
  (void)page_send(conn, "DOM.scrollIntoViewIfNeeded", Json{{"nodeId", *node}});
  // Read after the scroll, because the box is given relative to the viewport and scrolling moves
  // it.
  auto box = page_send(conn, "DOM.getBoxModel", Json{{"nodeId", *node}});
  if (!box) return std::nullopt;
  return quad_centre(*box);
}

// Top-left corner of a child frame's element in the top page, so frame coordinates can be clicked.
Point frame_offset(CdpConnection& conn, const std::string& frame_id) {
  auto owner = page_send(conn, "DOM.getFrameOwner", Json{{"frameId", frame_id}});
  // Each failure in this function yields a zero offset, so the caller's point then stays in the
  // frame's own coordinates.
  if (!owner) return {};
  const auto backend = int_member(*owner, "backendNodeId");
  if (!backend) return {};
  auto box = page_send(conn, "DOM.getBoxModel", Json{{"backendNodeId", *backend}});
  // On a non-const Json, operator[] adds a null for a missing "model"; the is_object test then
  // turns that away.
  if (!box || !box->is_object() || !(*box)["model"].is_object()) return {};
  const Json& content = (*box)["model"].value("content", Json());
  // The quad starts with its top-left corner, so entries 0 and 1 are the wanted x and y. The
  // content box is used because the child page begins inside the frame element's border and
  // padding.
  if (!content.is_array() || content.size() < 2 || !content[0].is_number() || !content[1].is_number()) return {};
  return Point{content[0].get<double>(), content[1].get<double>()};
}

// Tries the selector in the DOM first and falls back to a script run in the frames, which answers
// either NOT_FOUND or a JSON array with x and y. The script route is the one that can yield a
// point relative to a child frame.
Result<Point> locate_element_center(CdpConnection& conn, const std::string& target) {
  if (auto p = locate_by_dom(conn, target)) return *p;
  auto answer = evaluate_in_frames_located(conn, input_centre_script(target));
  if (!answer) return std::unexpected(answer.error());
  if (answer->text == "NOT_FOUND") return fail("target_not_found");
  Json numbers;
  try {
    numbers = Json::parse(answer->text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (!numbers.is_array() || !std::all_of(numbers.begin(), numbers.end(), [](const Json& v) { return v.is_number(); }))
    return fail("invalid type: expected a sequence of numbers");
  // "[]" ends here, "[12]" fails on the next check, and of "[12,30,5]" only 12 and 30 are used.
  if (numbers.empty()) return fail("missing x");
  if (numbers.size() < 2) return fail("missing y");
  Point p{numbers[0].get<double>(), numbers[1].get<double>()};
  // Mouse events take coordinates of the top page. An answer of [40,15] from a frame whose content
  // starts at 200,300 becomes 240,315.
  if (answer->frame_id) {
    const Point offset = frame_offset(conn, *answer->frame_id);
    p.x += offset.x;
    p.y += offset.y;
  }
  return p;
}

Result<Json> read_login_fill_state(CdpConnection& conn, const std::string& user_target,
                                   const std::optional<std::string>& password_target) {
  auto text = evaluate_expression(conn, login_check_script(user_target, password_target.value_or("input[type=password]")));
  if (!text) return std::unexpected(text.error());
  try {
    Json state = Json::parse(*text);
    // autofill_login later stores a "status" member in this value, and Json throws on that for an
    // array, a number or a string.
    if (!state.is_object()) return fail("login check answered something other than an object");
    return state;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// One filled field is enough. The comparison is with the boolean true, so a 1 or a "yes" does not
// count.
bool filled(const Json& state) {
  return (state.contains("usernameFilled") && state["usernameFilled"] == true) ||
         (state.contains("passwordNonEmpty") && state["passwordNonEmpty"] == true);
}

// Gets the browser to offer its own saved login: it clicks the user field, waits and reads the
// fields, and if both are still empty picks a suggestion by keyboard and reads them again. The
// answer is the last state read with a "status" added; "not_filled" is a normal answer, not an
// error.
Result<std::string> autofill_login(CdpConnection& conn, const std::string& user_target,
                                   const std::optional<std::string>& password_target) {
  auto point = locate_element_center(conn, user_target);
  if (!point) return std::unexpected(point.error());
  // One click is a press and a release at the same point, in this order. If the press fails, the
  // release is not sent.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    auto sent = page_send(conn, "Input.dispatchMouseEvent",
                          Json{{"type", type}, {"x", point->x}, {"y", point->y}, {"button", "left"}, {"clickCount", 1}});
    if (!sent) return std::unexpected(sent.error());
  }
  std::this_thread::sleep_for(500ms);
  auto state = read_login_fill_state(conn, user_target, password_target);
  if (!state) return std::unexpected(state.error());
  // The keys are sent only while nothing is filled, since Enter in a completed form could submit
  // it. ArrowDown has to come first, with a pause, so that Enter has a highlighted entry to
  // accept.
  if (!filled(*state)) {
    (void)press_key_events(conn, "ArrowDown");
    std::this_thread::sleep_for(120ms);
    (void)press_key_events(conn, "Enter");
    std::this_thread::sleep_for(700ms);
    state = read_login_fill_state(conn, user_target, password_target);
    if (!state) return std::unexpected(state.error());
  }
  (*state)["status"] = filled(*state) ? "filled" : "not_filled";
  return encode(*state);
}

Result<std::string> switch_page_tab(CdpConnection& conn, const std::string& id) {
  (void)refresh_targets(conn);
  // Looked up after the refresh above, so a tab opened since the last command can be found.
  // Targets of other kinds than "page" are refused even when their id exists.
  const auto it = conn.targets.find(id);
  if (it == conn.targets.end() || it->second.target_type != "page") return fail(fmt::format("No page tab with target id {}", id));
  // Copied out of the entry, because the requests below may change the target map and leave the
  // iterator stale.
  const std::string url = it->second.url;
  const auto old_active = conn.active_target_id, old_previous = conn.previous_target_id;
  // ensure_page_session is given only the connection, so the new tab must already be the active
  // one when it runs. Both old ids are kept for the rollback.
  conn.previous_target_id = conn.active_target_id;
  conn.active_target_id = id;
  auto session = ensure_page_session(conn);
  if (!session) {
    // A failed switch keeps working on the tab that was active.
    conn.active_target_id = old_active;
    conn.previous_target_id = old_previous;
    return std::unexpected(session.error());
  }
  enable_page_domains(conn);
  (void)cdp_send(conn, "Page.bringToFront", Json::object(), *session);
  conn.tab_switch_note = fmt::format("AUTO_TAB_SWITCH: manual switch to tab {} {}", id, url);
  return fmt::format("Switched to tab {} {}", id, url);
}

// A width and height of 0 mean that the viewport size could not be read.
struct Capture {
  std::string base64;
  std::uint32_t width = 0, height = 0;
};

Result<Capture> capture_page_screenshot(CdpConnection& conn) {
  auto shot = page_send(conn, "Page.captureScreenshot", Json{{"format", "jpeg"}, {"quality", 70}});
  if (!shot) return std::unexpected(shot.error());
  if (!shot->is_object() || !shot->contains("data") || !(*shot)["data"].is_string()) return fail("CDP screenshot returned no data");
  Capture capture{(*shot)["data"].get<std::string>()};
  // The picture is already in hand, so a failure to read the size does not fail the command;
  // "[0,0]" stands in for it.
  auto size = evaluate_expression(conn, "JSON.stringify([window.innerWidth,window.innerHeight])");
  // With the last argument false, a parse error gives a discarded value instead of an exception.
  // That value is not an array, so the sizes stay 0.
  const Json dims = Json::parse(size ? *size : std::string("[0,0]"), nullptr, false);
  auto dim = [](const Json& v) -> std::optional<std::uint32_t> {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  };
  // One bad entry discards both sizes: "[1280,720]" is taken, while "[1280.5,720]" leaves 0 and 0,
  // since dim accepts only whole, non-negative numbers that fit 32 bits.
  if (dims.is_array() && std::all_of(dims.begin(), dims.end(), [&](const Json& v) { return dim(v).has_value(); })) {
    if (dims.size() > 0) capture.width = *dim(dims[0]);
    if (dims.size() > 1) capture.height = *dim(dims[1]);
  }
  return capture;
}

Result<std::string> upload_to_file_input(CdpConnection& conn, const std::optional<std::string>& target, const std::string& path) {
  // Only the root's node id is needed to start the search, so no children are requested.
  auto doc = page_send(conn, "DOM.getDocument", Json{{"depth", 0}});
  if (!doc) return std::unexpected(doc.error());
  const auto root = int_member(doc->is_object() ? doc->value("root", Json()) : Json(), "nodeId");
  if (!root) return fail("could not read document root");
  // A target of nothing but white space counts as no target, and the default selector for file
  // inputs is used.
  const bool blank = !target || std::all_of(target->begin(), target->end(), [](unsigned char c) { return std::isspace(c); });
  const std::string selector = blank ? "input[type=file]" : *target;
  auto found = page_send(conn, "DOM.querySelector", Json{{"nodeId", *root}, {"selector", selector}});
  if (!found) return std::unexpected(found.error());
  const auto node = int_member(*found, "nodeId");
  if (!node || *node == 0) return fail(fmt::format("No file input matching \"{}\" was found on the page", selector));
  auto set = page_send(conn, "DOM.setFileInputFiles", Json{{"files", Json::array({path})}, {"nodeId", *node}});
  if (!set) return std::unexpected(set.error());
  // Only report success when the input really holds the file.
  auto object = page_send(conn, "DOM.resolveNode", Json{{"nodeId", *node}});
  // Stays empty if any step of the read-back fails, so the comparison below then reports the
  // upload as not applied.
  std::string held;
  if (object && object->is_object() && (*object)["object"].is_object() && (*object)["object"].contains("objectId")) {
    auto names = page_send(conn, "Runtime.callFunctionOn",
                           Json{{"objectId", (*object)["object"]["objectId"]},
                                {"functionDeclaration", "function(){return this.files?Array.from(this.files).map(f=>f.name).join('\\n'):'';}"},
                                {"returnByValue", true}});
    if (names && names->is_object() && (*names)["result"].is_object() && (*names)["result"].value("value", Json()).is_string())
      held = (*names)["result"]["value"].get<std::string>();
  }
  // A page sees only file names, not folders, so for /tmp/report.pdf the input must hold exactly
  // "report.pdf". Names of several files are joined by line breaks and would not match.
  if (held != fsys::path(path).filename().string())
    return fail(fmt::format("upload_not_applied: the file input does not hold {}", path));
  return "Uploaded " + path;
}

// Helps browser_download tell a file target from a folder target. "a.txt" has an extension; "out"
// and ".config" do not, because a dot in first place only marks a hidden name.
bool has_extension(const fsys::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0;
}

// Moves without ever replacing an existing file; answers the error text of the last step that failed.
std::optional<std::string> move_no_replace(const fsys::path& from, const fsys::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  std::error_code ec;
  // An existing destination ends the move at once. Other failures, such as a move between file
  // systems, go on to the copy.
  if (errno == EEXIST) return os_error_detail(EEXIST);
  // With copy_options::none an existing destination is an error, so the fallback keeps the rule of
  // not replacing.
  fsys::copy_file(from, to, fsys::copy_options::none, ec);
  if (ec) return io_error_detail(ec);
  // The file has already arrived, so a failed removal does not fail the move; the source then
  // simply stays.
  fsys::remove(from, ec);
  return std::nullopt;
}

// For a taken "report.pdf" it tries "report (1).pdf", then "report (2).pdf" and so on.
// symlink_status does not follow links, so a dangling link also counts as taken. The name is only
// looked up, not reserved, which is why callers still move with move_no_replace.
fsys::path free_name(const fsys::path& wanted) {
  std::error_code ec;
  if (!fsys::exists(fsys::symlink_status(wanted, ec))) return wanted;
  const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
  for (int i = 1;; ++i) {
    fsys::path candidate = wanted.parent_path() / fmt::format("{} ({}){}", stem, i, ext);
    if (!fsys::exists(fsys::symlink_status(candidate, ec))) return candidate;
  }
}

// The guid is the file's name on disk in the download folder; the name is what the browser
// recorded for it and passes through safe_file_name before use.
struct DownloadDone {
  std::string guid;
  std::string name;
};

// With a url, a script starts the download; without one, the function waits for a download that
// begins after the call. It then polls the connection's download lists until an entry is completed
// or canceled, or 60 seconds have passed.
Result<DownloadDone> run_download(CdpConnection& conn, const std::string& folder, const std::optional<std::string>& url) {
  // Marks where new entries begin. With 3 downloads already listed the scan starts at index 3, so
  // an older completed one is never taken for this one.
  const std::size_t seen = conn.download_order.size();
  // Files are saved under the download's guid, so the one this command started is known for certain.
  auto behaviour = cdp_send(conn, "Browser.setDownloadBehavior",
                            Json{{"behavior", "allowAndName"}, {"downloadPath", folder}, {"eventsEnabled", true}});
  if (!behaviour) return std::unexpected(behaviour.error());
  auto restore = [&] { (void)cdp_send(conn, "Browser.setDownloadBehavior", Json{{"behavior", "default"}}); };
  if (url) {
    auto triggered = evaluate_expression(conn, download_link_script(*url), {std::nullopt, true, std::nullopt});
    if (!triggered) {
      restore();
      return std::unexpected(triggered.error());
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    for (std::size_t i = seen; i < conn.download_order.size(); ++i) {
      const std::string& guid = conn.download_order[i];
      // A guid without a recorded state reads as an empty string, which matches neither test, so
      // the polling goes on.
      const std::string& state = conn.download_states[guid];
      if (state == "completed") {
        restore();
        return DownloadDone{guid, conn.download_names[guid]};
      }
      if (state == "canceled") {
        restore();
        return fail("download_did_not_complete: the browser cancelled the download");
      }
    }
    // Checked after the scan, so a download that finished during the last pause is still accepted.
    if (std::chrono::steady_clock::now() > deadline) {
      restore();
      return fail("download_did_not_complete: no new file appeared in the download folder");
    }
    std::this_thread::sleep_for(500ms);
    // Any browser-level request lets the pump read the download events.
    if (auto ping = cdp_send(conn, "Browser.getVersion", Json::object()); !ping) return std::unexpected(ping.error());
  }
}

// A save-as name is one file name: a folder part, ".." or an absolute path would take the file out of the
// folder the caller named.
std::optional<std::string> save_as_problem(const std::string& save_as) {
  if (save_as.empty() || save_as == "." || save_as == "..")
    return "saveAs must be a file name, not \"" + save_as + "\"";
  // The backslash is refused as well, although Linux allows it inside a file name.
  if (save_as.find('/') != std::string::npos || save_as.find('\\') != std::string::npos)
    return "saveAs must be a bare file name without a folder or \"..\" part: " + save_as;
  if (path_has_nul(save_as)) return "saveAs holds a NUL character";
  return std::nullopt;
}

// Keeps only the last part of a name chosen by the site: "../../x.sh" becomes "x.sh", while "dir/"
// has an empty last part and gives the fallback.
std::string safe_file_name(std::string name, const std::string& fallback) {
  name = fsys::path(name).filename().string();
  if (name.empty() || name == "." || name == "..") return fallback;
  return name;
}

}  // namespace

Result<Answer> browser_click(const BrowserClickArgs& args) {
  return as_answer(with_browser_session<std::string>([&](CdpConnection& c) { return click_target(c, args.target); },
                                                     Replay::UntilSent));
}

Result<Answer> browser_type(const BrowserTypeArgs& args) {
  return as_answer(with_browser_session<std::string>(
      [&](CdpConnection& c) { return type_into_target(c, args.target, args.text); }, Replay::UntilSent));
}

// press_key deals with an open page dialog itself, so the session is requested with
// Dialogs::Answer.
Result<Answer> browser_key(const BrowserKeyArgs& args) {
  return as_answer(with_browser_session<std::string>([&](CdpConnection& c) { return press_key(c, args.key); }, Replay::UntilSent,
                                                     true, Dialogs::Answer));
}

Result<Answer> browser_shortcut(const BrowserShortcutArgs& args) {
  return as_answer(
      with_browser_session<std::string>([&](CdpConnection& c) { return send_shortcut(c, args.keys); }, Replay::UntilSent));
}

Result<Answer> browser_autofill_login(const BrowserAutofillLoginArgs& args) {
  return as_answer(with_browser_session<std::string>(
      [&](CdpConnection& c) { return autofill_login(c, args.username_field_target, args.password_field_target); },
      Replay::UntilSent));
}

Result<Answer> browser_list_tabs(const NoArgs&) {
  auto tabs = with_browser_session<std::vector<BrowserTab>>(
      [](CdpConnection& c) -> Result<std::vector<BrowserTab>> { return list_page_tabs(c); }, Replay::Reads, false);
  if (!tabs) return std::unexpected(tabs.error());
  // Created as an array, so that a browser without page tabs gives an empty list and not null.
  Answer list = Answer::array();
  for (const auto& tab : *tabs) {
    Answer entry = tab_json(tab);
    entry["kind"] = "page";
    list.push_back(std::move(entry));
  }
  return list;
}

Result<Answer> browser_switch_tab(const BrowserSwitchTabArgs& args) {
  return as_answer(with_browser_session<std::string>([&](CdpConnection& c) { return switch_page_tab(c, args.target_id); },
                                                     Replay::Reads));
}

Result<Answer> browser_screenshot(const NoArgs&) {
  auto shot = with_browser_session<Capture>([](CdpConnection& c) { return capture_page_screenshot(c); }, Replay::Reads);
  if (!shot) return std::unexpected(shot.error());
  Answer out;
  out["base64"] = std::move(shot->base64);
  out["width"] = shot->width;
  out["height"] = shot->height;
  return out;
}

Result<Answer> browser_upload(const BrowserUploadArgs& args) {
  std::error_code ec;
  // Comes before any file call, because those stop at the NUL and would judge a different, shorter
  // path.
  if (path_has_nul(args.path)) return fail(kNulInPathError);
  // "~" names the home folder here as in every file command, so the file the page gets is the one judged.
  const std::string path = expand_tilde(args.path);
  // Follows links, so a link to a regular file is accepted. All these checks run before a browser
  // session is requested.
  const auto status = fsys::status(path, ec);
  if (ec || !fsys::exists(status)) return fail("upload_source_missing: " + args.path);
  if (!fsys::is_regular_file(status)) return fail("upload_source_not_a_file: " + args.path);
  // The browser opens the file in its own process, whose current folder may differ, so a relative
  // path would not be dependable there.
  const fsys::path absolute = fsys::absolute(path, ec);
  const std::string given = args.path;
  return as_answer(with_browser_session<std::string>(
      [&](CdpConnection& c) -> Result<std::string> {
        auto done = upload_to_file_input(c, args.target, ec ? path : absolute.string());
        if (!done) return done;
        // Answers with the path as the caller wrote it, not the expanded absolute one.
        return "Uploaded " + given;
      },
      Replay::UntilSent));
}

// Works in two stages: the browser saves into the profile's Downloads folder under a guid, then
// the file is moved to the destination chosen here. Bad arguments are refused before the first
// stage, so they start no download.
Result<Answer> browser_download(const BrowserDownloadArgs& args) {
  if (args.url && is_javascript_url(*args.url)) return fail("Refusing to download a javascript: address");
  if (args.save_as) {
    if (auto why = save_as_problem(*args.save_as)) return fail("download_invalid_save_as: " + *why);
  }
  if (args.target && path_has_nul(*args.target)) return fail(kNulInPathError);
  const std::optional<std::string> target =
      args.target ? std::optional(expand_tilde(*args.target)) : std::nullopt;
  const fsys::path folder = browser_profile_dir("Downloads");
  std::error_code ec;
  fsys::create_directories(folder, ec);
  auto done = with_browser_session<DownloadDone>(
      [&](CdpConnection& c) { return run_download(c, folder.string(), args.url); }, Replay::UntilSent);
  if (!done) return std::unexpected(done.error());
  const fsys::path saved = folder / done->guid;
  // The browser's "completed" event alone is not enough; the file must really be there under its
  // guid.
  if (!fsys::is_regular_file(saved, ec)) return fail("download_did_not_complete: no new file appeared in the download folder");
  const std::string name = safe_file_name(done->name, "download");
  fsys::path destination;
  // Without target or saveAs the file stays in Downloads under its own name, and saveAs alone
  // renames it there. Target /data with saveAs a.pdf gives /data/a.pdf. Target /data/a.pdf alone
  // is the file itself, unless a folder of that name exists; /data/out alone is a folder that
  // receives the browser's name.
  if (!target && !args.save_as) destination = folder / name;
  else if (!target) destination = folder / *args.save_as;
  else if (args.save_as) destination = fsys::path(*target) / *args.save_as;
  else if (has_extension(*target) && !fsys::is_directory(*target, ec)) destination = *target;
  else destination = fsys::path(*target) / name;
  // Folds "." and ".." by text alone, so /data/x/../a.pdf is treated and reported as /data/a.pdf.
  destination = destination.lexically_normal();

  // Into a folder the caller named, the folders are made and opened without following a link below the home
  // or current folder; the move goes through the opened folder, so the file lands where the check looked.
  varnok::fs::PinnedTarget pinned;
  // The path used for file calls, while destination is the one shown to the caller. They differ
  // only when a target was pinned.
  fsys::path reach = destination;
  if (target) {
    if (auto failure = varnok::fs::pin_write_target(destination.string(), varnok::fs::PinMode::entry, pinned)) {
      // The download is kept despite the error: it is moved from its guid to a free readable name
      // in Downloads.
      const fsys::path kept = free_name(folder / name);
      (void)move_no_replace(saved, kept);
      return fail((failure->creating ? "download_mkdir_failed: " : "download_move_failed: ") + failure->detail);
    }
    // This path leads through the folder that pinned holds open, so pinned must live until the
    // move is done.
    reach = pinned.path();
  }
  const bool taken = fsys::exists(fsys::symlink_status(reach, ec));
  const fsys::path final_reach = taken ? free_name(reach) : reach;
  // Joins the visible folder with the name really used: if a.pdf was taken, the caller is told
  // /data/a (1).pdf.
  const fsys::path final_path = destination.parent_path() / final_reach.filename();
  // A file that appears under this name after the check above makes the move fail instead of being
  // overwritten.
  if (auto error = move_no_replace(saved, final_reach)) {
    const fsys::path kept = free_name(folder / name);
    (void)move_no_replace(saved, kept);
    return fail("download_move_failed: " + *error);
  }
  if (taken)
    return Answer(fmt::format("Downloaded to {} ({} already existed and was left unchanged)", final_path.string(),
                              destination.string()));
  return Answer("Downloaded to " + final_path.string());
}

}  // namespace varnok::browser
