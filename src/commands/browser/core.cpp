/*
 * Carries out the browser commands that open, probe, close, read, wait and extract tables over one
 * shared DevTools connection. Opening, reading, table extraction and the waits for a selector or
 * text pass a lambda to with_browser_session, and as_answer turns its text or error into the
 * command's answer. A read first gathers the whole text of the page and its frames, then cuts out
 * the requested part. The connection carries state between these steps: pending requests, the tab
 * switch note and an open dialog. Probing and a plain timed wait leave the connection alone.
 */
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "commands/browser.hpp"
#include "commands/browser/scripts.hpp"
#include "commands/browser/session.hpp"

namespace varnok::browser {
using namespace std::chrono_literals;

// Judges an error by its wording: the text is lower-cased and searched for fragments, so
// "Connection reset by peer" matches through "reset". Rewording an error sentence can therefore
// change how it is classed, and any sentence containing "session" counts.
bool is_connection_error(const std::string& error) {
  std::string lower = error;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"closed", "reset", "timeout", "os error", "broken", "execution context was destroyed",
                           "target closed", "session"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Takes the session mutex itself, so a caller must not already hold it. A poisoned session keeps
// its connection untouched.
void drop_browser_connection() {
  auto& session = browser_session();
  std::lock_guard lock(session.mutex);
  if (!session.poisoned) session.connection.reset();
}

Result<Answer> as_answer(Result<std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Answer(std::move(*r));
}

// Builds the scheme the way a browser would see it, then compares: " Java\nScript:x" loses its
// leading space and the newline, is lower-cased, stops at the colon and gives "javascript".
bool is_javascript_url(const std::string& url) {
  // Browsers drop leading control characters and spaces and tabs/newlines anywhere in the scheme.
  std::string scheme;
  for (unsigned char c : url) {
    if (c <= 0x20 && scheme.empty()) continue;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    scheme += static_cast<char>(std::tolower(c));
    // "javascript" has 10 letters, so an eleventh character rules out a match and the rest of a
    // long address need not be scanned.
    if (scheme.size() > 10) break;
  }
  return scheme == "javascript";
}

namespace {

// An absent, empty or whitespace-only value is blank alike; all_of is true for an empty string.
bool is_blank(const std::optional<std::string>& s) {
  return !s || std::all_of(s->begin(), s->end(), [](unsigned char c) { return std::isspace(c); });
}

std::string lower_text(const std::string& s);

Result<std::string> navigate_page(CdpConnection& conn, const std::string& url) {
  auto session = ensure_page_session(conn);
  if (!session) return std::unexpected(session.error());
  // Requests of the page being left are no longer waited for.
  conn.inflight_requests.erase(*session);
  // These entries are keyed by request, not by session, so they have to be searched by value to go
  // together with the session's in-flight count.
  std::erase_if(conn.request_sessions, [&](const auto& entry) { return entry.second == *session; });
  auto reply = cdp_send(conn, "Page.navigate", Json{{"url", url}}, *session);
  // A load that fails, for instance on an unknown host, still comes back as a successful reply
  // carrying errorText, so both the call and the reply's content are checked.
  if (!reply) return std::unexpected(reply.error());
  // The page's own load can open a dialog; the navigation is done, and the dialog is the next thing to answer.
  if (reply->is_object() && reply->contains("errorText") && (*reply)["errorText"].is_string() &&
      !(*reply)["errorText"].get<std::string>().empty())
    return fail(fmt::format("Could not open {}: {}", url, (*reply)["errorText"].get<std::string>()));
  // The dialog is looked at only after this wait, because one may open while the page loads.
  wait_for_page_ready(conn);
  if (conn.open_dialog) return "Opened " + url + ". " + dialog_line(*conn.open_dialog);
  return "Opened " + url;
}

std::string tabs_summary(CdpConnection& conn) {
  const auto tabs = list_page_tabs(conn);
  const auto active = std::find_if(tabs.begin(), tabs.end(), [](const BrowserTab& t) { return t.active; });
  // Taking the note out means a tab switch is reported once. A moved-from optional still holds a
  // value, so the reset below is what really clears it.
  const std::optional<std::string> note = std::move(conn.tab_switch_note);
  conn.tab_switch_note.reset();
  // One tab and nothing switched: the address and title follow anyway, so one short line says it.
  if (tabs.size() == 1 && active != tabs.end() && !note) return "TABS: 1 open";
  const std::string note_line = note.value_or("AUTO_TAB_SWITCH: none");
  if (active == tabs.end()) return fmt::format("TABS: {} open; active={} {} {}\n{}", tabs.size(), "(none)", "", "", note_line);
  return fmt::format("TABS: {} open; active={} {} {}\n{}", tabs.size(), active->id, active->title, active->url, note_line);
}

// A frame's part of a read (nothing for a frame with nothing to show), or the sentence that says why it could
// not be read.
std::string frame_section(CdpConnection& conn, const PageFrame& frame, const std::string& script) {
  auto text = evaluate_in_frame(conn, frame, script);
  // The failure becomes part of the text, so one unreadable frame does not cost the reader the
  // rest of the page.
  if (!text) return fmt::format("FRAME {}: could not be read ({})", frame.url, text.error().line);
  if (text->empty()) return "";
  return fmt::format("FRAME {}:\n{}", frame.url, *text);
}

// Counted in characters, not bytes, so a part with non-ASCII text can be longer than this in
// bytes.
constexpr std::size_t kReadCap = 12000;

// Counts the bytes that do not have the continuation form 10xxxxxx: "é" is two bytes but adds one.
std::size_t utf8_chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Byte position of the character `chars` characters into `s` (its size when the text is shorter).
std::size_t utf8_advance(const std::string& s, std::size_t from, std::size_t chars) {
  std::size_t at = from;
  while (at < s.size() && chars > 0) {
    // Steps over the lead byte and then its continuation bytes, so a cut never falls inside a
    // character. This relies on `from` being the start of one.
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) ++at;
    --chars;
  }
  return at;
}

// One read gives at most kReadCap characters from `offset` on, and says where the next read goes on.
std::string read_part(const std::string& text, std::uint64_t offset) {
  const std::size_t total = utf8_chars(text);
  // Short texts go out without a position line. A text of 30000 characters gives 0-12000 first and
  // names offset 12000 for the next read; offset 24000 gives 24000-30000 and the end note.
  if (offset == 0 && total <= kReadCap) return text;
  if (offset >= total)
    return fmt::format("[offset {} is past the end: the text has {} characters]", offset, total);
  const std::size_t begin = utf8_advance(text, 0, offset);
  const std::size_t end = utf8_advance(text, begin, kReadCap);
  // Counted from the bytes really taken, since the last part may be shorter than the cap. It is
  // the end of this part and also the offset of the next.
  const std::size_t shown_to = offset + utf8_chars(text.substr(begin, end - begin));
  std::string part = text.substr(begin, end - begin);
  if (shown_to >= total)
    return part + fmt::format("\n[characters {}-{} of {}: end of the text]", offset, shown_to, total);
  return part + fmt::format("\n[characters {}-{} of {} shown; {} more: read again with offset {}]", offset, shown_to, total,
                            total - shown_to, shown_to);
}

constexpr const char* kFrameBodyScript = "document.body?String(document.body.innerText||'').trim():''";

// With a selector, gives that element's text, plus frame sections when it contains a frame.
// Without one, gives the tab summary, the page summary and a section for each child frame that has
// something to show.
Result<std::string> read_whole(const std::optional<std::string>& selector, CdpConnection& conn) {
  if (!is_blank(selector)) {
    auto found = evaluate_in_frames_located(conn, element_text_script(*selector));
    if (!found) return std::unexpected(found.error());
    // The script reports a missing element as this ordinary text, so it must be turned into a
    // failure here or it would be read as page content.
    if (found->text == "NOT_FOUND")
      return fail(fmt::format("No element matching \"{}\" was found on the page{}", *selector, frames_not_read(found->unreadable)));
    std::string text = std::move(found->text);
    // A frame id means the element was found inside a frame, and its own text is the full answer.
    if (found->frame_id) return text;
    // The element's own text leaves out the documents of the frames inside it.
    auto holds = evaluate_expression(
        conn, fmt::format("((s)=>{{const e=document.querySelector(s);return !!(e&&e.querySelector('iframe,frame'));}})({})",
                          js_literal(*selector)));
    // The element's text is already in hand, so a failed check returns it instead of failing the
    // read.
    if (!holds || *holds != "true") return text;
    for (const auto& frame : child_frames(conn)) {
      const std::string section = frame_section(conn, frame, kFrameBodyScript);
      if (!section.empty()) text += "\n\n" + section;
    }
    return text;
  }
  const std::string tabs = tabs_summary(conn);
  auto page = evaluate_expression(conn, PAGE_SUMMARY_SCRIPT);
  // Unlike a frame, the main page is essential: its error ends the read.
  if (!page) return page;
  std::string out = tabs + "\n" + *page;
  for (const auto& frame : child_frames(conn)) {
    const std::string section = frame_section(conn, frame, FRAME_SUMMARY_SCRIPT);
    if (!section.empty()) out += "\n" + section;
  }
  return out;
}

// The text is gathered anew on each call, so an offset from an earlier read fits only as long as
// the page has not changed in between.
Result<std::string> read_page(const std::optional<std::string>& selector, std::uint64_t offset, CdpConnection& conn) {
  auto text = read_whole(selector, conn);
  if (!text) return text;
  return read_part(*text, offset);
}

bool waited_past(std::chrono::steady_clock::time_point start, std::uint64_t seconds) {
  return std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds);
}

// Polls until the expression gives "true". An evaluation error counts as "not yet", so a page that
// is still loading does not end the wait, and running out of time returns a normal sentence, not
// an error.
std::string wait_for_expression(CdpConnection& conn, const std::string& expression, std::uint64_t seconds,
                                const std::string& appeared, const std::string& timed_out) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto answer = evaluate_in_frames(conn, expression);
    if (answer && *answer == "true") return appeared;
    // Checked after the evaluation, so even a wait of 0 seconds looks once. A wait of 1 second
    // looks at about 0, 0.8 and 1.6 seconds before giving up.
    if (waited_past(start, seconds)) return timed_out;
    std::this_thread::sleep_for(800ms);
  }
}

// Full Unicode lower-casing for the text wait: ASCII plus the Latin-1, Latin Extended-A, Greek and Cyrillic
// upper-case ranges, which cover the languages the assistant is used in.
std::string lower_text(const std::string& s) {
  // Works on code points: decode the UTF-8, shift upper-case letters, encode again. "É" is C3 89,
  // which decodes to 0xC9, becomes 0xE9 and is written as C3 A9.
  std::u32string wide;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xf0 && i + 3 < s.size()) cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3fu) << 12) | ((s[i + 2] & 0x3fu) << 6) | (s[i + 3] & 0x3fu), len = 4;
    else if (c >= 0xe0 && i + 2 < s.size()) cp = ((c & 0xfu) << 12) | ((s[i + 1] & 0x3fu) << 6) | (s[i + 2] & 0x3fu), len = 3;
    else if (c >= 0xc0 && i + 1 < s.size()) cp = ((c & 0x1fu) << 6) | (s[i + 1] & 0x3fu), len = 2;
    i += len;
    // The distance to the lower-case letter depends on the block. In Latin Extended-A the pairs
    // are neighbours, with the capital on even numbers (0x100 to 0x101) but on odd ones from 0x139
    // to 0x148 (0x141 to 0x142). Cyrillic 0x401 moves by 80 to 0x451. The excluded values do not
    // follow their block's pattern.
    if (cp >= 'A' && cp <= 'Z') cp += 32;
    else if ((cp >= 0xc0 && cp <= 0xde && cp != 0xd7)) cp += 32;
    else if (cp >= 0x100 && cp <= 0x17f && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x178 &&
             ((cp < 0x139 || (cp > 0x148 && cp < 0x179)) ? cp % 2 == 0 : cp % 2 == 1))
      cp += 1;
    else if (cp >= 0x391 && cp <= 0x3ab && cp != 0x3a2) cp += 32;
    else if (cp >= 0x410 && cp <= 0x42f) cp += 32;
    else if (cp >= 0x400 && cp <= 0x40f) cp += 80;
    wide.push_back(cp);
  }
  std::string out;
  // The size of the code point picks the length: below 0x80 one byte, below 0x800 two, below
  // 0x10000 three, otherwise four.
  for (char32_t cp : wide) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xc0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3f));
    else if (cp < 0x10000)
      out += static_cast<char>(0xe0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), out += static_cast<char>(0x80 | (cp & 0x3f));
    else
      out += static_cast<char>(0xf0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f)),
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f)), out += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return out;
}

}  // namespace

// The address is refused before the profile is touched. When the profile changes, the old
// connection must go before the navigation starts, or the page would open through the previous
// profile's browser.
Result<Answer> browser_open(const BrowserOpenArgs& args) {
  if (is_javascript_url(args.url)) return fail("Refusing to open a javascript: address");
  auto changed = apply_browser_profile(args.browser_profile);
  if (!changed) return std::unexpected(changed.error());
  if (*changed) drop_browser_connection();
  const std::string url = args.url;
  return as_answer(with_browser_session<std::string>([&](CdpConnection& c) { return navigate_page(c, url); }, Replay::Reads));
}

// Answers true or false and does not fail when nothing responds on the debug port.
Result<Answer> browser_probe(const NoArgs&) { return Answer(debug_port_get("/json/version").has_value()); }

Result<Answer> browser_close(const NoArgs&) {
  auto& session = browser_session();
  std::lock_guard lock(session.mutex);
  if (session.poisoned) return fail(kLockPoisoned);
  // Moved out first, so the shared slot is empty whatever the close command returns. With no
  // connection nothing is sent and the command still succeeds.
  auto conn = std::move(session.connection);
  // The result is ignored because the browser may drop the socket before it replies.
  if (conn) (void)cdp_send(*conn, "Browser.close", Json::object());
  return Answer(nullptr);
}

Result<Answer> browser_read(const BrowserReadArgs& args) {
  return as_answer(
      with_browser_session<std::string>([&](CdpConnection& c) { return read_page(args.selector, args.offset.value_or(0), c); }, Replay::Reads));
}

Result<Answer> browser_wait(const BrowserWaitArgs& args) {
  // 20 seconds when not given and 120 at most, so a request for 300 waits 120.
  const std::uint64_t seconds = std::min<std::uint64_t>(args.seconds.value_or(20), 120);
  // The selector wins when both a selector and a text are given.
  if (!is_blank(args.selector)) {
    const std::string sel = *args.selector;
    return as_answer(with_browser_session<std::string>(
        [&](CdpConnection& c) -> Result<std::string> {
          return wait_for_expression(c, fmt::format("!!document.querySelector({})", js_literal(sel)), seconds,
                                     fmt::format("Selector \"{}\" appeared on the page", sel),
                                     fmt::format("Waited {}s; selector \"{}\" did not appear yet", seconds, sel));
        },
        Replay::Reads));
  }
  if (!is_blank(args.text)) {
    // The page's text is lower-cased in the script and the wanted text by lower_text, so the
    // comparison ignores case; the answer quotes the text as given.
    const std::string text = *args.text;
    return as_answer(with_browser_session<std::string>(
        [&](CdpConnection& c) -> Result<std::string> {
          return wait_for_expression(
              c, fmt::format("!!(document.body && document.body.innerText.toLowerCase().includes({}))", js_literal(lower_text(text))),
              seconds, fmt::format("\"{}\" appeared on the page", text),
              fmt::format("Waited {}s; \"{}\" did not appear yet", seconds, text));
        },
        Replay::Reads));
  }
  // With neither a selector nor a text this is a plain pause that takes no browser session.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return Answer(fmt::format("Waited {}s", seconds));
}

Result<Answer> browser_extract_table(const BrowserExtractTableArgs& args) {
  const std::string selector = args.selector.value_or("");
  return as_answer(with_browser_session<std::string>(
      [&](CdpConnection& c) -> Result<std::string> {
        auto table = evaluate_in_frames(c, table_script(selector));
        if (!table) return table;
        // As in the selector read, the script's marker text becomes a failure, while an evaluation
        // error has already been passed on unchanged.
        if (*table == "NOT_FOUND") return fail("No table was found on the page");
        return table;
      },
      Replay::Reads));
}

}  // namespace varnok::browser
