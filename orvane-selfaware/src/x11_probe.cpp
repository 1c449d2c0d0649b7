// What the X11 server says about our window and its window manager, asked over one connection
// kept open between questions (opening one costs more than the questions); errors (a window that
// vanished while we looked) are swallowed, never fatal, and a connection the server closed is
// opened anew at the next question.

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane/core/base/env.hpp"
#include "orvane/selfaware/display_verification.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::ui::selfaware {

namespace {

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The kept connection, for the DISPLAY it was opened to, by this process (a child after fork
// must not talk over its parent's socket).
struct Kept {
  std::string name;
  pid_t opener = 0;
  Display* display = nullptr;
  bool lost = false;  // the server closed it
  Atom net_wm_name = 0, utf8_string = 0, wm_state = 0, wm_check = 0;
  Window found = 0;  // the window last found shown, and its title
  std::string found_title;
};

std::mutex g_x11_mutex;  // the kept connection and the process-wide error handler

Kept& kept_connection() {
  static Kept* k = new Kept;  // never closed: the process's end closes it
  return *k;
}

// Instead of Xlib's exit: the connection is marked, and the next question opens another.
void connection_lost(Display*, void* k) { static_cast<Kept*>(k)->lost = true; }

class Connection {
 public:
  Connection() : lock_(g_x11_mutex), k_(kept_connection()) {
    const auto name = core::env::var("DISPLAY");
    if (k_.display && (k_.opener != ::getpid() || k_.lost || !name || *name != k_.name)) {
      if (k_.opener == ::getpid()) XCloseDisplay(k_.display);
      k_ = Kept{};
    }
    if (!name) return;
    if (!k_.display) {
      k_.display = XOpenDisplay(nullptr);
      if (!k_.display) return;
      k_.name = *name;
      k_.opener = ::getpid();
      XSetIOErrorExitHandler(k_.display, &connection_lost, &k_);
      k_.net_wm_name = XInternAtom(k_.display, "_NET_WM_NAME", False);
      k_.utf8_string = XInternAtom(k_.display, "UTF8_STRING", False);
      k_.wm_state = XInternAtom(k_.display, "WM_STATE", False);
      k_.wm_check = XInternAtom(k_.display, "_NET_SUPPORTING_WM_CHECK", False);
    }
    previous_ = XSetErrorHandler(&ignore_errors);
    handling_ = true;
  }
  ~Connection() {
    if (!handling_) return;
    if (!k_.lost) XSync(k_.display, False);
    XSetErrorHandler(previous_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return k_.lost ? nullptr : k_.display; }
  Kept& kept() const { return k_; }

 private:
  std::lock_guard<std::mutex> lock_;
  Kept& k_;
  XErrorHandler previous_ = nullptr;
  bool handling_ = false;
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

// The window's name holds `title`, and it is mapped and not iconified. The application asks
// for "Orvane" while its window is named "🌸 Orvane - Universal Representation System".
bool shown_as(Display* d, Window w, std::string_view title, const Kept& k) {
  const std::string net_name = text_property(d, w, k.net_wm_name, k.utf8_string);
  const std::string name = net_name.empty() ? text_property(d, w, XA_WM_NAME, XA_STRING) : net_name;
  if (name.find(title) == std::string::npos) return false;
  XWindowAttributes attrs{};
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && !iconic(d, w, k.wm_state);
}

std::optional<Window> search(Display* d, Window w, std::string_view title, int depth, const Kept& k) {
  if (shown_as(d, w, title, k)) return w;
  if (depth >= 4) return std::nullopt;
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  std::optional<Window> found;
  if (XQueryTree(d, w, &root_ret, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], title, depth + 1, k);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool x11_window_manager_present() {
  Connection c;
  Display* d = c.get();
  if (!d) return false;
  const Atom check = c.kept().wm_check;
  const auto child = window_property(d, DefaultRootWindow(d), check);
  // The named window must point at itself: a manager that died leaves a stale root property.
  return child && window_property(d, *child, check) == child;
}

bool x11_window_shown(std::string_view title) {
  Connection c;
  Display* d = c.get();
  if (!d) return false;
  Kept& k = c.kept();
  // A window keeps its id while it lives: the one found last is asked first, the tree only
  // when it no longer answers to the title.
  if (k.found && k.found_title == title && shown_as(d, k.found, title, k)) return true;
  const auto found = search(d, DefaultRootWindow(d), title, 0, k);
  k.found = found.value_or(0);
  k.found_title = title;
  return found.has_value();
}

}  // namespace orvane::ui::selfaware
