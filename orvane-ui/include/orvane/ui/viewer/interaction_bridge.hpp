#pragma once
// Connects one widget's input to the interaction engine: a frame's clicks, hover and scroll
// become sensor events, the engine turns them into intents on the bridge's own perspective,
// and the bridge answers what that perspective has focused and selected.

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/data_object_id.hpp"
#include "orvane/interaction/interaction_engine.hpp"
#include "orvane/interaction/result.hpp"
#include "orvane/interaction/sensor_event.hpp"

namespace orvane::ui::viewer {

/// Scroll below this many points vertically is noise, not a scroll event.
constexpr float kScrollEventThreshold = 0.1f;

class PlendraInteractionBridge {
 public:
  /// The pointer and keyboard adapters, a visual inverse pipeline (30 × 20 points of tolerance)
  /// and one perspective for observer 0. The clock stamps each frame's events.
  explicit PlendraInteractionBridge(interaction::MonoClock clock = interaction::system_mono_clock());

  /// The frame's events in the order click (primary, then secondary), hover, scroll; all with
  /// the one clock reading taken first.
  std::vector<interaction::sensor::SensorEvent> collect_events(const desktop::Ui& ui,
                                                               const desktop::Response& response) const;
  /// Hands the frame's events to the engine with the given viewport.
  std::vector<interaction::InteractionResult> process_frame(const desktop::Ui& ui, const desktop::Response& response,
                                                            float viewport_width, float viewport_height,
                                                            double center_x, double center_y, double zoom);

  /// Hit targets of the visual pipeline: painting registers them, and the frame clears them
  /// first, so that what is no longer painted cannot be hit.
  void register_target(float x, float y, interaction::DataObjectId data_id, std::uint64_t primitive_id);
  void clear_targets();
  std::size_t target_count() const;

  std::optional<interaction::DataObjectId> focused_data_id() const;
  std::vector<interaction::DataObjectId> selected_data_ids() const;

  std::uint64_t perspective_id() const { return perspective_id_; }
  /// The bridge's own perspective, for changes that come from elsewhere than its widget (an agent).
  interaction::Perspective* perspective() {
    return const_cast<interaction::Perspective*>(engine_.perspective(perspective_id_));
  }

 private:
  interaction::MonoClock clock_;
  interaction::VisualInversePipeline* visual();
  const interaction::VisualInversePipeline* visual() const;

  interaction::InteractionEngine engine_;
  std::uint64_t perspective_id_ = 0;
};

}  // namespace orvane::ui::viewer
