#pragma once
// A scene graph drawn in a rectangle of the terminal through the terminal modality compiler:
// the grid's characters other than spaces go into the cells with one style.

#include "orvane/tui/terminal.hpp"

namespace orvane::scene {
struct SceneGraph;
}

namespace orvane::tui {

struct SceneWidget {
  const scene::SceneGraph& scene;
  Style style;
  /// Compiles the scene to a grid of the rectangle's size and copies it in; spaces leave the
  /// cells as they were.
  void render(Rect area, Buffer& buf) const;
};

}  // namespace orvane::tui
