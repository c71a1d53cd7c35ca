// Whether a window manager runs on the current display: an EWMH one names its check window on the root.
// Kept apart from support.cpp so that Xlib's macros stay out of the rest of the support code.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace varnok::testing {

bool window_manager_running() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  bool found = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success) {
      found = type == XA_WINDOW && count == 1;
    }
    if (data) XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace varnok::testing
