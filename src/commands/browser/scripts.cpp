/*
 * Builds small JavaScript programs, runs them in the automated page over the debug protocol and
 * turns what they return into plain text. The script builders only make strings;
 * evaluate_expression sends one and yields its value as text. Element scripts answer with leading
 * words such as NOT_FOUND, AMBIGUOUS or CLICKED, and the frame search steers by those prefixes: it
 * tries the main document first, then child frames until one answers something other than
 * NOT_FOUND. The connection object carries the shared state: known sessions by target, open dialog
 * and requests in flight. Changing a status word in a script therefore means changing the C++ that
 * tests for it.
 */
#include "commands/browser/scripts.hpp"

#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include <fmt/format.h>

namespace varnok::browser {
using namespace std::chrono_literals;

// The JSON encoder supplies the surrounding quotes and the escapes for quotes, backslashes and
// control characters, so callers paste the result into a script without quotes of their own: a"b
// becomes "a\"b". Only characters that JSON leaves as they are need handling here.
std::string js_literal(const std::string& text) {
  const std::string json = encode(Json(text));
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // The bytes e2 80 a8 and e2 80 a9 are the UTF-8 forms of U+2028 and U+2029, which are legal
    // inside JSON strings but ended a line in older JavaScript. The casts matter because char may
    // be signed, and then 0xe2 would compare as a negative number.
    if (static_cast<unsigned char>(json[i]) == 0xe2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json[i + 2]) == 0xa8 || static_cast<unsigned char>(json[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own increment this steps over all three bytes; otherwise the last
      // two would be copied after the escape as broken UTF-8.
      i += 2;
    } else if (json[i] == '<') {
      // Within an encoded string this character can only be content, so the escape reads back as
      // the same text while the script holds no literal closing tag.
      out += "\\u003c";
    } else {
      out += json[i];
    }
  }
  return out;
}

// Strings come out without quotes, which lets callers compare directly with words such as
// "complete" or "NOT_FOUND"; the number 5 or the value true comes out as its JSON text.
std::string script_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return encode(value);
}

// A failed send or a thrown script becomes an error, while a script that yields no value becomes
// an empty string, so callers cannot tell undefined from "". A returned promise is awaited and its
// outcome is the result.
Result<std::string> evaluate_expression(CdpConnection& conn, const std::string& expression, EvalOptions options) {
  Json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (options.context_id) params["contextId"] = *options.context_id;
  if (options.user_gesture) params["userGesture"] = true;
  std::string session_id;
  // A context id has meaning only within its own session, so a caller that sets context_id should
  // pass the matching session_id too. Without one, the active page's session is used.
  if (options.session_id) {
    session_id = *options.session_id;
  } else {
    auto session = ensure_page_session(conn);
    if (!session) return std::unexpected(session.error());
    session_id = *session;
  }
  auto result = cdp_send(conn, "Runtime.evaluate", std::move(params), session_id);
  if (!result) return std::unexpected(result.error());
  // A script that throws still gets a successful protocol reply, and that reply also has a
  // "result" member, so the exception has to be tested first or the error would pass for a value.
  if (result->is_object() && result->contains("exceptionDetails")) return fail("JS error: " + encode((*result)["exceptionDetails"]));
  if (!result->is_object() || !result->contains("result")) return std::string();
  const Json& inner = (*result)["result"];
  // Undefined arrives as an object with a type but no "value", and so do numbers JSON cannot hold,
  // such as NaN.
  if (!inner.is_object() || !inner.contains("value")) return std::string();
  return script_value_text(inner["value"]);
}

// Walks the tree parent first, so the first entry is the root frame when that has an id;
// frames_of_target depends on this order. A node without a usable id adds nothing, but its
// children are still visited.
void collect_frame_ids(const Json& node, std::vector<std::pair<std::string, std::string>>& out) {
  if (!node.is_object()) return;
  if (const auto frame = node.find("frame"); frame != node.end() && frame->is_object())
    if (const auto id = frame->find("id"); id != frame->end() && id->is_string()) {
      const auto url = frame->find("url");
      out.emplace_back(id->get<std::string>(), url != frame->end() && url->is_string() ? url->get<std::string>() : "");
    }
  if (const auto children = node.find("childFrames"); children != node.end() && children->is_array())
    for (const auto& child : *children) collect_frame_ids(child, out);
}

namespace {

// The frames of one target's frame tree; the first (the target's own document) is `root`, run in its main world
// when `include_root`, the others get a fresh isolated world each.
void frames_of_target(CdpConnection& conn, const std::string& session, bool include_root, std::vector<PageFrame>& out,
                      std::set<std::string>& known) {
  auto tree = cdp_send(conn, "Page.getFrameTree", Json::object(), session);
  // Leaves the output untouched on failure; child_frames compares sizes before and after to notice
  // this.
  if (!tree) return;
  std::vector<std::pair<std::string, std::string>> frames;
  if (tree->is_object() && tree->contains("frameTree")) collect_frame_ids((*tree)["frameTree"], frames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& [id, url] = frames[i];
    // Recorded before anything can skip the frame, so a nested target can still be matched to this
    // parent even if the frame is the excluded root or gets no world.
    known.insert(id);
    if (i == 0) {
      // With no context id the evaluation runs in the session's default context, which is the
      // document's main world.
      if (include_root) out.push_back({id, url, session, std::nullopt, std::nullopt});
      continue;
    }
    // An isolated world sees the same DOM as the page but not its script variables, and creating
    // it returns the context id needed to aim an evaluation at this frame.
    auto world = cdp_send(conn, "Page.createIsolatedWorld", Json{{"frameId", id}, {"worldName", "voveda-zezav"}}, session);
    if (!world || !world->is_object()) continue;
    const auto context = world->find("executionContextId");
    if (context == world->end() || !context->is_number_integer()) continue;
    // The JSON library keeps large positive numbers as unsigned. One above the signed 64-bit
    // maximum would turn negative in the conversion below, so that frame is passed over.
    if (context->is_number_unsigned() &&
        context->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      continue;
    out.push_back({id, url, session, context->get<std::int64_t>(), std::nullopt});
  }
}

}  // namespace

// Lists frames in the page's own process first, then iframes that are separate targets. Without a
// page session the list is empty; a separate target that cannot be read stays in the list with its
// error set, so the caller can name it.
std::vector<PageFrame> child_frames(CdpConnection& conn) {
  std::vector<PageFrame> out;
  auto page = ensure_page_session(conn);
  if (!page) return out;
  std::set<std::string> known;
  // The root is left out because evaluate_in_frames_located has already run the script in the main
  // document.
  frames_of_target(conn, *page, false, out, known);
  // Lets iframes whose parent frame id equals the page's target id be matched even when the page's
  // frame tree could not be read.
  if (conn.active_target_id) known.insert(*conn.active_target_id);
  // A frame from another site runs in its own process and is a target of its own, whose parent frame is one of
  // the frames found so far; such frames can nest, so look again after each one. Only the targets the browser
  // lists now count: a frame of a page that navigated away may linger in the known targets.
  std::vector<CdpTarget> listed;
  // A failed or oddly shaped answer leaves the list empty, and the result is then limited to the
  // page's own-process frames.
  if (auto answer = cdp_send(conn, "Target.getTargets", Json::object());
      answer && answer->is_object() && answer->contains("targetInfos") && (*answer)["targetInfos"].is_array())
    for (const auto& info : (*answer)["targetInfos"])
      if (auto target = parse_target(info); target && target->target_type == "iframe") listed.push_back(std::move(*target));
  // Each target is handled once, which also ends the loop: every further round needs a target not
  // yet visited, and the list is fixed.
  std::set<std::string> visited;
  for (bool more = true; more;) {
    more = false;
    // Gathered as a batch because handling a target adds to the known frames. For an outer iframe
    // holding an inner one, round one finds the outer, reading its tree makes its frames known,
    // round two finds the inner, and round three finds nothing and stops.
    std::vector<CdpTarget> children;
    for (const auto& target : listed)
      if (target.parent_frame_id && known.contains(*target.parent_frame_id) && !visited.contains(target.target_id))
        children.push_back(target);
    for (const auto& target : children) {
      visited.insert(target.target_id);
      more = true;
      std::string session;
      // An existing session is reused, so repeated searches do not attach to the same target
      // again.
      if (const auto s = conn.target_sessions.find(target.target_id); s != conn.target_sessions.end()) {
        session = s->second;
      } else {
        auto attached = cdp_send(conn, "Target.attachToTarget", Json{{"flatten", true}, {"targetId", target.target_id}});
        if (!attached || !attached->is_object() || !attached->contains("sessionId") || !(*attached)["sessionId"].is_string()) {
          out.push_back({target.target_id, target.url, std::nullopt, std::nullopt,
                         attached ? std::string("no session for the frame") : attached.error().line});
          continue;
        }
        session = (*attached)["sessionId"].get<std::string>();
        // The two maps mirror each other, target to session and session to target, so an entry
        // must be written to both.
        conn.target_sessions[target.target_id] = session;
        conn.session_targets[session] = target.target_id;
      }
      // The root is included for these targets, so a readable tree adds at least one entry; an
      // unchanged size means nothing was read and an error entry takes its place.
      const std::size_t before = out.size();
      frames_of_target(conn, session, true, out, known);
      if (out.size() == before) out.push_back({target.target_id, target.url, std::nullopt, std::nullopt, "its frame tree could not be read"});
    }
  }
  return out;
}

// Runs without a user gesture. A frame recorded as unreadable returns its stored error, and
// nothing is sent to the browser.
Result<std::string> evaluate_in_frame(CdpConnection& conn, const PageFrame& frame, const std::string& script) {
  if (frame.error) return fail(*frame.error);
  return evaluate_expression(conn, script, {frame.context_id, false, frame.session_id});
}

// An error in the main document ends the search, while an error in a child frame only moves it on
// to the next. The returned frame_id is empty when the main document answered or nothing was
// found.
Result<FrameAnswer> evaluate_in_frames_located(CdpConnection& conn, const std::string& script, bool user_gesture) {
  auto main = evaluate_expression(conn, script, {std::nullopt, user_gesture, std::nullopt});
  if (!main) return std::unexpected(main.error());
  // Anything but a miss is final, including AMBIGUOUS: several matches in the main document must
  // not lead to a click on some match in a frame.
  if (!main->starts_with("NOT_FOUND")) return FrameAnswer{*main, std::nullopt, {}};
  FrameAnswer fallback{*main, std::nullopt, {}};
  for (const auto& frame : child_frames(conn)) {
    if (frame.error) {
      fallback.unreadable.push_back(fmt::format("{} ({})", frame.url, *frame.error));
      continue;
    }
    auto answer = evaluate_expression(conn, script, {frame.context_id, user_gesture, frame.session_id});
    if (!answer) {
      // A frame of the page's own process that fails is passed over as before; one from another site is named.
      if (!frame.context_id) fallback.unreadable.push_back(fmt::format("{} ({})", frame.url, answer.error().line));
      continue;
    }
    if (answer->starts_with("NOT_FOUND")) continue;
    // Only action reports get the suffix; other answers, such as table text, are data and pass
    // through unchanged.
    if (answer->starts_with("CLICKED") || answer->starts_with("TYPED")) return FrameAnswer{*answer + " in iframe", frame.frame_id, {}};
    return FrameAnswer{*answer, frame.frame_id, {}};
  }
  // Carries the main document's NOT_FOUND text plus the frames that could not be searched. An
  // answer found in a frame returns that list empty, since it then explains nothing.
  return fallback;
}

// Names the frames that a search could not look into, so a miss is not taken for an empty page.
std::string frames_not_read(const std::vector<std::string>& frames) {
  if (frames.empty()) return "";
  std::string list;
  for (const auto& f : frames) list += (list.empty() ? "" : "; ") + f;
  // Starts with a space so it can be appended to a message, and for no frames the function gives
  // "", so it can be appended without a test. One frame reads " (not searched: 1 frame that could
  // not be read: ...)".
  return fmt::format(" (not searched: {} frame{} that could not be read: {})", frames.size(), frames.size() == 1 ? "" : "s", list);
}

// Drops the frame id and the list of unread frames; use evaluate_in_frames_located where either is
// needed.
Result<std::string> evaluate_in_frames(CdpConnection& conn, const std::string& script, bool user_gesture) {
  auto answer = evaluate_in_frames_located(conn, script, user_gesture);
  if (!answer) return std::unexpected(answer.error());
  return answer->text;
}

// Usable is loaded: the load event, or a document parsed a while ago whose late images hold the event back;
// then a short wait for requests the load started, bounded so that a page that polls never holds a command.
void wait_for_page_ready(CdpConnection& conn) {
  const auto begin = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> interactive_since;
  bool ready = false;
  // The limit is tested between evaluations, so one slow evaluation can carry the wait past 12
  // seconds.
  while (std::chrono::steady_clock::now() - begin < 12s) {
    // A failed evaluation is not an error here: the loop simply asks again, which covers moments
    // when a navigation replaces the document.
    auto state = evaluate_expression(conn, "document.readyState");
    // An open dialog holds up the page's scripts, so further waiting would gain nothing until
    // someone answers it.
    if (conn.open_dialog) return;
    if (state && *state == "complete") {
      ready = true;
      break;
    }
    if (state && *state == "interactive") {
      // Set once, so the two seconds run from the first sight of "interactive" and not from the
      // latest poll.
      if (!interactive_since) interactive_since = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - *interactive_since >= 2s) {
        ready = true;
        break;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  if (!ready) return;
  auto session = ensure_page_session(conn);
  if (!session) return;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> quiet_since;
  // Ends after 300 ms without requests or 1 s in all. If requests stop at 0.4 s it returns at
  // about 0.7 s; if they stop at 0.8 s the one-second bound comes first.
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= 1s || conn.open_dialog) return;
    const auto it = conn.inflight_requests.find(*session);
    const std::uint64_t count = it == conn.inflight_requests.end() ? 0 : it->second;
    if (count != 0) {
      // Any request in flight restarts the quiet period, so short gaps between requests do not add
      // up.
      quiet_since.reset();
    } else {
      if (!quiet_since) quiet_since = now;
      if (now - *quiet_since >= 300ms) return;
    }
    std::this_thread::sleep_for(50ms);
    // The value is thrown away; what counts is the exchange with the browser, the loop's only
    // traffic on the connection between two looks at the request count.
    if (auto probe_session = ensure_page_session(conn))
      (void)cdp_send(conn, "Runtime.evaluate", Json{{"expression", "1"}, {"returnByValue", true}}, *probe_session);
    // The page's session can change while waiting, and the count is kept by session. If none can
    // be had, the last one stays in use.
    if (auto s = ensure_page_session(conn)) session = s;
  }
}

namespace {

// Visible means larger than 1 pixel each way and not hidden by style. An element scrolled out of
// view still counts, and one that cannot be measured does not.
constexpr const char* kStrictVis =
    "const vis=(e)=>{try{const r=e.getBoundingClientRect();const s=getComputedStyle(e);"
    "return r.width>1&&r.height>1&&s.visibility!=='hidden'&&s.display!=='none';}catch(_){return false;}};";

// The first non-empty source wins: a field with placeholder "Email" and name "user" gives "email".
// The lower case matches the targets, which callers lower before comparing.
constexpr const char* kInputLabel =
    "const lab=(e)=>{let l='';try{l=e.getAttribute('placeholder')||e.getAttribute('aria-label')||e.name||e.id||"
    "(e.labels&&e.labels[0]&&e.labels[0].innerText)||'';}catch(_){}return String(l||'').toLowerCase();};";

// Targets may be plain labels. "Add to cart #19" is not a valid selector and throws, which counts
// as no match so that the search by name can follow. Only the first match is considered: if it is
// hidden the result is null.
constexpr const char* kSelectorFirst =
    "const bySel=(t)=>{let el=null;try{el=document.querySelector(t);}catch(_){el=null;}if(el&&!vis(el))el=null;return el;};";

// What a person sees next to a field: aria-labelledby, else its label elements (label[for] or an enclosing
// label, without the text of the controls inside it). Then the summary label built on it: a checkbox or radio
// button shows its label, never its value "on".
constexpr const char* kLabels =
    "const vlab=(e)=>{let o='';try{const ids=e.getAttribute&&e.getAttribute('aria-labelledby');"
    "if(ids)o=ids.split(/\\s+/).map(i=>{const x=document.getElementById(i);return x?(x.innerText||x.textContent||''):'';}).join(' ');"
    "if(!o.trim()&&e.labels&&e.labels.length)o=Array.from(e.labels).map(l=>{const c=l.cloneNode(true);"
    "c.querySelectorAll('input,select,textarea,button').forEach(x=>x.remove());return c.textContent||'';}).join(' ');}catch(_){}"
    "return String(o||'').trim().replace(/\\s+/g,' ');};"
    "const slab=(e)=>{const v=vlab(e);if(v)return v.slice(0,70);let l='';"
    "const tp=e.tagName==='INPUT'?String(e.type).toLowerCase():'';const pw=tp==='password',box=tp==='checkbox'||tp==='radio';"
    "for(const src of [()=>e.innerText,()=>(pw||box)?'':e.value,()=>e.getAttribute('aria-label'),()=>e.getAttribute('placeholder'),()=>e.title,()=>box?e.value:'']){"
    "let v='';try{v=src();}catch(_){v='';}if(v!==undefined&&v!==null&&String(v)!==''){l=String(v);break;}}"
    "return l.trim().replace(/\\s+/g,' ').slice(0,70);};"
    "const INSEL='input,textarea,select,[role=textbox],[role=searchbox],[role=combobox],[contenteditable=\"true\"]';"
    "const BSEL='a,button,[role=button],[role=link],[role=tab],[role=menuitem]';"
    "const inList=()=>Array.from(document.querySelectorAll(INSEL)).filter(vis);"
    "const btnList=()=>Array.from(document.querySelectorAll(BSEL)).filter(e=>vis(e)&&slab(e));";

// A label that several elements share is named with its place among them, "Add to cart #19", and shown with
// the text of the card or row around it; clicking and typing accept that name.
constexpr const char* kNames =
    "const named=(list)=>{const seen=new Map(),total=new Map();const rows=list.map(e=>{const l=slab(e);const k=l.toLowerCase();"
    "total.set(k,(total.get(k)||0)+1);return {e,l,k};});"
    "for(const r of rows){if(r.k&&total.get(r.k)>1){const n=(seen.get(r.k)||0)+1;seen.set(r.k,n);r.n=n;}}return rows;};"
    "const ctx=(r,rows)=>{const g=rows.filter(o=>o.k===r.k&&o.e!==r.e).map(o=>o.e);let a=r.e;"
    "while(a.parentElement&&a.parentElement!==document.body&&!g.some(o=>a.parentElement.contains(o)))a=a.parentElement;"
    "if(a===r.e)return '';let t=String(a.innerText||'').replace(/\\s+/g,' ').trim();const i=t.toLowerCase().indexOf(r.k);"
    "if(r.k&&i>=0)t=(t.slice(0,i)+' '+t.slice(i+r.k.length)).replace(/\\s+/g,' ').trim();return t.slice(0,40).trim();};"
    "const full=(r,rows)=>{if(!r.n)return r.l;const c=ctx(r,rows);return r.l+' #'+r.n+(c?' ('+c+')':'');};"
    "const ord=(t)=>{const m=/^(.*?\\S)\\s*#(\\d+)(?:\\s*\\(.*\\))?$/s.exec(String(t).trim());"
    "return m?{k:m[1].replace(/\\s+/g,' ').toLowerCase(),n:+m[2]}:null;};"
    "const byOrd=(list,t)=>{const o=ord(t);if(!o)return null;let c=0;for(const e of list){if(slab(e).toLowerCase()===o.k&&++c===o.n)return e;}return null;};";

// The shared pieces call one another (slab, vis), so they must sit in the same function. Names are
// numbered over the full list before it is cut to 40, which keeps "#n" in step with byOrd. With 45
// buttons, 40 are shown and a line says 5 more are not.
std::string summary_script(bool main_frame) {
  std::string body = std::string("(()=>{") + kStrictVis + kLabels + kNames +
                     "const typ=(e)=>{let t='';try{t=e.type?String(e.type):'';}catch(_){}return t?'['+t+']':'';};"
                     "const ins=inList();const inRows=named(ins);"
                     "const inputs=inRows.slice(0,40).map(r=>String(r.e.tagName||'').toLowerCase()+typ(r.e)+': '+full(r,inRows));"
                     "if(ins.length>40)inputs.push('('+(ins.length-40)+' more inputs not shown)');"
                     "const bs=btnList();const bRows=named(bs);const buttons=bRows.slice(0,40).map(r=>full(r,bRows));"
                     "if(bs.length>40)buttons.push('('+(bs.length-40)+' more buttons/links not shown)');";
  // A child frame adds only its controls, without the page header, and yields an empty string when
  // it has none.
  if (!main_frame)
    return body +
           "if(!ins.length&&!bs.length)return '';"
           "return ['INPUTS:',inputs.length?inputs.join('\\n'):'','BUTTONS/LINKS:',buttons.join(' | ')].join('\\n');})()";
  // The hints are estimates from size and text. In a 1000 by 800 view, "big" starts at 160,000
  // square pixels, such as a 400 by 400 form. Label text comes from slab, which leaves out a
  // password field's value.
  return body +
         "let focused='(none)';const a=document.activeElement;"
         "if(a&&a!==document.body){focused=(String(a.tagName||'').toLowerCase()+typ(a)+': '+(slab(a)||a.getAttribute('aria-label')||a.id||'')).slice(0,80);}"
         "const body=document.body?String(document.body.innerText||'').toLowerCase():'';"
         "const hints=[];"
         // A wall is what covers the page, not a word on it: a credential form or a challenge frame that fills
         // much of the view or stands on a page with little else to read.
         "const area=Math.max(1,innerWidth*innerHeight);const big=(e)=>{const r=e.getBoundingClientRect();return r.width*r.height>=0.2*area;};"
         "const rest=(e)=>body.length-String(e.innerText||'').length;"
         "const pws=Array.from(document.querySelectorAll('input[type=password]')).filter(vis);"
         "if(location.href.includes('accounts.google.com')||pws.some(p=>{const f=p.closest('form')||p.parentElement||p;return big(f)||rest(f)<1500;}))hints.push('login_required');"
         "const CH=/recaptcha|hcaptcha|challenges\\.cloudflare\\.com|turnstile|arkoselabs|funcaptcha|captcha-delivery|geetest/i;"
         "if(Array.from(document.querySelectorAll('iframe')).some(f=>vis(f)&&CH.test(String(f.src||''))&&(big(f)||body.length<1000)))hints.push('captcha');"
         "if(/access denied|permission required|nincs jogosultság|403 forbidden/.test(body))hints.push('permission_required');"
         "return ['URL: '+location.href,'TITLE: '+document.title,'FOCUSED: '+focused,'STATE_HINTS: '+(hints.length?hints.join(','):'none'),"
         "'INPUTS:',inputs.length?inputs.join('\\n'):'','BUTTONS/LINKS:',buttons.join(' | ')].join('\\n');"
         "})()";
}

}  // namespace

// Both are built once during static initialisation, so initialisers in other source files must not
// use them: the order between files is not fixed.
const std::string PAGE_SUMMARY_SCRIPT = summary_script(true);
const std::string FRAME_SUMMARY_SCRIPT = summary_script(false);

// A password field's value is left out, so it reads as empty. An invalid selector throws and
// surfaces as a JS error, whereas a valid one without a match gives NOT_FOUND.
std::string element_text_script(const std::string& selector) {
  return "((sel)=>{const e=document.querySelector(sel);if(!e)return 'NOT_FOUND';"
         "const pw=(e.tagName==='INPUT'&&String(e.type).toLowerCase()==='password');"
         "const v=e.innerText||(pw?'':e.value)||e.textContent||'';return String(v).trim();})(" +
         js_literal(selector) + ")";
}

// An empty, invalid or unmatched selector falls back to the visible table with the most rows, so
// 12 rows win over 3, and ties go to the earlier table. Whitespace inside cells shrinks to single
// spaces, leaving tabs to separate cells and newlines to separate rows.
std::string table_script(const std::string& selector) {
  return "((sel)=>{const vis=(e)=>{try{const r=e.getBoundingClientRect();return r.width>1&&r.height>1;}catch(_){return true;}};"
         "let t=null;if(sel){try{t=document.querySelector(sel);}catch(_){t=null;}}"
         "if(!t){const all=Array.from(document.querySelectorAll('table')).filter(vis);"
         "all.sort((a,b)=>b.rows.length-a.rows.length);t=all[0]||null;}"
         "if(!t)return 'NOT_FOUND';"
         "return Array.from(t.rows).map(r=>Array.from(r.cells).map(c=>String(c.innerText||'').replace(/\\t/g,' ').replace(/\\s+/g,' ').trim()).join('\\t')).join('\\n');"
         "})(" +
         js_literal(selector) + ")";
}

// Tries a selector, then a numbered name, then exact text, then partial text. With buttons "Save"
// and "Save as", "save" clicks the first, while "sav" fits both and returns AMBIGUOUS without
// clicking. A number is counted afresh at click time, so it fits the summary only while the page's
// list is unchanged. An empty target takes the first control without text, else the first control.
std::string click_script(const std::string& target) {
  // One activation only: el.click() fires the click event and its default action, so no synthetic click is
  // dispatched before it (that would toggle a checkbox back or submit a form twice).
  const std::string fn =
      std::string("function(target){") + kStrictVis + kSelectorFirst + kLabels + kNames +
      "const clab=(e)=>{let l='';try{l=e.innerText||e.value||e.getAttribute('aria-label')||e.getAttribute('placeholder')||e.title||'';}catch(_){}"
      "return String(l||'').trim().toLowerCase();};"
      "const names=(e)=>{const a=[clab(e),clab(e).replace(/\\s+/g,' ')];const v=vlab(e).toLowerCase();if(v)a.push(v);return a;};"
      "let el=bySel(target);const bs=btnList();"
      "if(!el)el=byOrd(bs,target)||byOrd(inList(),target);"
      "if(!el){const t=String(target).trim().toLowerCase();"
      "const c=Array.from(document.querySelectorAll('a,button,input,textarea,select,[role=button],[role=link],[role=tab],[role=menuitem],[onclick],label,summary')).filter(vis);"
      "if(!t){el=c.find(e=>clab(e)==='')||c[0]||null;}else{"
      // A label and its control, or a button inside a link, are one thing to click.
      "const pick=(f)=>{let m=c.filter(e=>names(e).some(f));m=m.map(e=>e.tagName==='LABEL'&&e.control&&vis(e.control)?e.control:e);"
      "m=m.filter((e,i)=>m.indexOf(e)===i);return m.filter(e=>!m.some(o=>o!==e&&e.contains(o)));};"
      "let m=pick(n=>n===t);if(!m.length)m=pick(n=>n.includes(t));"
      "if(m.length>1){const rows=named(bs);const at=new Map(rows.map(r=>[r.e,r]));"
      "const shown=m.slice(0,6).map(e=>{const r=at.get(e);return r?full(r,rows):(slab(e)||String(e.tagName).toLowerCase());});"
      "const first=m.map(e=>at.get(e)).find(r=>r&&r.n);"
      "return 'AMBIGUOUS: '+m.length+' elements match \"'+t+'\" ('+shown.join(' | ')+'). '+"
      "(first?'Name the one you mean as the page summary lists it, e.g. \"'+first.l+' #'+first.n+'\".':'Use a more specific target.');}"
      "el=m[0]||null;}}"
      "if(!el)return 'NOT_FOUND';"
      "el.scrollIntoView({block:'center',inline:'center'});"
      "const r=el.getBoundingClientRect();"
      "const o={bubbles:true,cancelable:true,clientX:r.left+r.width/2,clientY:r.top+r.height/2,view:window};"
      "el.dispatchEvent(new MouseEvent('mousedown',o));el.dispatchEvent(new MouseEvent('mouseup',o));"
      "if(typeof el.click==='function'){try{el.click();}catch(_){}}else{el.dispatchEvent(new MouseEvent('click',o));}"
      "return 'CLICKED '+el.tagName;}";
  // The script goes in as an argument, not as the format string, so its many braces are not read
  // as placeholders.
  return fmt::format("({})({})", fn, js_literal(target));
}

// Replaces the field's content instead of adding to it. The value goes through the prototype's own
// setter because frameworks such as React put a tracking property on the element and could miss a
// plain assignment; the input and change events then tell the page. An empty target is accepted
// only when there is a single candidate.
std::string type_script(const std::string& target, const std::string& text) {
  const std::string fn =
      std::string("function(target,text){") + kStrictVis + kInputLabel + kSelectorFirst + kLabels + kNames +
      "const inames=(e)=>{const a=[lab(e),vlab(e)];try{a.push(e.getAttribute('placeholder'),e.getAttribute('aria-label'),e.name,e.id);}catch(_){}"
      "return a.filter(x=>x).map(x=>String(x).toLowerCase());};"
      "let el=bySel(target);"
      "if(!el)el=byOrd(inList(),target);"
      "if(!el){const t=String(target).trim().toLowerCase();"
      "const c=Array.from(document.querySelectorAll('input,textarea,[contenteditable=\"true\"],[role=textbox],[role=searchbox],[role=combobox]')).filter(vis);"
      "const rows=named(inList());const at=new Map(rows.map(r=>[r.e,r]));"
      "const name=(e)=>{const r=at.get(e);return (r&&r.n?full(r,rows):(vlab(e)||lab(e))).toLowerCase()||String(e.tagName).toLowerCase();};"
      "if(t){let m=c.filter(e=>inames(e).some(n=>n===t));if(!m.length)m=c.filter(e=>inames(e).some(n=>n.includes(t)));"
      "if(m.length>1)return 'AMBIGUOUS: '+m.length+' inputs match \"'+t+'\" ('+m.slice(0,6).map(name).join(' | ')+'). Use a more specific target.';"
      "el=m[0]||null;}"
      "else{if(c.length>1)return 'AMBIGUOUS: '+c.length+' inputs on page ('+c.slice(0,6).map(name).join(' | ')+'). Specify a target.';"
      "el=c[0]||null;}}"
      "if(!el)return 'NOT_FOUND';"
      "el.scrollIntoView({block:'center'});el.focus();"
      "try{if(el.isContentEditable){el.textContent='';document.execCommand('insertText',false,text);}"
      "else{const proto=el.tagName==='TEXTAREA'?HTMLTextAreaElement.prototype:HTMLInputElement.prototype;"
      "Object.getOwnPropertyDescriptor(proto,'value').set.call(el,text);"
      "el.dispatchEvent(new Event('input',{bubbles:true}));el.dispatchEvent(new Event('change',{bubbles:true}));}}"
      "catch(_){el.value=text;el.dispatchEvent(new Event('input',{bubbles:true}));}"
      "return 'TYPED into '+el.tagName;}";
  return fmt::format("({})({},{})", fn, js_literal(target), js_literal(text));
}

// Returns JSON text with the centre in viewport coordinates, measured after scrolling because
// scrolling moves the element. Left 100, width 200, top 40 and height 20 give [200,50]. Several
// matches are not reported: the first visible one is used.
std::string input_centre_script(const std::string& target) {
  return std::string("((target)=>{") + kStrictVis + kInputLabel + kSelectorFirst +
         "let el=bySel(target);"
         "if(!el){const t=String(target).trim().toLowerCase();"
         "el=Array.from(document.querySelectorAll('input,textarea,[role=textbox],[role=searchbox],[role=combobox]')).filter(vis).find(e=>lab(e).includes(t))||null;}"
         "if(!el)return 'NOT_FOUND';"
         "el.scrollIntoView({block:'center',inline:'center'});const r=el.getBoundingClientRect();"
         "return JSON.stringify([r.left+r.width/2,r.top+r.height/2]);})(" +
         js_literal(target) + ")";
}

// The usual username selectors are tried before the target is read as label text, so a label
// counts only when they find no visible field. The password fallback accepts a hidden field too. A
// missing field reports false, just like an empty one.
std::string login_check_script(const std::string& username_target, const std::string& password_target) {
  return std::string("((usernameTarget,passwordTarget)=>{") + kStrictVis + kInputLabel +
         // This code never reads or returns the password value; it only checks whether the browser filled a
         // non-empty password field.
         "const q=(s)=>{try{const e=document.querySelector(s);return e&&vis(e)?e:null;}catch(_){return null;}};"
         "const findInput=(target,fallback)=>{let e=q(target)||q(fallback);if(e)return e;const t=String(target).trim().toLowerCase();"
         "return Array.from(document.querySelectorAll('input,textarea,[role=textbox],[role=searchbox],[role=combobox]')).find(x=>vis(x)&&lab(x).includes(t))||null;};"
         "const user=findInput(usernameTarget,'input[type=email],input[name=email],input[name=username],input[id=identifierId]');"
         "let pass=q(passwordTarget);if(!pass){try{pass=document.querySelector('input[type=password]');}catch(_){pass=null;}}"
         "const filled=(e)=>!!(e&&('value' in e)&&String(e.value).length>0);"
         "return JSON.stringify({usernameFilled:filled(user),passwordNonEmpty:filled(pass),url:location.href,domain:location.hostname});"
         "})(" +
         js_literal(username_target) + "," + js_literal(password_target) + ")";
}

// The link must be in the document while it is clicked and is removed a second later. Browsers
// honour the download attribute only for same-origin addresses and may navigate otherwise;
// TRIGGERED says that the click was made, not that a file arrived.
std::string download_link_script(const std::string& url) {
  return "(function(u){const a=document.createElement('a');a.href=u;a.download='';a.style.display='none';"
         "document.body.appendChild(a);a.click();setTimeout(()=>a.remove(),1000);return 'TRIGGERED';})(" +
         js_literal(url) + ")";
}

}  // namespace varnok::browser
