#pragma once
// Whether the window's output plausibly reaches a person: the display server, the real window,
// the window manager and the display path, re-judged by the age of the last interaction. Only
// interaction confirms that somebody sees the window.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/interaction/clock.hpp"
#include "orvane/selfaware/topology.hpp"
#include "orvane/selfaware/verification.hpp"

namespace orvane::ui::selfaware {

struct DisplayVerification {
  std::vector<std::string> evidence;
  std::string status_message;
  std::optional<std::string> suggested_action;
  bool display_server_available = false;
  bool window_exists = false;
  bool visible = false;
  bool wm_responsive = false;
  bool user_interacting = false;
  VisibilityState visibility = VisibilityState::Unknown;
  InteractivityState interactivity = InteractivityState::Inactive;
  DisplayTopology topology = DisplayTopology::Unknown;

  static DisplayVerification confirmed_visible();
  static DisplayVerification probable(DisplayTopology topology, std::vector<std::string> evidence);
  static DisplayVerification unknown();
  static DisplayVerification failed(std::string reason);
};

/// What the verifier asks of the window system. The defaults ask the X11 server named by
/// DISPLAY; tests and other window systems give their own answers.
struct DisplayProbes {
  /// The window of this title exists, is shown and is not iconified.
  std::function<bool(std::string_view title)> window_shown;
  /// The root window names a window manager (_NET_SUPPORTING_WM_CHECK).
  std::function<bool()> window_manager_present;
  std::filesystem::path root = "/";
  /// The display path, once found: what serves the display cannot change while the window's
  /// connection to it stays open, so a caller that checks again and again finds it once.
  std::optional<TopologyProbe> topology;
  static DisplayProbes system();
};

/// X11 answers; false when no X11 server can be reached. Both ask over one connection to the
/// server named by DISPLAY, kept open between questions, and the window last found by a title
/// is asked about first.
bool x11_window_shown(std::string_view title);
bool x11_window_manager_present();

/// `announce` false logs the verdict's INFO and WARN lines at DEBUG: a caller that checks again
/// and again has already told them.
DisplayVerification verify_display_substrate(std::string_view title, const DisplayProbes& probes = DisplayProbes::system(),
                                             bool announce = true);
DisplayVerification continuous_verification(std::string_view title, float seconds_since_interaction,
                                            const DisplayProbes& probes = DisplayProbes::system(), bool announce = true);

/// The per-frame caller: every 5 s at most, verifies and logs the DEBUG line; the verdict's own
/// lines and the visibility WARN go out when the verdict changes, not at every check.
class DisplayCheck {
 public:
  explicit DisplayCheck(MonoClock clock = interaction::system_mono_clock(), DisplayProbes probes = DisplayProbes::system());
  /// Runs when more than 5 s passed since the last check; returns whether it ran.
  bool maybe_run(std::string_view title, std::optional<Instant> last_interaction);
  /// Whether `maybe_run` would run at `now` (read from the same clock).
  bool due(Instant now) const { return now - last_check_ > std::chrono::seconds(5); }
  const std::optional<DisplayVerification>& last() const { return last_; }

 private:
  MonoClock clock_;
  DisplayProbes probes_;
  Instant last_check_;
  bool warned_ = false;
  std::optional<DisplayVerification> last_;
};

}  // namespace orvane::ui::selfaware
