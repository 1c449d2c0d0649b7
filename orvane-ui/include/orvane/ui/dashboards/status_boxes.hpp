#pragma once
// The side panel's two boxes on how well the interface perceives itself: the sensory loop (what
// it draws confirmed by what it senses, and its sensors) and the proprioception tracker.

#include <cstddef>
#include <functional>
#include <optional>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/interaction/sensor_registry.hpp"
#include "orvane/selfaware/tracker.hpp"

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

/// The tracker's modalities: registered, heard from at least once, and among those heard from the
/// working ones (output confirmed, input active) and the fresh ones (heard within 30 s).
struct ModalityHealth {
  std::size_t registered = 0, heard = 0, working = 0, fresh = 0;
  bool operator==(const ModalityHealth&) const = default;
};
ModalityHealth modality_health(const selfaware::ProprioceptionSystem& tracker);

void render_proprioception_status(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                                  selfaware::ProprioceptionSystem& tracker);

}  // namespace orvane::ui::dashboards
