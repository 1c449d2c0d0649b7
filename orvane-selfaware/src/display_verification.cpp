// The verdict on the window's visibility, and its per-frame caller.

#include "orvane/selfaware/display_verification.hpp"

#include <cmath>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/selfaware/display_detection.hpp"

namespace orvane::ui::selfaware {

namespace log = core::log;
namespace env = core::env;

namespace {
// Judges whether a viewer can see the window, and repeats that judgement while frames run.
// verify_display_substrate asks the environment and the DisplayProbes about server, topology,
// window manager and window, and builds a DisplayVerification from one of the factory functions.
// continuous_verification then adjusts that result by the seconds since the last interaction.
// DisplayCheck sits on top: maybe_run holds the time of the last check, the last result and
// whether a warning is out, so that the louder log lines follow changes and not every check.
constexpr std::string_view kTarget = "orvane_ui::display_verification::verifier";
constexpr std::string_view kAppTarget = "orvane_ui::app";
}  // namespace

DisplayVerification DisplayVerification::confirmed_visible() {
  DisplayVerification v;
  v.evidence = {"User interaction confirms visibility"};
  v.status_message = "Output confirmed reaching viewer - user actively interacting";
  v.display_server_available = v.window_exists = v.visible = v.wm_responsive = v.user_interacting = true;
  v.visibility = VisibilityState::Confirmed;
  v.interactivity = InteractivityState::Active;
  v.topology = DisplayTopology::DirectLocal;
  return v;
}

// Starting point for a run that has found a display server. The window_exists it sets is an
// assumption, not a finding: verify_display_substrate overwrites it with the probe's answer.
DisplayVerification DisplayVerification::probable(DisplayTopology topology, std::vector<std::string> evidence) {
  DisplayVerification v;
  v.evidence = std::move(evidence);
  v.status_message = "Display server available, output path uncertain";
  v.suggested_action = "Interact with the window to confirm visibility";
  v.display_server_available = v.window_exists = true;
  v.visibility = VisibilityState::Probable;
  v.topology = topology;
  return v;
}

DisplayVerification DisplayVerification::unknown() {
  DisplayVerification v;
  v.status_message = "Display verification not yet performed";
  return v;
}

DisplayVerification DisplayVerification::failed(std::string reason) {
  DisplayVerification v;
  // Built before reason is moved into the evidence; in the other order the message would be made
  // from a moved-from string.
  v.status_message = "Display verification failed: " + reason;
  v.evidence = {std::move(reason)};
  v.suggested_action = "Check DISPLAY environment variable and display server";
  return v;
}

DisplayProbes DisplayProbes::system() {
  DisplayProbes p;
  p.window_shown = [](std::string_view title) { return x11_window_shown(title); };
  // With both variables set, the X11 root window is still asked; the shortcut is for Wayland
  // without an X display.
  p.window_manager_present = [] {
    // A Wayland compositor is its own window manager; X11 must name one on its root window.
    if (env::is_set("WAYLAND_DISPLAY") && !env::is_set("DISPLAY")) return true;
    return x11_window_manager_present();
  };
  return p;
}

// The announce flag changes only how loud the summary lines are, never what is checked: when
// false, both levels drop to Debug. A probe that holds no callable counts as a "no", so empty
// DisplayProbes report no window manager and no window.
DisplayVerification verify_display_substrate(std::string_view title, const DisplayProbes& probes, bool announce) {
  const log::Level info = announce ? log::Level::Info : log::Level::Debug;
  const log::Level warn = announce ? log::Level::Warn : log::Level::Debug;
  // The finished text is handed on as a format string without arguments, so it must hold no
  // braces. The window title, which can hold anything, goes through log::debug as an argument
  // instead.
  const auto say = [&](log::Level level, std::string_view text) {
    log::event(level, kTarget, {}, fmt::runtime(text));
  };
  say(info, "🔍 Verifying display substrate...");
  // Settled before any probe runs: without a server, neither topology detection nor the window
  // queries are tried.
  const bool server = env::is_set("DISPLAY") || env::is_set("WAYLAND_DISPLAY");
  if (!server) {
    say(warn, "❌ No display server (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return DisplayVerification::failed("No display server (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  say(info, "✅ Display server available");

  // A topology already in the probes spares the detection. The pair is copied, so the lines
  // appended to evidence below do not pile up in the stored one from check to check.
  auto [topology, evidence] = probes.topology ? *probes.topology : detect_display_topology(probes.root);
  say(info, fmt::format("📊 Display topology: {}", debug_name(topology)));
  for (const auto& e : evidence) log::debug(kTarget, "   Evidence: {}", e);

  const bool wm = probes.window_manager_present && probes.window_manager_present();
  if (wm) {
    log::debug(kTarget, "✅ Window manager found ({} monitor(s))", display::get_all_monitors().size());
    evidence.emplace_back("Window manager responsive");
  } else {
    log::debug(kTarget, "No window manager named by the display server");
    evidence.emplace_back("No window manager detected");
  }
  const bool window = probes.window_shown && probes.window_shown(title);
  if (window) {
    log::debug(kTarget, "✅ Window '{}' found and shown", title);
    evidence.emplace_back("Window found in window list");
  } else {
    log::debug(kTarget, "Window '{}' not found, not shown or iconified", title);
    evidence.emplace_back("Window not found or not shown");
  }

  DisplayVerification v = DisplayVerification::probable(topology, std::move(evidence));
  switch (topology) {
    case DisplayTopology::DirectLocal:
      // A local screen shows a shown window; whether somebody looks is for interaction to say.
      if (window) say(info, "✅ Direct local display, window found");
      else say(warn, "⚠️  Direct local display, window not shown");
      v.status_message = window ? "Direct local display - window created and findable"
                                : "Direct local display - window not created or not shown";
      v.visible = window;
      // Drops the request to interact that probable() put in. The Virtual and Unknown cases keep
      // it, and the Forwarded and Nested ones replace it.
      v.suggested_action.reset();
      break;
    case DisplayTopology::Virtual:
      say(info, "ℹ️  Virtual display detected");
      v.status_message = "Virtual display detected - no physical viewer expected";
      break;
    case DisplayTopology::Unknown:
      if (window) say(warn, "❓ Unknown display topology, but window found");
      else say(warn, "❓ Unknown display topology, window not shown");
      v.status_message = window ? "Unknown display topology, but window found - probable visibility"
                                : "Unknown display topology, window not shown";
      break;
    case DisplayTopology::Forwarded:
    case DisplayTopology::Nested:
      say(warn, "⚠️  Forwarded/nested display - cannot confirm viewer can see output");
      v.status_message = fmt::format("Display topology: {} - output path uncertain, needs user interaction to confirm",
                                     debug_name(topology));
      v.suggested_action = "If you can perceive this window, interact with it to confirm perceivability";
      break;
  }
  v.window_exists = window;
  v.wm_responsive = wm;
  // Comes after the switch so that a missing window lowers the verdict to Uncertain whatever the
  // topology.
  if (!window) v.visibility = VisibilityState::Uncertain;
  return v;
}

// Runs the substrate check afresh, then lets the age of the last interaction replace its
// visibility verdict. The visible flag stays as the substrate check left it, so a caller reading
// visible and one reading visibility can get different answers.
DisplayVerification continuous_verification(std::string_view title, float seconds, const DisplayProbes& probes,
                                            bool announce) {
  DisplayVerification v = verify_display_substrate(title, probes, announce);
  if (!v.display_server_available) return v;
  // The limits are exclusive: 4.9 s is Confirmed and Active, 5.0 s is Probable and Recent, 30.0 s
  // falls to the last branch. A negative age would count as fresh, which is why maybe_run screens
  // out timestamps later than now.
  if (seconds < 5.0f) {
    v.user_interacting = true;
    v.visibility = VisibilityState::Confirmed;
    v.interactivity = InteractivityState::Active;
    switch (v.topology) {
      case DisplayTopology::DirectLocal: v.status_message = "Direct local display - user actively interacting"; break;
      case DisplayTopology::Forwarded: v.status_message = "Forwarded display confirmed - user interaction proves visibility"; break;
      case DisplayTopology::Nested: v.status_message = "Nested display confirmed - user interaction proves visibility"; break;
      case DisplayTopology::Virtual: v.status_message = "Virtual display with active interaction (unusual but confirmed)"; break;
      case DisplayTopology::Unknown: v.status_message = "Display topology unknown, but user interaction confirms visibility"; break;
    }
    v.suggested_action.reset();
    v.evidence.push_back(fmt::format("User interaction within last {:.1f}s confirms output reaches viewer", seconds));
  } else if (seconds < 30.0f) {
    v.user_interacting = true;
    v.visibility = VisibilityState::Probable;
    v.interactivity = InteractivityState::Recent;
    v.status_message = fmt::format("{} - recent interaction ({:.0f}s ago) suggests viewer can still perceive output",
                                   descriptive_name(v.topology), seconds);
  } else {
    // At 120 s this is Idle, at 300 s Inactive. NaN fails each comparison, so it lands in this
    // branch as Inactive and is printed as 0 further down.
    v.interactivity = seconds < 300.0f ? InteractivityState::Idle : InteractivityState::Inactive;
    switch (v.topology) {
      case DisplayTopology::DirectLocal:
        // Without a window, the Uncertain verdict and the message of the substrate check stand.
        if (v.window_exists) {
          v.visibility = VisibilityState::Probable;
          v.status_message = "Direct local display - window exists but no recent interaction";
        }
        break;
      case DisplayTopology::Virtual:
        v.visibility = VisibilityState::Probable;
        v.status_message = "Virtual display - no human interaction expected";
        break;
      // Forwarded, Nested and Unknown: here only interaction could show that output arrives, so
      // its absence takes the verdict down to Uncertain even when the window was found.
      default:
        v.user_interacting = false;
        v.visibility = VisibilityState::Uncertain;
        v.status_message = fmt::format(
            "Display topology: {} - No recent interaction ({:.0f}s). Cannot confirm viewer perceives output.",
            debug_name(v.topology), std::isnan(seconds) ? 0.0f : seconds);
        if (seconds > 300.0f) {
          v.suggested_action = "No interaction for 5+ minutes. If viewing remotely, verify connection and window perceivability.";
        } else {
          v.suggested_action.reset();
        }
        break;
    }
  }
  return v;
}

// The clock is read through clock_, because the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so clock_ must be declared before last_check_.
DisplayCheck::DisplayCheck(MonoClock clock, DisplayProbes probes)
    : clock_(std::move(clock)), probes_(std::move(probes)), last_check_(clock_()) {}

bool DisplayCheck::maybe_run(std::string_view title, std::optional<Instant> last_interaction) {
  const Instant now = clock_();
  if (!due(now)) return false;
  last_check_ = now;
  // Detected at the first check that runs and kept from then on; a topology that changes later is
  // not noticed by this object.
  if (!probes_.topology) probes_.topology = detect_display_topology(probes_.root);
  // No interaction yet, or one stamped later than now, becomes 999 s. That is past the 300 s
  // limit, so it is treated as Inactive.
  const float seconds = last_interaction && now >= *last_interaction ? seconds_f32(now - *last_interaction) : 999.0f;
  // The substrate's own lines are told when what it found changed, not at every check.
  DisplayVerification v = continuous_verification(title, seconds, probes_, false);
  // The very first check has no last_ and so counts as changed. Visibility and interactivity are
  // not compared, since they move with the user and not with the display.
  const bool changed = !last_ || last_->topology != v.topology || last_->window_exists != v.window_exists ||
                       last_->wm_responsive != v.wm_responsive || last_->display_server_available != v.display_server_available;
  // The second run repeats all the probes just to tell its lines aloud, and its result replaces
  // the quiet one.
  if (changed) v = continuous_verification(title, seconds, probes_, true);
  log::debug(kAppTarget, "🔍 Display verification: {} (visible: {}, wm_responsive: {})", v.status_message, v.visible,
             v.wm_responsive);
  const bool warn = v.display_server_available && !v.visible;
  // Only the change of state is logged. Checks that find the window hidden, hidden, then visible
  // give one warning, nothing, then one info line.
  if (warn && !warned_) {
    log::warn(kAppTarget, "⚠️  Display substrate verification: Window may not be visible! Status: {}", v.status_message);
  } else if (!warn && warned_) {
    log::info(kAppTarget, "✅ Display substrate verification: window visible again. Status: {}", v.status_message);
  }
  warned_ = warn;
  last_ = std::move(v);
  return true;
}

}  // namespace orvane::ui::selfaware
