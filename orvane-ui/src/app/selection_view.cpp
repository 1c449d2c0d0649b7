#include "selection_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/paint/node_painter.hpp"
#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {

namespace {

using desktop::Rect;
using desktop::Vec2;

/// Room left between the selection and the edges it is kept from.
constexpr float kMargin = 6;

// What the node painter draws of a selected node around its centre, measured on a draw list of
// its own: the badges go round the name and trust badge on wider rings when they must, so the
// painted shapes are the only sure measure.
Rect painted_extent(const core::VeltanInfo& node, float zoom, const desktop::Fonts& fonts) {
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  const Rect everywhere{{-1e5f, -1e5f}, {1e5f, 1e5f}};  // text is culled outside the clip
  list.PushClipRect({everywhere.min.x, everywhere.min.y}, {everywhere.max.x, everywhere.max.y});
  list.PushTextureID(ImGui::GetIO().Fonts->TexID);
  desktop::Painter p(&list, everywhere, &fonts);
  paint::draw_node(p, node, {0, 0}, true, zoom);
  constexpr float inf = std::numeric_limits<float>::infinity();
  Rect r{{inf, inf}, {-inf, -inf}};
  for (const ImDrawVert& v : list.VtxBuffer) {
    r.min = {std::min(r.min.x, v.pos.x), std::min(r.min.y, v.pos.y)};
    r.max = {std::max(r.max.x, v.pos.x), std::max(r.max.y, v.pos.y)};
  }
  if (r.min.x > r.max.x) return {};
  return r;
}

// The statistics window over the graph, where it lies in `area`: its size of the last frame, at
// its place from the area's corner.
std::optional<Rect> statistics_window(const paint::Visual2DRenderer& view, Rect area) {
  if (!view.show_stats || !view.view_area()) return std::nullopt;
  const std::string title = desktop::display_text("📊 Graph Statistics");
  const ImGuiWindow* w = ImGui::FindWindowByName(title.c_str());
  if (!w || !w->WasActive || w->Size.x <= 0 || w->Size.y <= 0) return std::nullopt;
  const Vec2 offset = Vec2{w->Pos.x, w->Pos.y} - view.view_area()->min;
  return Rect::from_min_size(area.min + offset, {w->Size.x, w->Size.y});
}

}  // namespace

bool SelectionInView::keep(paint::Visual2DRenderer& view, desktop::Ui& ui, Rect area) {
  if (!view.selected_node) {
    seen_.reset();
    return false;
  }
  Seen now{std::string(view.selected_node->str()), area, statistics_window(view, area), view.pan, view.zoom};
  if (seen_ && *seen_ == now) return false;
  bool moved = false;
  if (auto g = view.graph()->read(); !g.poisoned()) {
    const core::Node* n = g->get_node(now.id);
    if (n && std::isfinite(n->position.x) && std::isfinite(n->position.y)) {
      const Vec2 at = view.to_screen(n->position, area.center());
      const Rect drawn = painted_extent(n->info, view.zoom, ui.fonts());
      const Vec2 d = selection_shift({at + drawn.min, at + drawn.max}, area, now.covered, kMargin);
      if (d.x != 0 || d.y != 0) {
        view.pan += d;
        now.pan = view.pan;
        moved = true;
      }
    }
  }
  seen_ = std::move(now);
  return moved;
}

void SelectionInView::before(paint::Visual2DRenderer& view, desktop::Ui& ui, Rect area) {
  keep(view, ui, area);
  pan_before_ = view.pan;
  zoom_before_ = view.zoom;
}

void SelectionInView::after(paint::Visual2DRenderer& view, desktop::Ui& ui) {
  if (!view.view_area()) return;
  const bool camera_moved = view.pan.x != pan_before_.x || view.pan.y != pan_before_.y || view.zoom != zoom_before_;
  const bool by_user = view.is_panning || ui.input().scroll.y != 0;
  if (camera_moved && by_user) {
    // The user's camera is what the view shows from now on.
    if (seen_) seen_->pan = view.pan, seen_->zoom = view.zoom;
    return;
  }
  if (keep(view, ui, *view.view_area())) ui.request_repaint();
}

}  // namespace orvane::ui::app
