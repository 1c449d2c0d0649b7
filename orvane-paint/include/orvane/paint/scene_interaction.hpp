#pragma once
// What a scene view keeps between frames: its selection and hover, and its pan-and-zoom camera.
// Plain values holding data ids and copies of hit records, so they outlive a replaced scene.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/geometry.hpp"
#include "orvane/paint/scene_painter.hpp"

namespace orvane::paint {

struct SceneInteractionState {
  /// Data ids in selection order, no duplicates.
  std::vector<std::string> selected;
  std::optional<std::string> hovered_data_id;
  std::optional<PixelProvenance> hovered;

  bool is_selected(std::string_view data_id) const;
  void clear_selection() { selected.clear(); }
  /// Removes the id when selected, else appends it; whether it is selected now.
  bool toggle_selection(std::string_view data_id);
  bool operator==(const SceneInteractionState&) const = default;
};

/// Screen position = widget origin + pan + scene position × zoom.
struct ViewCamera {
  static constexpr float kMinZoom = 0.1f, kMaxZoom = 50.0f;
  desktop::Vec2 pan{0, 0};
  float zoom = 1.0f;

  /// Zooms about a screen point, keeping the scene point under it in place; the zoom stays
  /// within the limits, and the pan moves by the ratio actually applied.
  void zoom_at(float anchor_x, float anchor_y, float factor);
  bool operator==(const ViewCamera&) const = default;
};

}  // namespace orvane::paint
