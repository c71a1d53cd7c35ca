#include "commands/browser/scripts.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

namespace varnok::browser {
using namespace std::chrono_literals;

std::string js_literal(const std::string& text) {
  const std::string json = encode(Json(text));
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (static_cast<unsigned char>(json[i]) == 0xe2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(json[i + 2]) == 0xa8 || static_cast<unsigned char>(json[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (json[i] == '<') {
      out += "\\u003c";
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string script_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return encode(value);
}

Result<std::string> evaluate_expression(CdpConnection& conn, const std::string& expression, EvalOptions options) {
  Json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (options.context_id) params["contextId"] = *options.context_id;
  if (options.user_gesture) params["userGesture"] = true;
  auto session = ensure_page_session(conn);
  if (!session) return std::unexpected(session.error());
  auto result = cdp_send(conn, "Runtime.evaluate", std::move(params), *session);
  if (!result) return std::unexpected(result.error());
  if (result->is_object() && result->contains("exceptionDetails")) return fail("JS error: " + encode((*result)["exceptionDetails"]));
  if (!result->is_object() || !result->contains("result")) return std::string();
  const Json& inner = (*result)["result"];
  if (!inner.is_object() || !inner.contains("value")) return std::string();
  return script_value_text(inner["value"]);
}

void collect_frame_ids(const Json& node, std::vector<std::string>& out) {
  if (!node.is_object()) return;
  if (const auto frame = node.find("frame"); frame != node.end() && frame->is_object())
    if (const auto id = frame->find("id"); id != frame->end() && id->is_string()) out.push_back(id->get<std::string>());
  if (const auto children = node.find("childFrames"); children != node.end() && children->is_array())
    for (const auto& child : *children) collect_frame_ids(child, out);
}

Result<FrameAnswer> evaluate_in_frames_located(CdpConnection& conn, const std::string& script, bool user_gesture) {
  auto main = evaluate_expression(conn, script, {std::nullopt, user_gesture});
  if (!main) return std::unexpected(main.error());
  if (!main->starts_with("NOT_FOUND")) return FrameAnswer{*main, std::nullopt};
  const FrameAnswer fallback{*main, std::nullopt};
  auto session = ensure_page_session(conn);
  if (!session) return fallback;
  auto tree = cdp_send(conn, "Page.getFrameTree", Json::object(), *session);
  if (!tree) return fallback;
  std::vector<std::string> frames;
  if (tree->is_object() && tree->contains("frameTree")) collect_frame_ids((*tree)["frameTree"], frames);
  if (!frames.empty()) frames.erase(frames.begin());
  std::vector<std::pair<std::int64_t, std::string>> contexts;
  for (const auto& frame : frames) {
    auto s = ensure_page_session(conn);
    if (!s) continue;
    auto world = cdp_send(conn, "Page.createIsolatedWorld", Json{{"frameId", frame}, {"worldName", "voveda-zezav"}}, *s);
    if (!world || !world->is_object()) continue;
    const auto id = world->find("executionContextId");
    if (id == world->end() || !id->is_number_integer()) continue;
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      continue;
    contexts.emplace_back(id->get<std::int64_t>(), frame);
  }
  for (const auto& [context, frame] : contexts) {
    auto answer = evaluate_expression(conn, script, {context, user_gesture});
    if (!answer || answer->starts_with("NOT_FOUND")) continue;
    if (answer->starts_with("CLICKED") || answer->starts_with("TYPED")) return FrameAnswer{*answer + " in iframe", frame};
    return FrameAnswer{*answer, frame};
  }
  return fallback;
}

Result<std::string> evaluate_in_frames(CdpConnection& conn, const std::string& script, bool user_gesture) {
  auto answer = evaluate_in_frames_located(conn, script, user_gesture);
  if (!answer) return std::unexpected(answer.error());
  return answer->text;
}

void wait_for_page_ready(CdpConnection& conn) {
  bool complete = false;
  for (int check = 0; check < 40; ++check) {
    auto state = evaluate_expression(conn, "document.readyState");
    if (state && *state == "complete") {
      complete = true;
      break;
    }
    std::this_thread::sleep_for(300ms);
  }
  if (!complete) return;
  auto session = ensure_page_session(conn);
  if (!session) return;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> quiet_since;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= 3s) return;
    const auto it = conn.inflight_requests.find(*session);
    const std::uint64_t count = it == conn.inflight_requests.end() ? 0 : it->second;
    if (count != 0) {
      quiet_since.reset();
    } else {
      if (!quiet_since) quiet_since = now;
      if (now - *quiet_since >= 500ms) return;
    }
    std::this_thread::sleep_for(100ms);
    if (auto probe_session = ensure_page_session(conn))
      (void)cdp_send(conn, "Runtime.evaluate", Json{{"expression", "1"}, {"returnByValue", true}}, *probe_session);
    if (auto s = ensure_page_session(conn)) session = s;
  }
}

namespace {

constexpr const char* kStrictVis =
    "const vis=(e)=>{try{const r=e.getBoundingClientRect();const s=getComputedStyle(e);"
    "return r.width>1&&r.height>1&&s.visibility!=='hidden'&&s.display!=='none';}catch(_){return false;}};";

constexpr const char* kInputLabel =
    "const lab=(e)=>{let l='';try{l=e.getAttribute('placeholder')||e.getAttribute('aria-label')||e.name||e.id||"
    "(e.labels&&e.labels[0]&&e.labels[0].innerText)||'';}catch(_){}return String(l||'').toLowerCase();};";

constexpr const char* kSelectorFirst =
    "const bySel=(t)=>{let el=null;try{el=document.querySelector(t);}catch(_){el=null;}if(el&&!vis(el))el=null;return el;};";

}  // namespace

const char* const PAGE_SUMMARY_SCRIPT =
    "(()=>{"
    "const vis=(e)=>{try{const r=e.getBoundingClientRect();const s=getComputedStyle(e);"
    "return r.width>1&&r.height>1&&s.visibility!=='hidden'&&s.display!=='none';}catch(_){return false;}};"
    "const lab=(e)=>{let l='';const pw=(e.tagName==='INPUT'&&String(e.type).toLowerCase()==='password');"
    "for(const src of [()=>e.innerText,()=>pw?'':e.value,()=>e.getAttribute('aria-label'),()=>e.getAttribute('placeholder'),()=>e.title]){"
    "let v='';try{v=src();}catch(_){v='';}if(v!==undefined&&v!==null&&String(v)!==''){l=String(v);break;}}"
    "return l.trim().replace(/\\s+/g,' ').slice(0,70);};"
    "const typ=(e)=>{let t='';try{t=e.type?String(e.type):'';}catch(_){}return t?'['+t+']':'';};"
    "const inputs=[];"
    "for(const e of document.querySelectorAll('input,textarea,select,[role=textbox],[role=searchbox],[role=combobox],[contenteditable=\"true\"]')){"
    "if(!vis(e))continue;inputs.push(String(e.tagName||'').toLowerCase()+typ(e)+': '+lab(e));if(inputs.length>=40)break;}"
    "const buttons=[];"
    "for(const e of document.querySelectorAll('a,button,[role=button],[role=link],[role=tab],[role=menuitem]')){"
    "if(!vis(e))continue;const l=lab(e);if(!l)continue;buttons.push(l);if(buttons.length>=40)break;}"
    "let focused='(none)';const a=document.activeElement;"
    "if(a&&a!==document.body){focused=(String(a.tagName||'').toLowerCase()+typ(a)+': '+(lab(a)||a.getAttribute('aria-label')||a.id||'')).slice(0,80);}"
    "const body=document.body?String(document.body.innerText||'').toLowerCase():'';"
    "const hints=[];"
    "if(/sign ?in|log ?in|bejelentkez|email or phone|choose an account|enter your password/.test(body)||location.href.includes('accounts.google.com'))hints.push('login_required');"
    "if(/captcha|i'?m not a robot|nem vagyok robot/.test(body))hints.push('captcha');"
    "if(/access denied|permission required|nincs jogosultság|403 forbidden/.test(body))hints.push('permission_required');"
    "return ['URL: '+location.href,'TITLE: '+document.title,'FOCUSED: '+focused,'STATE_HINTS: '+(hints.length?hints.join(','):'none'),"
    "'INPUTS:',inputs.length?inputs.join('\\n'):'','BUTTONS/LINKS:',buttons.join(' | ')].join('\\n');"
    "})()";

std::string element_text_script(const std::string& selector) {
  return "((sel)=>{const e=document.querySelector(sel);if(!e)return 'NOT_FOUND';"
         "const pw=(e.tagName==='INPUT'&&String(e.type).toLowerCase()==='password');"
         "const v=e.innerText||(pw?'':e.value)||e.textContent||'';return String(v).trim();})(" +
         js_literal(selector) + ")";
}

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

std::string click_script(const std::string& target) {
  // One activation only: el.click() fires the click event and its default action, so no synthetic click is
  // dispatched before it (that would toggle a checkbox back or submit a form twice).
  const std::string fn = std::string("function(target){") + kStrictVis + kSelectorFirst +
                         "const lab=(e)=>{let l='';try{l=e.innerText||e.value||e.getAttribute('aria-label')||e.getAttribute('placeholder')||e.title||'';}catch(_){}"
                         "return String(l||'').trim().toLowerCase();};"
                         "let el=bySel(target);"
                         "if(!el){const t=String(target).trim().toLowerCase();"
                         "const c=Array.from(document.querySelectorAll('a,button,input,textarea,select,[role=button],[role=link],[role=tab],[role=menuitem],[onclick],label,summary')).filter(vis);"
                         "el=c.find(e=>lab(e)===t)||c.find(e=>lab(e).includes(t))||null;}"
                         "if(!el)return 'NOT_FOUND';"
                         "el.scrollIntoView({block:'center',inline:'center'});"
                         "const r=el.getBoundingClientRect();"
                         "const o={bubbles:true,cancelable:true,clientX:r.left+r.width/2,clientY:r.top+r.height/2,view:window};"
                         "el.dispatchEvent(new MouseEvent('mousedown',o));el.dispatchEvent(new MouseEvent('mouseup',o));"
                         "if(typeof el.click==='function'){try{el.click();}catch(_){}}else{el.dispatchEvent(new MouseEvent('click',o));}"
                         "return 'CLICKED '+el.tagName;}";
  return fmt::format("({})({})", fn, js_literal(target));
}

std::string type_script(const std::string& target, const std::string& text) {
  const std::string fn =
      std::string("function(target,text){") + kStrictVis + kInputLabel + kSelectorFirst +
      "let el=bySel(target);"
      "if(!el){const t=String(target).trim().toLowerCase();"
      "const c=Array.from(document.querySelectorAll('input,textarea,[contenteditable=\"true\"],[role=textbox],[role=searchbox],[role=combobox]')).filter(vis);"
      "const name=(e)=>lab(e)||String(e.tagName).toLowerCase();"
      "if(t){const m=c.filter(e=>lab(e).includes(t));"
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

std::string download_link_script(const std::string& url) {
  return "(function(u){const a=document.createElement('a');a.href=u;a.download='';a.style.display='none';"
         "document.body.appendChild(a);a.click();setTimeout(()=>a.remove(),1000);return 'TRIGGERED';})(" +
         js_literal(url) + ")";
}

}  // namespace varnok::browser
