#pragma once
// Output of frames: the ANSI text that turns the previous frame into the next one, sending only
// the cells that changed. After a cluster that takes two columns or holds several code points
// the cursor is placed explicitly, since terminals disagree on such widths.

#include <string>

#include "orvane/tui/terminal.hpp"

namespace orvane::tui {

namespace ansi {
/// Alternate screen, cursor hidden, bracketed paste on.
inline constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?2004h\x1b[H\x1b[2J";
/// Bracketed paste off, attributes reset, main screen, cursor shown.
inline constexpr std::string_view kLeave = "\x1b[?2004l\x1b[0m\x1b[?1049l\x1b[?25h";
}  // namespace ansi

class Writer {
 public:
  /// The text that changes the screen from `prev` to `next`; empty when nothing changed. With
  /// `full` the screen is cleared first and `prev` taken as blank (after a resize).
  std::string diff(const Buffer& prev, const Buffer& next, bool full);
  /// Appends to `out` rather than returning a new text.
  void diff_into(std::string& out, const Buffer& prev, const Buffer& next, bool full);

 private:
  struct Pen {
    std::optional<Color> fg, bg, underline;
    std::uint16_t mods = 0;
    bool operator==(const Pen&) const = default;
  };
  void move_to(std::string& out, std::uint16_t x, std::uint16_t y);
  void set_pen(std::string& out, const Pen& pen);

  bool cursor_known_ = false;
  std::uint16_t cx_ = 0, cy_ = 0;
  Pen pen_;
  bool pen_known_ = false;
};

}  // namespace orvane::tui
