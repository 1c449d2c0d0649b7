#pragma once
// The desktop window and its loop: GLFW with an OpenGL 3.3 core context. The loop sleeps until
// input arrives or a repaint asked for falls due, and draws at most 60 frames a second. SIGINT
// and SIGTERM close the window. Call it on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/desktop/backend.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::desktop {

struct WindowOptions {
  std::string title = "orvane";
  int width = 1400, height = 900;
  int min_width = 800, min_height = 600;
  std::shared_ptr<const WindowIcon> icon;  // none: the built-in one
  double max_fps = 60.0;
};

/// Runs frames until the window closes; none on a normal close, the error when it cannot open.
std::optional<UiError> run_window(const WindowOptions& options, const std::function<void(Ui&)>& frame);

}  // namespace orvane::desktop
