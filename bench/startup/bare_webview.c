/* The baseline for the start-up benchmark: a plain WebKitGTK window of 800x600 showing a small sign-in page.
 * Like the application it paints without GL compositing where there is no GPU render node, so the two are
 * compared drawing the same way; BARE_DEFAULT_RENDERING=1 keeps WebKit's own choice instead. */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *page =
    "<!doctype html><html><head><meta charset='utf-8'><title>Sign in</title><style>"
    "body{margin:0;height:100vh;display:grid;place-items:center;font-family:sans-serif;background:#f4f1ea}"
    "form{display:flex;flex-direction:column;gap:10px;width:320px;padding:28px;border-radius:14px;background:#fff;"
    "box-shadow:0 8px 30px rgba(0,0,0,.12)}h1{margin:0 0 8px;font-size:22px;color:#1d3b53}"
    "input{padding:10px;border:1px solid #c9c2b3;border-radius:8px}button{padding:10px;border:0;border-radius:8px;"
    "background:#e3652b;color:#fff;font-weight:600}</style></head><body><form><h1>Sign in</h1>"
    "<input type='email' placeholder='E-mail'><input type='password' placeholder='Password'>"
    "<button type='button'>Sign in</button></form></body></html>";

static int has_render_node(void) {
  DIR *dir = opendir("/dev/dri");
  if (!dir) return 0;
  int found = 0;
  for (struct dirent *e; !found && (e = readdir(dir));) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(dir);
  return found;
}

static void on_destroy(GtkWidget *w, gpointer data) { (void)w; (void)data; gtk_main_quit(); }

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget *view = webkit_web_view_new();
  const char *keep = getenv("BARE_DEFAULT_RENDERING");
  if (!(keep && *keep == '1') && !has_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
