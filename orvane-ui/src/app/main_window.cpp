#include "orvane/ui/app/main_window.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"
#include "frame_steps.hpp"
#include "startup_searches.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;

namespace {

/// The id of the side panel whose strip was clicked last: it keeps its room before the others.
std::uint32_t& unfolded_last(desktop::Ui& ui) { return ui.memory().get<std::uint32_t>(ui.id("##side_unfolded_last"), 0); }

/// A folded side panel: a strip with the control that unfolds it. True when that was clicked.
bool folded_strip(desktop::Ui& ui, const SideSlot& slot, const desktop::ColorPalette& palette) {
  bool unfold = false;
  const std::string id = std::string(slot.id) + "##folded";
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3, 8));
  ui.side_panel(id, slot.side, kFoldedWidth, [&](desktop::Ui& ui) {
    desktop::Painter p = ui.painter();
    p.rect_filled(p.clip_rect(), 0, palette.surface);
    ui.set_surface(palette.surface);
    unfold = w::button(ui, slot.side == desktop::Side::Left ? "»" : "«", true);
    w::hover_text(ui, fmt::format("Show {}", slot.title));
  }, kFoldedWidth, kFoldedWidth);
  ImGui::PopStyleVar();
  return unfold;
}

// While the named scenario is read and its graph built, the graph's place says so and how far
// the work has come, so that a large file shows neither a frozen nor a silently empty window.
bool scenario_progress(const Peers& peers, desktop::Ui& ui) {
  if (!peers.startup || !peers.startup->scenario || !peers.startup->scenario_progress) return false;
  const scenario::PrepareProgress& p = *peers.startup->scenario_progress;
  const float done = scenario::fraction(p);
  const scenario::ProgressText text = scenario::describe(p);
  // Short lines, centred where the area is wide, from its left edge where it is narrow.
  const desktop::Rect area = ui.available_rect();
  const float width = std::clamp(area.width() - 16, 40.0f, 480.0f);
  w::space(ui, std::max(20.0f, area.height() / 3));
  w::row(ui, [&](desktop::Ui& ui) {
    w::space(ui, std::max(0.0f, (area.width() - width) / 2));
    w::column(ui, [&](desktop::Ui& ui) {
      w::row(ui, [&](desktop::Ui& ui) {
        // Turned a step each 0.25 s: every frame of the window costs the software renderer
        // more than the reading, which it would otherwise starve on a busy machine.
        w::spinner(ui, 8.0f, 0.25);
        w::heading(ui, "Loading scenario");
      });
      w::text(ui, desktop::peer_text(peers.startup->scenario_file));
      w::space(ui, 8);
      w::text(ui, text.stage);
      w::text(ui, text.amount);
      w::space(ui, 8);
      w::progress_bar(ui, done, fmt::format("{:.0f}%", done * 100), std::nullopt, width);
    });
  });
  return true;
}

void central_area(ToolsAndMenus& menus, SessionsAndCards& sessions, GraphView& view, const Peers& peers, desktop::Ui& ui) {
  ui.central_panel([&](desktop::Ui& ui) {
    if (tools::ToolPanelImpl* tool = menus.tool_manager.visible_tool()) {
      tool->render_panel(ui);
    } else if (sessions.central_view.is_graph()) {
      if (scenario_progress(peers, ui)) return;
      if (view.visual_renderer) {
        view.selection_in_view.before(*view.visual_renderer, ui, ui.available_rect());
        view.visual_renderer->render(ui);
        view.selection_in_view.after(*view.visual_renderer, ui);
      }
    } else {
      // A card opened (or the single view left) takes effect from the next frame.
      if (auto change = viewer::render_with_interaction(ui, sessions.visualization_state, sessions.central_view.binding_key,
                                                        sessions.interaction_subscribers)) {
        sessions.central_view = CentralView::scene_viewer(std::move(change->key));
        ui.request_repaint();
      }
    }
  });
}

}  // namespace

void render_main_window(const PanelList& panels, const Settings& settings, ToolsAndMenus& menus,
                        SessionsAndCards& sessions, GraphView& view, Peers& peers, SteadyTime now, desktop::Ui& ui) {
  const desktop::ColorPalette palette = settings.accessibility.get_palette();
  const desktop::FontSize font = settings.accessibility.settings.font_size;
  const PanelFrame frame{palette, font, desktop::multiplier(font), 900, now};

  // The open side panels in the order they keep their room: those that keep it first (a selected
  // node's details), the panel unfolded last, then the list's order. The window's width is shared
  // among them so that the graph keeps its share.
  struct Claim {
    const WindowPanel* panel;
    SideSlot slot;
  };
  std::vector<Claim> claims;
  for (int first = 1; first >= 0; --first)
    for (const auto& p : panels)
      if (p->open && p->keeps_room_first() == (first == 1))
        if (auto slot = p->side()) claims.push_back({p.get(), *slot});
  const auto firsts = std::find_if(claims.begin(), claims.end(), [](const Claim& c) { return !c.panel->keeps_room_first(); });
  std::uint32_t& unfolded = unfolded_last(ui);
  std::stable_partition(firsts, claims.end(), [&](const Claim& c) { return ui.id(c.slot.id) == unfolded; });
  std::vector<SideClaim> asks;
  for (const Claim& c : claims) asks.push_back({ui.side_panel_width(c.slot.id, c.slot.default_width), c.slot.least_width});
  const std::vector<SideShare> shares = share_side_width(ui.screen_size().x, asks);
  auto share_of = [&](const WindowPanel* p) -> std::pair<const SideSlot*, SideShare> {
    for (std::size_t i = 0; i < claims.size(); ++i)
      if (claims[i].panel == p) return {&claims[i].slot, shares[i]};
    return {nullptr, {0, false}};
  };

  for (const auto& p : panels) {
    if (!p->open) continue;
    const auto [slot, share] = share_of(p.get());
    if (!slot) {
      p->draw(ui, frame);
      continue;
    }
    if (share.folded) {
      if (folded_strip(ui, *slot, palette) && !p->keeps_room_first()) unfolded = ui.id(slot->id);
      continue;
    }
    PanelFrame f = frame;
    f.side_width = share.width;
    p->draw(ui, f);
  }
  central_area(menus, sessions, view, peers, ui);
}

}  // namespace orvane::ui::app
