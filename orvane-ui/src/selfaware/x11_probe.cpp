// What the X11 server says about our window and its window manager. Each question opens its own
// short connection; errors (a window that vanished while we looked) are swallowed, never fatal.

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane/core/base/env.hpp"
#include "orvane/ui/selfaware/display_verification.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::ui::selfaware {

namespace {

std::mutex g_x11_mutex;  // the error handler is process-wide

int ignore_errors(Display*, XErrorEvent*) { return 0; }

class Connection {
 public:
  Connection() : lock_(g_x11_mutex) {
    if (!core::env::is_set("DISPLAY")) return;
    display_ = XOpenDisplay(nullptr);
    if (display_) previous_ = XSetErrorHandler(&ignore_errors);
  }
  ~Connection() {
    if (!display_) return;
    XSync(display_, False);
    XSetErrorHandler(previous_);
    XCloseDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  std::lock_guard<std::mutex> lock_;
  Display* display_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

// The one WINDOW value of `prop` on `w`, when it has exactly that.
std::optional<Window> window_property(Display* d, Window w, Atom prop) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> out;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data) {
    out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return out;
}

std::string text_property(Display* d, Window w, Atom prop, Atom type_wanted) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, type_wanted, &type, &format, &count, &after, &data) == Success &&
      format == 8 && data) {
    out.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return out;
}

bool iconic(Display* d, Window w, Atom wm_state) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool out = false;
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) == Success &&
      format == 32 && count >= 1 && data) {
    out = *reinterpret_cast<unsigned long*>(data) == IconicState;
  }
  if (data) XFree(data);
  return out;
}

bool search(Display* d, Window w, std::string_view title, int depth, const Atom atoms[3]) {
  const std::string net_name = text_property(d, w, atoms[0], atoms[1]);
  const std::string name = net_name.empty() ? text_property(d, w, XA_WM_NAME, XA_STRING) : net_name;
  if (name == title) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && !iconic(d, w, atoms[2])) return true;
  }
  if (depth >= 4) return false;
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  bool found = false;
  if (XQueryTree(d, w, &root_ret, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], title, depth + 1, atoms);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool x11_window_manager_present() {
  Connection c;
  Display* d = c.get();
  if (!d) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const auto child = window_property(d, DefaultRootWindow(d), check);
  // The named window must point at itself: a manager that died leaves a stale root property.
  return child && window_property(d, *child, check) == child;
}

bool x11_window_shown(std::string_view title) {
  Connection c;
  Display* d = c.get();
  if (!d) return false;
  const Atom atoms[3] = {XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                         XInternAtom(d, "WM_STATE", False)};
  return search(d, DefaultRootWindow(d), title, 0, atoms);
}

}  // namespace orvane::ui::selfaware
