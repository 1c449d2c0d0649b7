/*
 * Keeps selected ids in a searchable sequence that toggling edits, and zooms a camera about an
 * anchor that stays put on screen.
 */
#include "orvane/paint/scene_interaction.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::paint {

bool SceneInteractionState::is_selected(std::string_view data_id) const {
  return std::find(selected.begin(), selected.end(), data_id) != selected.end();
}

bool SceneInteractionState::toggle_selection(std::string_view data_id) {
  auto it = std::find(selected.begin(), selected.end(), data_id);
  if (it != selected.end()) {
    selected.erase(it);
    return false;
  }
  selected.emplace_back(data_id);
  return true;
}

void ViewCamera::zoom_at(float anchor_x, float anchor_y, float factor) {
  if (std::isnan(factor)) return;  // a not-a-number factor would poison the camera for good
  const float old_zoom = zoom;
  const float new_zoom = std::min(std::max(old_zoom * factor, kMinZoom), kMaxZoom);
  zoom = new_zoom;
  // Uses the clamped zoom, so at a limit the ratio is 1 and pan holds.
  const float ratio = new_zoom / old_zoom;
  // Anchor 100, pan 20, ratio 2 gives 100 - 80 * 2 = -60.
  pan.x = anchor_x - (anchor_x - pan.x) * ratio;
  pan.y = anchor_y - (anchor_y - pan.y) * ratio;
}

}  // namespace orvane::paint
