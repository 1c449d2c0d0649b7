#pragma once
// Timers that bring a frame only when what they watch has changed: a frame asks for a look at a
// time, the window runs it between frames on its own thread, and paints only when it says so.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "orvane/desktop/ui.hpp"

namespace orvane::desktop {

/// What a look between frames found.
struct LookResult {
  bool repaint = false;         // what it watches changed: a frame follows
  std::optional<double> again;  // otherwise the seconds until it looks again; none: it stops
};

/// `seconds` after the call the window calls `look` between frames. Like repaint
/// requests, looks lapse with the frame: a frame that still wants one asks again. A look that
/// comes before what it waits for is due looks again; it costs no frame.
void look_after(Ui& ui, double seconds, std::function<LookResult()> look);

namespace detail {
/// The looks one frame asked for, kept in the window's memory: on the frame clock.
struct Looks {
  struct Pending {
    double at;
    std::function<LookResult()> look;
  };
  std::vector<Pending> pending;
  /// When the earliest comes due.
  std::optional<double> next() const;
  /// Runs those due at `at`: those that look again are kept for then, the others dropped. True
  /// when one found a change.
  bool run(double at);
  /// When to paint the frame that a look run at `at` brought: with the next look, when that
  /// comes due within `kGather`, so that changes close together cost one frame, not two.
  double paint_at(double at) const;
  static constexpr double kGather = 0.05;
};
/// Where a window's memory keeps its looks.
inline constexpr std::uint32_t kLooksId = 0;
}  // namespace detail

}  // namespace orvane::desktop
