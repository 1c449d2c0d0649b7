#pragma once

#include <functional>

struct GLFWwindow;

namespace orvane::desktop::detail {
/// On X11, keeps fast repeated presses of one key from being taken for duplicates, and takes the
/// display's refusals of a frame's image (see `take_refused_copy`). Call after the window
/// library is initialised.
void install_key_time_repair();

/// Shows a rectangle of the window's back buffer (x, y from its lower left corner, width, height)
/// and leaves the back buffer as it was, so that it can hold the frame between frames; empty
/// where the display cannot (no GLX, or no GLX_MESA_copy_sub_buffer). Call with the window's
/// context current.
using SubBufferCopy = std::function<void(int, int, int, int)>;
SubBufferCopy sub_buffer_copy(GLFWwindow* window);

/// True once after the display refused a copy or a frame's image (the window had already become
/// smaller than it): what it shows is then not the kept frame, and the next frame is drawn and
/// shown whole. Refusals are taken once `install_key_time_repair` has run.
bool take_refused_copy();
}  // namespace orvane::desktop::detail
