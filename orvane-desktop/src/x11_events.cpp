// The key-time repair the window library needs on X11, and the copy of part of the back buffer.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <GL/glx.h>

#include <cstring>

#include "x11_events.hpp"

// The window library's native accessors (its native header would also want the XRandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" GLXWindow glfwGetGLXWindow(GLFWwindow* window);
extern "C" GLXContext glfwGetGLXContext(GLFWwindow* window);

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

SubBufferCopy sub_buffer_copy(GLFWwindow* window) {
  Display* dpy = glfwGetX11Display();
  if (!dpy || !glfwGetGLXContext(window)) return {};
  const GLXWindow drawable = glfwGetGLXWindow(window);
  const char* extensions = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
  if (!drawable || !extensions) return {};
  // A whole word of the list: the name may be the start of a longer one.
  constexpr const char* kName = "GLX_MESA_copy_sub_buffer";
  bool listed = false;
  for (const char* at = extensions; (at = std::strstr(at, kName)) != nullptr; at += std::strlen(kName))
    listed = listed || ((at == extensions || at[-1] == ' ') && (at[std::strlen(kName)] == ' ' || at[std::strlen(kName)] == '\0'));
  using Copy = void (*)(Display*, GLXDrawable, int, int, int, int);
  const auto copy = listed ? reinterpret_cast<Copy>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")))
                           : nullptr;
  if (!copy) return {};
  return [copy, dpy, drawable](int x, int y, int w, int h) { copy(dpy, drawable, x, y, w, h); };
}

}  // namespace orvane::desktop::detail
