#pragma once
// Channels without a chart of their own: compiled to a scene as the other sides do, flattened,
// fitted into a box of the panel and painted primitive by primitive.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::paint {

/// Where a flattened scene lands: its anchor bounds' minimum, box size and scale.
struct SceneBox {
  scene::Point2D min;
  desktop::Vec2 size;
  double scale = 1;
};
SceneBox fit_scene_box(std::span<const scene::FlatPrimitiveWithOpacity> items, float available_width);

/// Paints the items under an optional title; false (and nothing added) when there are none.
bool paint_flat_scene(desktop::Ui& ui, std::span<const scene::FlatPrimitiveWithOpacity> items,
                      const std::optional<std::string>& title);
bool draw_binding_via_scene(desktop::Ui& ui, const types::DataBinding& binding,
                            std::optional<std::string_view> domain);

}  // namespace orvane::paint
