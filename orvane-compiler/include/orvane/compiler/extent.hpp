#pragma once
// The extent of what a scene draws, and the camera that carries it, so that every output can
// fit the picture to its own page instead of showing a fixed corner of it.

#include <optional>

#include "orvane/scene/scene_graph.hpp"

namespace orvane::compiler {

struct ContentBox {
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
};

/// The box of every visible primitive in world coordinates (texts by their size and anchor);
/// none for a scene that draws nothing finite.
std::optional<ContentBox> content_box(const scene::SceneGraph& graph);

/// Sets an orthographic camera over the box grown by `margin` on every side: looking at its
/// middle, y growing downward. A scene with a perspective camera keeps it.
void carry_extent(scene::SceneGraph& graph, const ContentBox& box, double margin);

}  // namespace orvane::compiler
