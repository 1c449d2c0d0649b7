#pragma once
// The desktop window and its loop: GLFW with an OpenGL 3.3 core context. The loop sleeps until
// input arrives or a repaint asked for falls due, and draws at most 60 frames a second. SIGINT
// and SIGTERM close the window; once it has closed they stay taken as the stop under way (a
// handler the program had set before comes back instead). Call it on the main thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/desktop/backend.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::desktop {

/// Lets other threads ask an idle window for a frame (a peer's command or data waiting to be
/// shown). Asking again before that frame starts costs one atomic exchange.
class FrameWake {
 public:
  /// Any thread, any time; before the window opens or after it closed it only leaves the mark.
  void request();
  /// The window's loop: whether a frame was asked for since the last `take`.
  bool pending() const noexcept { return asked_.load(std::memory_order_acquire); }
  bool take() noexcept { return asked_.exchange(false, std::memory_order_acq_rel); }
  /// The loop's: while open, a request also wakes the loop from its wait.
  void set_open(bool open);

 private:
  std::atomic<bool> asked_{false};
  std::mutex open_mutex_;
  bool open_ = false;
};

struct WindowOptions {
  std::string title = "orvane";
  int width = 1400, height = 900;
  int min_width = 800, min_height = 600;
  std::shared_ptr<const WindowIcon> icon;  // none: the built-in one
  double max_fps = 60.0;
  std::shared_ptr<FrameWake> wake;  // none: only input and asked-for repaints bring frames
  /// Frames a second that wakes alone bring: a peer streaming renders would otherwise keep a
  /// software renderer painting at the full rate, taking the cores its renders need.
  double max_woken_fps = 30.0;
  /// Keep the shape journal of each frame, as headless frames do (tests of a real window).
  bool journal = false;
  /// Called on the window thread before the first frame is drawn, once the first layout, laid out
  /// on a thread of its own while the window is made, has been joined: what that layout tied to
  /// its thread (a ThreadOwner) is handed over here.
  std::function<void()> first_layout_joined;
};

struct WindowSize {
  int width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};
/// The size a window opens at: the asked size, cut to the work area of the screen it opens on
/// (an unknown area, 0 or less, cuts nothing), so that no part of it starts off the screen.
WindowSize opening_size(WindowSize asked, WindowSize work_area);

/// Runs frames until the window closes; none on a normal close, the error when it cannot open.
std::optional<UiError> run_window(const WindowOptions& options, const std::function<void(Ui&)>& frame);

}  // namespace orvane::desktop
