#pragma once
// The sensory-loop group of the system dashboard, as a list of items for the window to paint:
// the self-assessment of the rendering awareness and the sensor count.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/interaction/sensor_registry.hpp"

namespace orvane::interaction::sensor {

using Rgba = std::array<std::uint8_t, 4>;

/// The four palette colours the group uses.
struct LoopColours {
  Rgba text{}, text_dim{}, warning{}, critical{};
};

struct LoopItem {
  enum class Kind : std::uint8_t { StrongLabel, Label, Space, ProgressBar };
  Kind kind = Kind::Label;
  std::string text;
  float size = 0.0f;      // text size, or the space's height
  Rgba colour{};          // text colour, or the bar's fill
  float fraction = 0.0f;  // ProgressBar
};

/// 0..100: min(0.2·rate, 20) + 20 motor + 20 sensory + 30 loop closed + 10 frame rate.
float loop_health(const awareness::SelfAssessment& a);

/// The items drawn from one assessment (`assessment` none: the awareness lock was poisoned) and
/// the sensor statistics (none: that lock was poisoned).
std::vector<LoopItem> sensory_loop_items(float text_scale, const LoopColours& colours,
                                         const std::optional<awareness::SelfAssessment>& assessment,
                                         const std::optional<SensorStats>& stats);

/// Reads both shared handles, one lock at a time, and builds the items.
template <class S>
std::vector<LoopItem> sensory_loop_group(float text_scale, const LoopColours& colours,
                                         const awareness::SharedAwareness& awareness,
                                         const std::shared_ptr<core::Guarded<SensorRegistry<S>>>& registry) {
  std::optional<awareness::SelfAssessment> assessment;
  if (auto guard = awareness->read()) assessment = (*guard).assess_self();
  std::optional<SensorStats> stats;
  if (auto guard = registry->read()) stats = (*guard).stats();
  return sensory_loop_items(text_scale, colours, assessment, stats);
}

}  // namespace orvane::interaction::sensor
