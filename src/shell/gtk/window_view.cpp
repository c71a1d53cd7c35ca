// The web view of one window. Its bridge is a script message handler with reply; the handler hears every
// page the view shows, so it answers only the window's own page, and the navigation policy keeps the view on
// the application's pages.
#include "shell/gtk/window_view.hpp"

#include <libsoup/soup.h>

#include <cstdlib>
#include <functional>

#include "shell/assets.hpp"
#include "shell/navigation.hpp"
#include "shell/page_script.hpp"
#include "shell/rendering.hpp"

namespace varnok::shell {
namespace {

constexpr const char* kScheme = "varnok";
// The name is repeated as the detail of the signal connected in make_window_view; the two must
// agree, or messages never reach on_script_message.
constexpr const char* kHandler = "varnok";

// Runs `task` on the main loop (at once when already there).
void on_main(std::function<void()> task) {
  // The task is on the heap because it may run after this function has returned; the destroy
  // notification frees it once it has run.
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// An encoded JSON string, quotes included, also serves as a JavaScript literal, so quotes and
// backslashes in the text cannot end it early.
std::string escape_js_string(std::string_view s) { return encode(Json(std::string(s))); }

// VARNOK_BACKEND_URL and VARNOK_BACKEND_ANON_KEY replace the cloud settings built into the page (a local
// back end during development, another hosted project).
std::string backend_settings_script() {
  const char* url = std::getenv("VARNOK_BACKEND_URL");
  const char* key = std::getenv("VARNOK_BACKEND_ANON_KEY");
  // Both values are needed: with one unset or empty, no script is added and the page keeps its
  // built-in settings.
  if (url == nullptr || key == nullptr || *url == '\0' || *key == '\0') return "";
  return "globalThis.__VARNOK_BACKEND__ = {url: " + escape_js_string(url) +
         ", anonKey: " + escape_js_string(key) + "};\n";
}

// VARNOK_START_SETTINGS (a JSON object of setting names and texts) gives app settings for this run, such as
// the addresses of local stand-ins; the page reads them below anything the user saved.
std::string start_settings_script() {
  const char* text = std::getenv("VARNOK_START_SETTINGS");
  if (text == nullptr || *text == '\0') return "";
  // The last argument turns exceptions off: malformed text gives a value that is not an object and
  // is ignored by the next check.
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return "";
  Json kept = Json::object();
  for (const auto& [name, value] : parsed.items()) {
    // Entries that do not fit are dropped one by one rather than failing the whole:
    // {"MODE":"x","mode":"y","PORT":80} keeps only MODE, as "mode" is lower case and 80 is not a
    // string.
    const bool plain_name = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
    if (plain_name && value.is_string()) kept[name] = value;
  }
  return "globalThis.__VARNOK_START_SETTINGS__ = " + encode(kept) + ";\n";
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*table, path ? path : "/");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit may read the stream after this function returns, so the bytes move into a heap string
  // that the GBytes owns and deletes with its last reference.
  auto* body = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_set_content_type(headers, served->content_type.c_str(), nullptr);
  // This takes over the headers, which is why they are not released below with the other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Checks the sender, passes the message to the core and replies when the outcome comes, perhaps
// after this has returned. A reply is one string whose first character tells success ("o") from
// failure ("e") and whose rest is JSON: a successful outcome of 5 is sent as "o5". TRUE tells
// WebKit that the message is handled and the reply may follow later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* win = static_cast<WindowView*>(data);
  // The handler hears every page the view shows; only the window's own page may call.
  const char* current = webkit_web_view_get_uri(win->view);
  if (current == nullptr || !is_window_page(current, win->config->page)) {
    // A foreign page is still answered, so its promise settles, but its message never reaches the
    // core.
    const std::string answer = "e" + encode(Json(std::string(kForeignPageLine)));
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  }
  // A value that is not a string goes on to the core as an empty message.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  // Context and reply are only borrowed from the signal, so both are held until the answer is
  // sent. The matching releases sit in the answer itself: the outcome callback must run exactly
  // once, or they leak or are released twice.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  win->core->call_message(Caller{win->config->label, win->page}, message, [reply, context](Outcome outcome) {
    // Whichever thread the outcome comes from, the JavaScript value is made and the reply sent on
    // the main loop.
    on_main([reply, context, outcome = std::move(outcome)] {
      const std::string answer = (outcome.ok ? "o" : "e") + outcome.json;
      JSCValue* v = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

// confirm() blocks the page until the user answers; the loop keeps running meanwhile.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* win = static_cast<WindowView*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves the other kinds, such as prompt(), to WebKit's own handling.
  if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(win->widget), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), win->core->config().product.name.c_str());
  // Holding a reference keeps the script dialog open, and the page waiting, after this handler
  // returns; the response handler must close it and then drop the reference.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer script) {
                     auto* sd = static_cast<WebKitScriptDialog*>(script);
                     // Only Yes confirms; No and closing the box both count as a refusal. An alert
                     // has nothing to set.
                     if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_YES);
                     webkit_script_dialog_close(sd);
                     webkit_script_dialog_unref(sd);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* win = static_cast<WindowView*>(data);
  // The start of the load comes before the new document's scripts run. Clearing at a later stage
  // could drop listeners the new page has just registered.
  if (event == WEBKIT_LOAD_STARTED) win->core->events().clear_listeners(win->page);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Response decisions get WebKit's default, and must leave here because the cast below fits only
  // navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* win = static_cast<WindowView*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const bool link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A request for a new window is judged like a clicked link, even when a script made it.
  const auto verdict = navigation_verdict(uri ? uri : "", link || new_window);
  // An address that may load is still refused when it asks for a new window, so no view arises
  // outside make_window_view.
  if (verdict == NavigationVerdict::Load && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (verdict == NavigationVerdict::OpenOutside) win->launcher->open(uri);
  // Reached for outside addresses too: the launcher has them by now, and this view stays on its
  // page.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

WebKitWebContext* make_app_context(const AssetTable& assets) {
  // The context keeps only a pointer to the asset table, so the table must outlive it. The
  // const_cast just fits the untyped data argument; serve_scheme turns it back into a const
  // pointer.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, const_cast<AssetTable*>(&assets),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

std::expected<WindowView*, std::string> make_window_view(ShellCore& core, WebKitWebContext* context,
                                                         const WindowConfig& wc, Launcher& launcher,
                                                         WebKitWebView* related) {
  // Holds pointers to the core, the configuration entry and the launcher, not copies, so all three
  // must stay in place as long as the view. The page number is 0 until add_page below gives a real
  // one, which starts at 1.
  auto* win = new WindowView{&core, &wc, &launcher, nullptr, nullptr, 0};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Order matters: the two settings objects are set before the page script so that it can find
  // them, and the boot call comes last. Injection at document start puts all of this ahead of the
  // page's own scripts.
  const std::string boot = backend_settings_script() + start_settings_script() + std::string(kPageScript) +
                           "\n__varnokBoot({label: " + escape_js_string(wc.label) +
                           ", transport: \"webkit\"});\n";
  WebKitUserScript* script =
      webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::varnok", G_CALLBACK(on_script_message), win);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr)) {
    // The content manager goes first, since its signal handler still points at win.
    g_object_unref(content);
    delete win;
    return std::unexpected("could not register the bridge of window " + wc.label);
  }

  // A related view takes its context from the view it joins; its content manager and settings stay its own.
  win->view = WEBKIT_WEB_VIEW(related != nullptr
                                  ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager by now.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The check runs once, for the first view, and its result serves all later ones. Without a
  // render node WebKit is told not to use hardware acceleration.
  static const bool gpu = has_gpu_render_node();
  if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), win);
  g_signal_connect(win->view, "script-dialog", G_CALLBACK(on_script_dialog), win);
  g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), win);

  WebKitWebView* view = win->view;
  const std::string page = wc.page;
  // Registers the page before anything loads, because on_script_message passes this number to the
  // core with each call. The callback captures the view and a copy of the page name and can be
  // called from any thread.
  win->page = core.events().add_page(wc.label, [view, page](std::uint32_t handler,
                                                            const std::string& event_json) {
    // The event is spliced in as an object literal: handler 7 gives runCallback(7,{...}). The &&
    // guard makes the script do nothing in a document where __VARNOK__ is not set, instead of
    // throwing.
    std::string js = "window.__VARNOK__&&window.__VARNOK__.runCallback(" + std::to_string(handler) + "," +
                     event_json + ")";
    on_main([view, page, js = std::move(js)] {
      // The address is read here, on the main loop just before the script runs, because the view
      // may have moved to another page since the event was emitted.
      const char* current = webkit_web_view_get_uri(view);
      if (current == nullptr || !is_window_page(current, page)) return;  // events are for the app's page only
      // The -1 means the script ends at its null byte; without a callback, its result and errors
      // are dropped.
      webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  });
  return win;
}

}  // namespace varnok::shell
