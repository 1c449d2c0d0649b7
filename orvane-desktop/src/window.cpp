#include "orvane/desktop/window.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <semaphore.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GLFW/glfw3.h>
#include <GL/glext.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "damage.hpp"
#include "frame_state.hpp"
#include "x11_events.hpp"
#include "orvane/core/base/thread_name.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::desktop {

namespace {
constexpr const char* kTarget = "orvane_desktop::window";
std::atomic<bool> g_stop{false};
sem_t g_stop_posted;
extern "C" void on_stop_signal(int) {
  g_stop.store(true);
  sem_post(&g_stop_posted);  // a semaphore is safe to post from a handler; the watcher wakes the loop
}

// Wakes the loop when a stop signal arrives, so that an idle window sleeps until something asks
// for it instead of waking now and then to look at the stop flag.
class StopWatcher {
 public:
  StopWatcher() {
    // Made once and never destroyed: the handler stays installed after a window ends, and a
    // signal then must not post to a destroyed semaphore.
    static const bool made = (sem_init(&g_stop_posted, 0, 0), true);
    (void)made;
    thread_ = std::thread([this] {
      core::name_this_thread("orvane-stopper");
      for (;;) {
        if (sem_wait(&g_stop_posted) != 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (done_.load()) return;
        glfwPostEmptyEvent();
      }
    });
  }
  ~StopWatcher() {
    done_.store(true);
    sem_post(&g_stop_posted);
    thread_.join();
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// SIGINT and SIGTERM ask the window to close while it is up. When it ends, on every way out, a
// handler the program had set comes back, but not the default one: the window's end is the
// program's stop, and a further signal while it winds down (its server, its state) would kill it
// half-way. The window's handler stays and only marks the stop, already under way.
class StopSignals {
 public:
  StopSignals() : old_int_(std::signal(SIGINT, on_stop_signal)), old_term_(std::signal(SIGTERM, on_stop_signal)) {}
  ~StopSignals() { restore(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  void restore() {
    if (restored_) return;
    restored_ = true;
    for (auto [sig, old] : {std::pair{SIGINT, old_int_}, std::pair{SIGTERM, old_term_}}) {
      if (old != SIG_DFL && old != SIG_ERR) std::signal(sig, old);
    }
  }

 private:
  void (*old_int_)(int);
  void (*old_term_)(int);
  bool restored_ = false;
};

struct Callbacks {
  FrameState* state;
  bool dirty = true;  // something asks for a frame (input, resize, expose)
  bool exposed = true;  // the window's pixels must be shown again even if the frame changed none
  // The window changed size since the last frame drawn, perhaps back to the size it had: the
  // buffer it keeps may have been made anew.
  bool resized = false;
  // The sizes as the display last told them: asked for at each frame they cost two round trips.
  int fw = 0, fh = 0, ww = 0, wh = 0;
};
Callbacks* callbacks(GLFWwindow* w) { return static_cast<Callbacks*>(glfwGetWindowUserPointer(w)); }

void install_callbacks(GLFWwindow* w) {
  glfwSetKeyCallback(w, [](GLFWwindow* w, int key, int, int action, int) {
    if (action == GLFW_REPEAT) return;
    auto* c = callbacks(w);
    c->state->queue.push(InputEvent::key(key, action == GLFW_PRESS));
    c->dirty = true;
  });
  glfwSetCharCallback(w, [](GLFWwindow* w, unsigned int ch) {
    auto* c = callbacks(w);
    c->state->queue.push(InputEvent::text(ch));
    c->dirty = true;
  });
  glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int button, int action, int) {
    if (button > 2) return;
    auto* c = callbacks(w);
    c->state->queue.push(InputEvent::button(button, action == GLFW_PRESS));
    c->dirty = true;
  });
  glfwSetCursorPosCallback(w, [](GLFWwindow* w, double x, double y) {
    auto* c = callbacks(w);
    c->state->queue.push(InputEvent::move({static_cast<float>(x), static_cast<float>(y)}));
    c->dirty = true;
  });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int entered) {
    auto* c = callbacks(w);
    if (!entered) c->state->queue.push(InputEvent::leave());
    c->dirty = true;
  });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int focused) {
    auto* c = callbacks(w);
    c->state->queue.push(InputEvent::focus(focused == GLFW_TRUE));
    c->dirty = true;
  });
  glfwSetScrollCallback(w, [](GLFWwindow* w, double dx, double dy) {
    auto* c = callbacks(w);
    c->state->queue.push(InputEvent::scroll({static_cast<float>(dx), static_cast<float>(dy)}));
    c->dirty = true;
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) { callbacks(w)->dirty = callbacks(w)->exposed = true; });
  glfwSetFramebufferSizeCallback(w, [](GLFWwindow* w, int width, int height) {
    auto* c = callbacks(w);
    c->fw = width;
    c->fh = height;
    c->dirty = c->exposed = c->resized = true;
  });
  glfwSetWindowSizeCallback(w, [](GLFWwindow* w, int width, int height) {
    auto* c = callbacks(w);
    c->ww = width;
    c->wh = height;
    c->dirty = true;
  });
}

}  // namespace

void FrameWake::request() {
  if (asked_.exchange(true, std::memory_order_acq_rel)) return;  // the loop is already woken
  std::lock_guard lock(open_mutex_);
  if (open_) glfwPostEmptyEvent();
}

void FrameWake::set_open(bool open) {
  std::lock_guard lock(open_mutex_);
  open_ = open;
}

namespace {
// The frame's pixels are kept between frames so that only the parts a frame changed are drawn
// again: in the window's back buffer where the display can show a part of it without a swap
// (which would leave the back buffer undefined), else in a framebuffer of its own that is copied
// whole to the window at each frame.
class Canvas {
 public:
  explicit Canvas(GLFWwindow* window) : window_(window), show_part_(detail::sub_buffer_copy(window)) {}
  ~Canvas() { release(); }
  /// Draws what the frame changed and shows it; false when it changes no pixel, so nothing was
  /// drawn or shown. `show_anyway`: the window's pixels were lost (exposed). `resized`: the
  /// window changed size since the last frame, even when it has the same size again.
  bool draw(ImDrawData* data, int fw, int fh, bool show_anyway, bool resized) {
    glClearColor(25 / 255.0f, 25 / 255.0f, 30 / 255.0f, 1.0f);
    if (detail::take_refused_copy()) {
      last_.clear();  // what the window shows is not the kept frame
      show_anyway = true;
    }
    if (resized || fw != width_ || fh != height_) {
      resize(fw, fh, resized);  // drops the kept frame: this one is drawn and shown whole
      resized = true;
    }
    glViewport(0, 0, fw, fh);
    if (!show_part_ && !fbo_) {
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(data);
      glfwSwapBuffers(window_);
      return true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);  // 0: the back buffer
    auto signatures = detail::sign_lists(*data, fw, fh);
    std::optional<std::vector<detail::PixelRect>> parts;
    if (signatures) parts = detail::changed_parts(last_, *signatures);
    if (parts && parts->empty() && !show_anyway) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return false;
    }
    if (!parts) {
      glDisable(GL_SCISSOR_TEST);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(data);
    } else if (!parts->empty()) {
      glEnable(GL_SCISSOR_TEST);
      for (const detail::PixelRect& part : *parts) {
        glScissor(part.x0, fh - part.y1, part.x1 - part.x0, part.y1 - part.y0);
        glClear(GL_COLOR_BUFFER_BIT);
      }
      ImGui_ImplOpenGL3_RenderDrawData(&in_parts_.make(*data, *signatures, *parts, fh));
    }
    if (signatures) last_ = std::move(*signatures);
    else last_.clear();  // the next frame is drawn whole
    glDisable(GL_SCISSOR_TEST);
    if (show_part_) {
      if (!parts || show_anyway || resized) show_part_(0, 0, fw, fh);
      else
        for (const detail::PixelRect& part : *parts) show_part_(part.x0, fh - part.y1, part.x1 - part.x0, part.y1 - part.y0);
      return true;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, fw, fh, 0, 0, fw, fh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glfwSwapBuffers(window_);
    return true;
  }
  /// The next frame is drawn whole (the font atlas changed under its texture id).
  void redraw_whole() { last_.clear(); }
  void release() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
    fbo_ = colour_ = 0;
    last_.clear();
  }

 private:
  void resize(int fw, int fh, bool told) {
    // The display's buffer of the window takes the window's new size only when it is presented:
    // until then a frame drawn for the new size lands in the old buffer, cut off and shifted, and
    // the buffer made at the present then holds none of it, so that parts drawn over it leave
    // the rest black. Presented once here with what it shows already (the kept frame again), it
    // has the new size before this frame is drawn into it. Before the first frame it has the
    // size the window was made with, unless the window changed size since.
    const bool kept = width_ >= 0 && (fbo_ || show_part_);
    if (kept || (width_ < 0 && told)) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (fbo_) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
      } else if (!kept) {
        glClear(GL_COLOR_BUFFER_BIT);  // nothing drawn yet: the background, not undefined pixels
      }
      glfwSwapBuffers(window_);
    }
    release();
    width_ = fw;
    height_ = fh;
    if (show_part_ || fw <= 0 || fh <= 0) return;
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, fw, fh);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) release();  // drawn straight to the window, whole, every frame
  }
  GLFWwindow* window_;
  detail::SubBufferCopy show_part_;
  detail::PartDrawData in_parts_;
  GLuint fbo_ = 0, colour_ = 0;
  int width_ = -1, height_ = -1;
  std::vector<detail::ListSignature> last_;
};

struct GlfwSession {
  bool ok = glfwInit() == GLFW_TRUE;
  ~GlfwSession() {
    if (ok) glfwTerminate();
  }
};
}  // namespace

WindowSize opening_size(WindowSize asked, WindowSize work_area) {
  if (work_area.width > 0) asked.width = std::min(asked.width, work_area.width);
  if (work_area.height > 0) asked.height = std::min(asked.height, work_area.height);
  return asked;
}

std::optional<UiError> run_window(const WindowOptions& options, const std::function<void(Ui&)>& frame) {
  // The display's and the GL context's set-up keep this thread busy for a while: the font files
  // are read meanwhile.
  std::jthread faces_loader([] {
    core::name_this_thread("orvane-fonts");
    load_faces();
  });
  glfwSetErrorCallback([](int code, const char* text) { core::log::warn(kTarget, "GLFW error {}: {}", code, text); });
  GlfwSession glfw;
  if (!glfw.ok) return UiError(DisplayError(DisplayError::Kind::CreateWindowFailed, {"no display available"}));
  detail::install_key_time_repair();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  WindowSize work;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    int x = 0, y = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &work.width, &work.height);
  }
  const WindowSize size = opening_size({options.width, options.height}, work);
  const double min_interval = 1.0 / std::max(1.0, options.max_fps);

  // The first frame is laid out before the window exists, on a stand-in atlas, only to learn its
  // characters and faces: that layout builds the application, and it and the faces it asks for
  // run on a thread of their own while this one makes the window and its GL context. Laying out
  // calls no GLFW or GL (only the draw does, on this thread), and this thread touches no toolkit
  // state until the join.
  FrameState state({static_cast<float>(size.width), static_cast<float>(size.height)}, false, FirstBuild::AfterFirstLayout);
  state.journal_enabled = options.journal;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(state.ctx);
  const auto close_state = [&] {
    state.fonts.release(*ImGui::GetIO().Fonts);
    ImGui::DestroyContext(state.ctx);
    state.ctx = nullptr;
    if (previous) ImGui::SetCurrentContext(previous);
  };
  // Laying the first frame out builds the application, which may take a while to start: a stop
  // asked meanwhile must end it gracefully, as it would once the window is up.
  g_stop.store(false);
  StopWatcher stop_watcher;
  StopSignals stop_signals;
  std::exception_ptr layout_failed;
  std::jthread starter;
  if (state.fonts.stand_in())
    starter = std::jthread([&] {
      core::name_this_thread("orvane-start");
      try {
        ImGui::SetCurrentContext(state.ctx);
        state.learn(min_interval, frame);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        state.fonts.grow(atlas);
        // The GL backend uploads the atlas as RGBA: converted here, it costs the first frame nothing.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
      } catch (...) {
        layout_failed = std::current_exception();
      }
    });

  GLFWwindow* window = nullptr;
  {
    // The GL driver starts its workers as the context is made, unnamed: they take this name.
    core::ScopedThreadName driver("orvane-gl");
    window = glfwCreateWindow(size.width, size.height, options.title.c_str(), nullptr, nullptr);
  }
  if (starter.joinable()) starter.join();
  if (layout_failed) {
    if (window) glfwDestroyWindow(window);
    std::rethrow_exception(layout_failed);
  }
  if (options.first_layout_joined) options.first_layout_joined();
  if (!window) {
    close_state();
    return UiError(DisplayError(DisplayError::Kind::CreateWindowFailed, {"no OpenGL 3.3 context"}));
  }
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  {
    auto icon = options.icon ? options.icon : load_icon();
    GLFWimage image{static_cast<int>(icon->width), static_cast<int>(icon->height),
                    const_cast<unsigned char*>(icon->rgba.data())};
    glfwSetWindowIcon(window, 1, &image);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);  // paced by the loop: Xvfb has no vertical sync

  ImGui_ImplOpenGL3_Init("#version 330");
  {
    // The toolkit's clipboard is the window system's (copy buttons, text fields).
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = window;
    io.SetClipboardTextFn = [](void* w, const char* text) { glfwSetClipboardString(static_cast<GLFWwindow*>(w), text); };
    io.GetClipboardTextFn = [](void* w) { return glfwGetClipboardString(static_cast<GLFWwindow*>(w)); };
  }
  Callbacks cb{&state};
  glfwSetWindowUserPointer(window, &cb);
  install_callbacks(window);
  glfwGetFramebufferSize(window, &cb.fw, &cb.fh);
  glfwGetWindowSize(window, &cb.ww, &cb.wh);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const double woken_interval = std::max(min_interval, 1.0 / std::max(1.0, options.max_woken_fps));
  double last_frame = -1.0;
  double idle = 0;  // seconds slept since the last frame with nothing asked of the window
  int settle = 2;  // the toolkit needs a frame or two after a change to settle its layout
  FrameWake* wake = options.wake.get();
  if (wake) wake->set_open(true);
  const auto woken = [wake] { return wake && wake->pending(); };
  state.since_frame_start = [&] { return seconds() - last_frame; };
  Canvas canvas(window);
  state.fonts_rebuilt = [&canvas] {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    canvas.redraw_whole();
  };
  while (!glfwWindowShouldClose(window) && !g_stop.load() && !state.close_requested) {
    double now = seconds();
    const bool own = cb.dirty || settle > 0 || !state.queue.empty();
    bool want = own || woken();
    // The repaint time and the looks' are on the frame clock, which runs with the wall clock here.
    const double frame_now = state.time + (now - last_frame);
    const std::optional<double> look_at = state.looks() ? state.looks()->next() : std::nullopt;
    double wait;
    if (want) {
      wait = std::max(0.0, last_frame + (own ? min_interval : woken_interval) - now);
    } else {
      wait = std::numeric_limits<double>::infinity();  // idle: input, a wake or a stop signal ends it
      if (look_at) wait = std::min(wait, std::max(0.0, *look_at - frame_now));
      if (state.repaint_at)
        wait = std::min(wait, std::max({0.0, *state.repaint_at - frame_now, last_frame + min_interval - now}));
    }
    if (wait == std::numeric_limits<double>::infinity()) glfwWaitEvents();
    else if (wait > 0) glfwWaitEventsTimeout(wait);
    else glfwPollEvents();
    if (!want) idle += seconds() - now;
    now = seconds();
    // Looks that came due run between frames; only one that found a change brings a frame, and
    // that waits for a look due just after it.
    if (detail::Looks* looks = state.looks()) {
      const double at = state.time + (now - last_frame);
      if (const auto due = looks->next(); due && *due <= at) {
        if (looks->run(at)) {
          const double paint = looks->paint_at(at);
          if (!state.repaint_at || paint < *state.repaint_at) state.repaint_at = paint;
        }
        now = seconds();
      }
    }
    const bool own_due = cb.dirty || settle > 0 || !state.queue.empty() ||
                         (state.repaint_at && *state.repaint_at <= state.time + (now - last_frame));
    if (own_due ? now < last_frame + min_interval : !woken() || now < last_frame + woken_interval) continue;
    // Taken before the frame: a request arriving while it runs brings the next one.
    if (wake) wake->take();
    bool had_input = !state.queue.empty();
    cb.dirty = false;
    settle = had_input ? 2 : std::max(0, settle - 1);

    const int fw = cb.fw, fh = cb.fh, ww = cb.ww, wh = cb.wh;
    state.size = {static_cast<float>(ww), static_cast<float>(wh)};
    ImGui::GetIO().DisplayFramebufferScale =
        ImVec2(ww > 0 ? static_cast<float>(fw) / ww : 1.0f, wh > 0 ? static_cast<float>(fh) / wh : 1.0f);
    double dt = last_frame < 0 ? min_interval : now - last_frame;
    last_frame = now;
    state.asked_interval = std::max(min_interval, dt - idle);
    idle = 0;
    ImGui_ImplOpenGL3_NewFrame();
    state.time = now - dt;  // the frame clock follows the wall clock
    state.run(dt, frame);
    // A frame that lacked characters would show them as U+FFFD: the next one, at once, has them.
    if (state.fonts.wants_more()) continue;
    const bool resized = cb.resized;
    cb.resized = false;
    if (canvas.draw(ImGui::GetDrawData(), fw, fh, cb.exposed, resized)) {
      ++state.painted;
      cb.exposed = false;
      if (state.painted == 1) {
        glFinish();  // on the screen, not in the renderer's queue
        core::log::info(kTarget, "First frame shown: frame {}, {} font build(s), every glyph in the atlas", state.frames,
                        state.fonts.builds());
        // The faces the first frame did not draw come now, before a frame asks for them.
        if (state.fonts.complete(*ImGui::GetIO().Fonts)) state.fonts_rebuilt();
      }
    }
    if (!state.queue.empty()) cb.dirty = true;
  }

  if (wake) wake->set_open(false);
  stop_signals.restore();
  canvas.release();
  ImGui_ImplOpenGL3_Shutdown();
  close_state();
  glfwDestroyWindow(window);
  return std::nullopt;
}

}  // namespace orvane::desktop
