// The desktop shell on GTK 3 + WebKitGTK 4.1: one GtkWindow with a WebKitWebView per configured window,
// the embedded assets under the secure scheme varnok://localhost/, and the bridge as a script message
// handler with reply (one per window, so the calling window's label is known).
#include <cstdlib>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/page_script.hpp"

namespace varnok::shell {
namespace {

constexpr const char* kScheme = "varnok";
constexpr const char* kHandler = "varnok";

// Runs `task` on the main loop (at once when already there).
void on_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Window {
  ShellCore* core = nullptr;
  const WindowConfig* config = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t page = 0;
};

std::string escape_js_string(std::string_view s) { return encode(Json(std::string(s))); }

// VARNOK_BACKEND_URL and VARNOK_BACKEND_ANON_KEY replace the cloud settings built into the page (a local
// back end during development, another hosted project).
std::string backend_settings_script() {
  const char* url = std::getenv("VARNOK_BACKEND_URL");
  const char* key = std::getenv("VARNOK_BACKEND_ANON_KEY");
  if (url == nullptr || key == nullptr || *url == '\0' || *key == '\0') return "";
  return "globalThis.__VARNOK_BACKEND__ = {url: " + escape_js_string(url) + ", anonKey: " + escape_js_string(key) + "};\n";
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
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* win = static_cast<Window*>(data);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  win->core->call_message(Caller{win->config->label, win->page}, message, [reply, context](Outcome outcome) {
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
  auto* win = static_cast<Window*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(win->widget), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), win->core->config().product.name.c_str());
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer script) {
                     auto* sd = static_cast<WebKitScriptDialog*>(script);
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
  auto* win = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) win->core->events().clear_listeners(win->page);
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.rgba.empty()) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

DesktopShell::DesktopShell() = default;
DesktopShell::~DesktopShell() = default;

std::expected<int, std::string> DesktopShell::run(AppConfig config) {
  config_ = std::make_unique<AppConfig>(std::move(config));
  const AppConfig& cfg = *config_;
  if (cfg.assets == nullptr) return std::unexpected(std::string("the configuration has no asset table"));
  if (!cfg.window("main")) return std::unexpected(std::string("the configuration has no main window"));
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("failed to initialise GTK: cannot open display"));

  static GtkDialogHost dialogs;
  static SystemLauncher launcher;
  core_.start(cfg, dialogs, launcher);

  if (GdkPixbuf* icon = icon_pixbuf(cfg.icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, const_cast<AssetTable*>(cfg.assets),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  std::vector<Window*> windows;
  for (const auto& wc : cfg.windows) {
    auto* win = new Window{&core_, &wc, nullptr, nullptr, 0};
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string boot = backend_settings_script() + std::string(kPageScript) +
                             "\n__varnokBoot({label: " + escape_js_string(wc.label) +
                             ", transport: \"webkit\"});\n";
    WebKitUserScript* script =
        webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::varnok", G_CALLBACK(on_script_message),
                     win);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr))
      return std::unexpected("could not register the bridge of window " + wc.label);

    win->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(win->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(win->view, "script-dialog", G_CALLBACK(on_script_dialog), win);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), win);

    WebKitWebView* view = win->view;
    win->page =
        core_.events().add_page(wc.label, [view](std::uint32_t handler, const std::string& event_json) {
          std::string js = "window.__VARNOK__&&window.__VARNOK__.runCallback(" + std::to_string(handler) +
                           "," + event_json + ")";
          on_main([view, js = std::move(js)] {
            webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
          });
        });

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected("could not create window " + wc.label);
    win->widget = window;
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.size.width, wc.size.height);
    if (wc.min_size) {
      GdkGeometry hints{};
      hints.min_width = wc.min_size->width;
      hints.min_height = wc.min_size->height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (wc.position) gtk_window_move(GTK_WINDOW(window), wc.position->x, wc.position->y);
    gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), wc.always_on_top);
    gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
    gtk_window_set_accept_focus(GTK_WINDOW(window), wc.focus);
    if (wc.transparent) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(win->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
    if (wc.label == "main") g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    dialogs.add_window(wc.label, GTK_WINDOW(window));
    webkit_web_view_load_uri(win->view, ("varnok://localhost/" + wc.page).c_str());
    gtk_widget_show(GTK_WIDGET(win->view));
    if (wc.visible) gtk_widget_show(window);
    windows.push_back(win);
  }

  gtk_main();
  core_.flush();
  return 0;
}

}  // namespace varnok::shell
