// The key-time repair the window library needs on X11, and the copy of part of the back buffer.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <GL/glx.h>

#include <atomic>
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

// A part copied while the server already holds a smaller window lies outside it, and the server
// refuses the copy; Xlib's default answer to an error ends the process. Such refusals are taken
// here and the next frame is drawn and shown whole; every other error goes where it went before.
// The software renderer presents a frame by a shared-memory image put, which the server refuses
// the same way when the window shrank under it.
constexpr int kGlxVendorPrivate = 16;  // the request glXCopySubBufferMESA is sent as
constexpr int kShmPutImage = 3;
int g_glx_major = -1;
int g_shm_major = -1;
XErrorHandler g_previous_handler = nullptr;
std::atomic<bool> g_copy_refused{false};

int on_x_error(Display* dpy, XErrorEvent* error) {
  if ((error->request_code == g_glx_major && error->minor_code == kGlxVendorPrivate) ||
      (error->request_code == g_shm_major && error->minor_code == kShmPutImage)) {
    g_copy_refused.store(true, std::memory_order_relaxed);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(dpy, error) : 0;
}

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
  int event_base = 0, error_base = 0;
  const bool glx = XQueryExtension(dpy, "GLX", &g_glx_major, &event_base, &error_base);
  const bool shm = XQueryExtension(dpy, "MIT-SHM", &g_shm_major, &event_base, &error_base);
  if (!glx) g_glx_major = -1;
  if (!shm) g_shm_major = -1;
  if (glx || shm) g_previous_handler = XSetErrorHandler(on_x_error);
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

bool take_refused_copy() { return g_copy_refused.exchange(false, std::memory_order_relaxed); }

}  // namespace orvane::desktop::detail
