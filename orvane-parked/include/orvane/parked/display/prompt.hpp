#pragma once
// For a start without a display server: the banner, and the two questions asked before it.

#include <iosfwd>

namespace orvane::ui::display {

/// The "No Display Server Detected" banner with the two ways to go on (standard output by default).
void print_prompt();
void print_prompt(std::ostream& out);
/// True when CI, HEADLESS, ORVANE_HEADLESS or NON_INTERACTIVE is set (any value), else when
/// standard input is not a terminal.
bool is_non_interactive();
/// True when DISPLAY or WAYLAND_DISPLAY is set (even empty); false when neither is.
bool is_display_available();

}  // namespace orvane::ui::display
