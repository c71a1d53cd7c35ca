/*
 * Lists top-level X windows with their titles and brings one to the front. Each public function
 * opens its own connection, and window ids pass between calls as plain integers, so a window may
 * be gone by the time it is activated. Managed windows come from the window manager's
 * _NET_CLIENT_LIST property, and take_error after the requests for a window decides whether its
 * result is used.
 */
#include "platform/window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>

#include "platform/linux/x11_display.hpp"

namespace varnok {
namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Nullopt means the property is missing or has another type, which activate_window takes as a sign
// that no window manager keeps it. An empty list is a valid answer.
std::optional<std::vector<Window>> client_list(Display* d) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom(d, "_NET_CLIENT_LIST"), 0, 1 << 20, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) != Success ||
      type != XA_WINDOW || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Xlib returns format 32 items as C longs even where those are 64 bits wide, so they can be read
  // as Window values directly.
  std::vector<Window> out(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
  XFree(data);
  return out;
}

std::string window_title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // The UTF-8 title is preferred; the older WM_NAME is read only if this one is missing or empty.
  if (XGetWindowProperty(d, w, atom(d, "_NET_WM_NAME"), 0, 1 << 16, False, atom(d, "UTF8_STRING"), &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  XTextProperty prop{};
  if (XGetWMName(d, w, &prop) && prop.value) {
    char** list = nullptr;
    int n = 0;
    // A positive result counts characters that could not be converted and still comes with a
    // usable list; only negative values are errors.
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list && n > 0) title = list[0];
    if (list) XFreeStringList(list);
    XFree(prop.value);
  }
  return title;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attr{};
  return XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable;
}

// Window managers listen for such requests on the root window, so the event goes there and names
// the window it concerns inside.
void send_root_message(Display* d, Window w, Atom type, long a0, long a1, long a2, long a3) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  ev.xclient.data.l[2] = a2;
  ev.xclient.data.l[3] = a3;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

std::expected<std::vector<TopWindow>, std::string> list_top_windows() {
  x11::Connection c;
  if (!c) return std::unexpected(x11::open_failure(c));
  Display* d = c.get();
  std::vector<Window> windows = client_list(d).value_or(std::vector<Window>{});
  Window root_ret, parent_ret;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &n)) {
    // Adds root children the client list lacks, such as menus or windows of a desktop without a
    // manager. Managed windows stay first and none appears twice.
    for (unsigned int i = 0; i < n; ++i)
      if (std::find(windows.begin(), windows.end(), children[i]) == windows.end()) windows.push_back(children[i]);
    if (children) XFree(children);
  }
  std::vector<TopWindow> out;
  for (Window w : windows) {
    TopWindow t{static_cast<std::uint64_t>(w), viewable(d, w), window_title(d, w)};
    if (c.take_error() == 0) out.push_back(std::move(t));  // a window that went away meanwhile is left out
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> application_window_titles() {
  x11::Connection c;
  if (!c) return std::unexpected(x11::open_failure(c));
  Display* d = c.get();
  std::vector<std::string> out;
  // Only managed windows are asked, so without a client list the result is empty and not an error.
  for (Window w : client_list(d).value_or(std::vector<Window>{})) {
    std::string t = window_title(d, w);
    if (c.take_error() == 0) out.push_back(std::move(t));
  }
  return out;
}

std::expected<void, std::string> activate_window(std::uint64_t id, bool maximize) {
  x11::Connection c;
  if (!c) return std::unexpected(x11::open_failure(c));
  Display* d = c.get();
  Window w = static_cast<Window>(id);
  XMapRaised(d, w);
  // Action 1 adds both maximized states in one request, and the final 2 marks the same pager-like
  // source as below.
  if (maximize)
    send_root_message(d, w, atom(d, "_NET_WM_STATE"), 1, static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_VERT")),
                      static_cast<long>(atom(d, "_NET_WM_STATE_MAXIMIZED_HORZ")), 2);
  // Source 2: the request comes from a pager-like tool, which window managers honour without focus rules.
  send_root_message(d, w, atom(d, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0, 0);
  XRaiseWindow(d, w);
  // With a client list, focus is left to the window manager. Otherwise it is set here, and only on
  // a viewable window, since X answers BadMatch for others.
  if (!client_list(d) && viewable(d, w)) XSetInputFocus(d, w, RevertToParent, CurrentTime);
  if (int code = c.take_error(); code != 0) return std::unexpected("X error " + std::to_string(code));
  return {};
}

}  // namespace varnok
