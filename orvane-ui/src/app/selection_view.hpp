#pragma once
// The graph view keeps its selected node, with its name and badges, where a person sees it: inside
// the area the side panels leave and clear of the statistics window over it.

#include <optional>
#include <string>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/paint/topology.hpp"

namespace orvane::ui::app {

class SelectionInView {
 public:
  /// Before the view paints into `area`: a new selection, a new area (a panel opened, closed or
  /// resized, the window resized) or a camera set from outside the view (a menu, a motor
  /// command) moves the view so that the selection is seen whole.
  void before(paint::Visual2DRenderer& view, desktop::Ui& ui, desktop::Rect area);
  /// After it painted: a camera the view set itself (its first one, a fit) is looked at the same
  /// way, and a move asks for the next frame. A pan or zoom by the user is left as it is.
  void after(paint::Visual2DRenderer& view, desktop::Ui& ui);

 private:
  struct Seen {
    std::string id;
    desktop::Rect area;
    std::optional<desktop::Rect> covered;
    desktop::Vec2 pan;
    float zoom = 1;
    bool operator==(const Seen&) const = default;
  };
  /// Moves the view when what it shows differs from what was last looked at; true when it moved.
  bool keep(paint::Visual2DRenderer& view, desktop::Ui& ui, desktop::Rect area);

  std::optional<Seen> seen_;
  desktop::Vec2 pan_before_;
  float zoom_before_ = 1;
};

}  // namespace orvane::ui::app
