#pragma once
// The side panel's two boxes on how well the interface perceives itself: the sensory loop (what
// it draws confirmed by what it senses, and its sensors) and the proprioception tracker.

#include <functional>
#include <optional>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/interaction/sensor_registry.hpp"
#include "orvane/ui/selfaware/tracker.hpp"

namespace orvane::ui::dashboards {

/// The sensor registry's stats, or none when its lock is poisoned.
using SensorStatsRead = std::function<std::optional<interaction::sensor::SensorStats>()>;

/// The score of the sensory box's bar, 0..100.
float sensory_score(const interaction::awareness::SelfAssessment& a);

void render_sensory_status(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                           const core::Guarded<interaction::awareness::RenderingAwareness>& awareness,
                           const SensorStatsRead& sensors);

template <class S>
void render_sensory_status(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                           const core::Guarded<interaction::awareness::RenderingAwareness>& awareness,
                           const core::Guarded<interaction::sensor::SensorRegistry<S>>& registry) {
  render_sensory_status(ui, palette, scale, awareness, [&]() -> std::optional<interaction::sensor::SensorStats> {
    auto g = registry.read();
    if (g.poisoned()) return std::nullopt;
    return g->stats();
  });
}

void render_proprioception_status(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                                  selfaware::ProprioceptionSystem& tracker);

}  // namespace orvane::ui::dashboards
