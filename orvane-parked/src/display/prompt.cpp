// The no-display banner and its environment tests.

#include <unistd.h>

#include <iostream>
#include <string>

#include "orvane/core/base/env.hpp"
#include "orvane/parked/display/prompt.hpp"

namespace orvane::ui::display {

// Tells the user that no display server was found and answers the two questions that lead there:
// may the program prompt, and is there a display to open a window on. The answers come only from
// environment variables and from whether standard input is a terminal, and nothing is cached.
void print_prompt() { print_prompt(std::cout); }

void print_prompt(std::ostream& out) {
  std::string rule;
  // Appended piece by piece because the glyph takes three bytes in UTF-8, so the fill constructor
  // cannot repeat it; 60 glyphs make 180 bytes.
  for (int i = 0; i < 60; ++i) rule += "═";
  // The array holds pointers into rule, so rule must stay alive and unchanged until the loop below
  // has written them.
  const char* lines[] = {"",
                         rule.c_str(),
                         "   🪟 No Display Server Detected",
                         rule.c_str(),
                         "",
                         "Orvane can run in multiple display modes:",
                         "",
                         "  1. ✅ Pure Tessik (recommended)",
                         "     - Software rendering (no GPU needed)",
                         "     - Works everywhere",
                         "     - Continues automatically",
                         "",
                         "  2. 🪟 Traditional GUI (benchmark)",
                         "     - Requires X11 or Wayland",
                         "     - Better performance (if available)",
                         "     - You can start manually with:",
                         "",
                         "       sudo systemctl start display-manager",
                         "       # or",
                         "       startx",
                         "",
                         rule.c_str(),
                         ""};
  for (const char* line : lines) out << line << '\n';
  out.flush();
}

bool is_non_interactive() {
  for (const char* name : {"CI", "HEADLESS", "ORVANE_HEADLESS", "NON_INTERACTIVE"}) {
    if (core::env::is_set(name)) return true;
  }
  // A piped or redirected standard input counts as non-interactive too, since nobody could answer
  // there.
  return ::isatty(STDIN_FILENO) == 0;
}

bool is_display_available() {
  // Without either variable there is no server to connect to: saying yes here sent callers
  // into a window that could never open.
  return core::env::is_set("DISPLAY") || core::env::is_set("WAYLAND_DISPLAY");
}

}  // namespace orvane::ui::display
