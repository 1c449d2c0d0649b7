/*
 * Feeds a view's pointer input to an interaction engine and reads focus and selection back from
 * it. process_frame turns the kit's response into sensor events and hands them over together with
 * the view's pan, zoom and size. Targets live in the engine's visual pipeline, while focus and
 * selection are read from the one perspective the constructor adds.
 */
#include "orvane/ui/viewer/interaction_bridge.hpp"

#include <cmath>
#include <utility>

#include "orvane/interaction/input_adapter.hpp"
#include "orvane/interaction/inverse_pipeline.hpp"
#include "orvane/interaction/perspective.hpp"

namespace orvane::ui::viewer {

namespace sensor = interaction::sensor;

// clock_ copies the clock before engine_ takes it by move; members initialize in declaration
// order, so clock_ has to stay declared ahead of engine_.
PlendraInteractionBridge::PlendraInteractionBridge(interaction::MonoClock clock)
    : clock_(clock), engine_(std::move(clock)) {
  engine_.register_adapter(interaction::PointerAdapter{});
  engine_.register_adapter(interaction::KeyboardAdapter{});
  engine_.register_inverse(interaction::VisualInversePipeline(30.0f, 20.0f));
  perspective_id_ = engine_.add_perspective(interaction::Perspective(0));
}

std::vector<sensor::SensorEvent> PlendraInteractionBridge::collect_events(const desktop::Ui& ui,
                                                                          const desktop::Response& response) const {
  // Read once, so that all events of a frame carry the same time.
  const interaction::Instant now = clock_();
  std::vector<sensor::SensorEvent> events;
  auto point = [](desktop::Vec2 p) { return sensor::Point2{p.x, p.y}; };
  if (response.clicked[0] && response.interact_pos)
    events.push_back(sensor::Click{now, point(*response.interact_pos), sensor::MouseButton::Primary});
  if (response.clicked[1] && response.interact_pos)
    events.push_back(sensor::Click{now, point(*response.interact_pos), sensor::MouseButton::Secondary});
  if (response.hovered && response.hover_pos) events.push_back(sensor::PointerMove{now, point(*response.hover_pos)});
  const desktop::Vec2 scroll = ui.input().scroll;
  // Not tied to the response, so scrolling counts wherever the pointer is. Only the vertical part
  // is held against the threshold, in either direction; the point carries scroll amounts, not a
  // position.
  if (std::fabs(scroll.y) > kScrollEventThreshold) events.push_back(sensor::Scroll{now, point(scroll)});
  return events;
}

std::vector<interaction::InteractionResult> PlendraInteractionBridge::process_frame(
    const desktop::Ui& ui, const desktop::Response& response, float viewport_width, float viewport_height,
    double center_x, double center_y, double zoom) {
  interaction::InteractionContext ctx;
  ctx.perspective_id = perspective_id_;
  ctx.pan_x = center_x;
  ctx.pan_y = center_y;
  ctx.zoom = zoom;
  ctx.viewport_width = viewport_width;
  ctx.viewport_height = viewport_height;
  return engine_.process_events(collect_events(ui, response), ctx);
}

// Null when the engine has no Gui pipeline or it is of another kind; callers must check, and the
// target methods then do nothing.
interaction::VisualInversePipeline* PlendraInteractionBridge::visual() {
  interaction::InversePipelineImpl* p = engine_.inverse_pipeline(interaction::OutputModality::Gui);
  return p ? std::get_if<interaction::VisualInversePipeline>(&p->get()) : nullptr;
}

// The cast only reuses the lookup above, which changes nothing, and the result goes out as const
// again.
const interaction::VisualInversePipeline* PlendraInteractionBridge::visual() const {
  return const_cast<PlendraInteractionBridge*>(this)->visual();
}

void PlendraInteractionBridge::register_target(float x, float y, interaction::DataObjectId data_id,
                                               std::uint64_t primitive_id) {
  if (auto* v = visual()) v->register_target(x, y, std::move(data_id), primitive_id);
}

void PlendraInteractionBridge::clear_targets() {
  if (auto* v = visual()) v->clear_targets();
}

std::size_t PlendraInteractionBridge::target_count() const {
  const auto* v = visual();
  return v ? v->targets().size() : 0;
}

// Empty both when nothing has focus and when the perspective is not found.
std::optional<interaction::DataObjectId> PlendraInteractionBridge::focused_data_id() const {
  const interaction::Perspective* p = engine_.perspective(perspective_id_);
  return p ? p->focus : std::nullopt;
}

// Returns a copy, which later frames do not change.
std::vector<interaction::DataObjectId> PlendraInteractionBridge::selected_data_ids() const {
  const interaction::Perspective* p = engine_.perspective(perspective_id_);
  return p ? p->selection : std::vector<interaction::DataObjectId>{};
}

}  // namespace orvane::ui::viewer
