// The desktop shell on GTK 3 + WebKitGTK 4.1: one GtkWindow per configured window around its web view
// (window_view.cpp), with the embedded assets under the secure scheme varnok://localhost/.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/window_view.hpp"
#include "shell/navigation.hpp"

namespace varnok::shell {
namespace {

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.rgba.empty()) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Pages of hidden windows load once the first window has drawn its page: they share its web process, and
// the first screen should not wait for pages nobody sees yet. The page's load event comes before its first
// drawing (index.html draws its first screen at once), so the loads wait for the drawing that follows it.
struct LaterPage {
  WebKitWebView* view;
  std::string uri;
};
std::vector<LaterPage>& later_pages() {
  static std::vector<LaterPage> pages;
  return pages;
}

gboolean load_later_pages(gpointer) {
  for (const auto& page : later_pages()) webkit_web_view_load_uri(page.view, page.uri.c_str());
  later_pages().clear();
  return G_SOURCE_REMOVE;
}

gboolean on_first_drawing(GtkWidget* first, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(first, reinterpret_cast<gpointer>(on_first_drawing), nullptr);
  g_idle_add_full(G_PRIORITY_LOW, load_later_pages, nullptr, nullptr);
  return FALSE;
}

void on_first_page_loaded(WebKitWebView* first, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(first, reinterpret_cast<gpointer>(on_first_page_loaded), nullptr);
  g_signal_connect_after(first, "draw", G_CALLBACK(on_first_drawing), nullptr);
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
  // The pages are dark unless the user picks the light theme; the pop-ups GTK draws for them (a <select>'s
  // list, the file dialogs) would otherwise be light.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  static GtkDialogHost dialogs;
  static SystemLauncher launcher;
  core_.start(cfg, dialogs, launcher);

  if (GdkPixbuf* icon = icon_pixbuf(cfg.icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  WebKitWebContext* context = make_app_context(*cfg.assets);

  // Every window's page runs in the first window's web process: one more process per window would hold
  // its own copy of the engine (some 100 MB resident) for pages of the same application.
  WebKitWebView* first = nullptr;
  for (const auto& wc : cfg.windows) {
    auto made = make_window_view(core_, context, wc, launcher, first);
    if (!made) return std::unexpected(made.error());
    WindowView* win = *made;
    if (first == nullptr) first = win->view;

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
    const std::string uri = std::string(kAppOrigin) + wc.page;
    if (wc.visible || win->view == first) webkit_web_view_load_uri(win->view, uri.c_str());
    else later_pages().push_back({win->view, uri});
    gtk_widget_show(GTK_WIDGET(win->view));
    if (wc.visible) gtk_widget_show(window);
  }

  if (first != nullptr && !later_pages().empty())
    g_signal_connect(first, "load-changed", G_CALLBACK(on_first_page_loaded), nullptr);

  gtk_main();
  core_.flush();
  return 0;
}

}  // namespace varnok::shell
