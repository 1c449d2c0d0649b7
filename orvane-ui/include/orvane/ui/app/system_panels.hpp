#pragma once
// Two of the main window's panels: the "🔍 Modality Capabilities" window (what the capability
// detector verified about each output modality) and the system dashboard side panel (the host's
// load, the sensory loop and the interface's proprioception, stacked).

#include <functional>
#include <optional>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/desktop/palette.hpp"

namespace orvane::desktop {
class Ui;
}
namespace orvane::audio {
class AudioSystemV2;
}
namespace orvane::interaction::capabilities {
class CapabilityDetector;
enum class ModalityStatus : std::uint8_t;
}  // namespace orvane::interaction::capabilities
namespace orvane::interaction::awareness {
class RenderingAwareness;
}
namespace orvane::interaction::sensor {
struct SensorStats;
}
namespace orvane::ui::selfaware {
class ProprioceptionSystem;
}
namespace orvane::ui::tools {
class SystemDashboard;
}

namespace orvane::ui::app {

/// The border and title colour of a modality's box.
desktop::Color32 capability_status_color(interaction::capabilities::ModalityStatus s);

/// The floating window, shown for this frame (the caller decides whether it is open).
void render_capability_panel(desktop::Ui& ui, const desktop::ColorPalette& palette,
                             const interaction::capabilities::CapabilityDetector& detector);

struct SystemDashboardInputs {
  tools::SystemDashboard& dashboard;
  selfaware::ProprioceptionSystem& proprioception;
  const core::Guarded<interaction::awareness::RenderingAwareness>& awareness;
  /// The sensor registry's stats, none when its lock is poisoned.
  std::function<std::optional<interaction::sensor::SensorStats>()> sensor_stats;
  /// The load's sonification goes here when on (may be null).
  audio::AudioSystemV2* audio = nullptr;
};

/// The side panel's content: refreshes the dashboard when due, asks for the next frame within
/// 100 ms, and draws the three groups with text scaled by `scale`.
void render_system_dashboard_panel(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                                   const SystemDashboardInputs& in);

}  // namespace orvane::ui::app
