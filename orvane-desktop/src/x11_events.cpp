// The key-time repair the window library needs on X11.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include "x11_events.hpp"

// The window library's native accessor (its native header would also want the XRandR headers).
extern "C" Display* glfwGetX11Display(void);

namespace orvane::desktop::detail {

namespace {
// The window library drops a key press whose server time is not later than the previous press
// of the same key (its guard against input-method duplicates). Synthetic input sends many
// presses within one millisecond, so each such press is moved one millisecond after the last as
// it comes off the wire; duplicates an input method makes later keep their time and stay dropped.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
WireToEvent g_original = nullptr;
Display* g_display = nullptr;
Time g_last[256] = {};

Bool key_press_from_wire(Display* dpy, XEvent* event, xEvent* wire) {
  Bool ok = g_original(dpy, event, wire);
  if (ok && event->type == KeyPress && event->xkey.keycode < 256) {
    Time& t = g_last[event->xkey.keycode];
    if (t != 0 && event->xkey.time <= t && t - event->xkey.time < 1000) event->xkey.time = t + 1;
    t = event->xkey.time;
  }
  return ok;
}
}  // namespace

void install_key_time_repair() {
  Display* dpy = glfwGetX11Display();
  if (!dpy || dpy == g_display) return;
  g_display = dpy;
  g_original = XESetWireToEvent(dpy, KeyPress, key_press_from_wire);
}

}  // namespace orvane::desktop::detail
