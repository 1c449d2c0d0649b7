#include "app_own.hpp"
#include "orvane/ui/app/main_window.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/json_tree.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/app/panel_veltan_details.hpp"
#include "orvane/ui/dashboards/live_sessions.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"
#include "startup_searches.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;

namespace {

void composition_window(OrvaneApp& app, desktop::Ui& ui) {
  if (app.own().sessions.panel_content.size() == 0) return;
  // The store is a hash map: draw its entries by key so that they keep their places.
  std::vector<const std::pair<const std::string, PanelContent>*> entries;
  SteadyTime newest{};
  for (const auto& e : app.own().sessions.panel_content.iter()) {
    entries.push_back(&e);
    newest = std::max(newest, e.second.updated_at);
  }
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  // Closed, the window stays away until a peer sends new content.
  auto& closed_at = ui.memory().get<std::optional<SteadyTime>>(ui.id("##composition_closed_at"));
  if (closed_at && newest <= *closed_at) return;
  bool open = true;
  w::closable_window(ui, "Composition Panels", open, {200, 200}, {350, 420}, [&](desktop::Ui& ui) {
    w::scroll_area(ui, "composition_scroll", {0, 0}, [&](desktop::Ui& ui) {
      for (const auto* e : entries) render_composition_entry(ui, e->first, e->second.title, e->second.content.get());
    });
  });
  if (!open) closed_at = newest;
}

constexpr SideSlot kDetailsSlot{"veltan_details", desktop::Side::Right, 350, 280, "Service details"};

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
bool scenario_progress(const OrvaneApp& app, desktop::Ui& ui) {
  if (!app.own().peers.startup || !app.own().peers.startup->scenario || !app.own().peers.startup->scenario_progress) return false;
  const scenario::PrepareProgress& p = *app.own().peers.startup->scenario_progress;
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
      w::text(ui, desktop::peer_text(app.own().peers.startup->scenario_file));
      w::space(ui, 8);
      w::text(ui, text.stage);
      w::text(ui, text.amount);
      w::space(ui, 8);
      w::progress_bar(ui, done, fmt::format("{:.0f}%", done * 100), std::nullopt, width);
    });
  });
  return true;
}

void central_area(OrvaneApp& app, desktop::Ui& ui) {
  ui.central_panel([&](desktop::Ui& ui) {
    if (tools::ToolPanelImpl* tool = app.own().menus.tool_manager.visible_tool()) {
      tool->render_panel(ui);
    } else if (app.own().sessions.central_view.is_graph()) {
      if (scenario_progress(app, ui)) return;
      if (app.own().graph_view.visual_renderer) app.own().graph_view.visual_renderer->render(ui);
    } else {
      // A card opened (or the single view left) takes effect from the next frame.
      if (auto change = viewer::render_with_interaction(ui, app.own().sessions.visualization_state, app.own().sessions.central_view.binding_key,
                                                        app.own().sessions.interaction_subscribers)) {
        app.own().sessions.central_view = CentralView::scene_viewer(std::move(change->key));
        ui.request_repaint();
      }
    }
  });
}

}  // namespace

void OrvaneApp::render_all_panels(desktop::Ui& ui) {
  check_window_thread("render_all_panels");
  const desktop::ColorPalette palette = own_->settings.accessibility.get_palette();
  const desktop::FontSize font = own_->settings.accessibility.settings.font_size;
  const PanelFrame frame{palette, font, desktop::multiplier(font)};
  const bool details = own_->graph_view.visual_renderer && own_->graph_view.visual_renderer->selected_node;

  // The open side panels in the order they keep their room: a selected node's details, the panel
  // unfolded last, then the list's order. The window's width is shared among them so that the
  // graph keeps its share.
  struct Claim {
    const WindowPanel* panel;  // none: the details
    SideSlot slot;
  };
  std::vector<Claim> claims;
  if (details) claims.push_back({nullptr, kDetailsSlot});
  for (const auto& p : window_panels_)
    if (p->open)
      if (auto slot = p->side()) claims.push_back({p.get(), *slot});
  std::uint32_t& unfolded = unfolded_last(ui);
  std::stable_partition(claims.begin() + (details ? 1 : 0), claims.end(),
                        [&](const Claim& c) { return ui.id(c.slot.id) == unfolded; });
  std::vector<SideClaim> asks;
  for (const Claim& c : claims) asks.push_back({ui.side_panel_width(c.slot.id, c.slot.default_width), c.slot.least_width});
  const std::vector<SideShare> shares = share_side_width(ui.screen_size().x, asks);
  auto share_of = [&](const WindowPanel* p) -> std::pair<const SideSlot*, SideShare> {
    for (std::size_t i = 0; i < claims.size(); ++i)
      if (claims[i].panel == p) return {&claims[i].slot, shares[i]};
    return {nullptr, {0, false}};
  };

  for (const auto& p : window_panels_) {
    if (!p->open) continue;
    const auto [slot, share] = share_of(p.get());
    if (!slot) {
      p->draw(*this, ui, frame);
      continue;
    }
    if (share.folded) {
      if (folded_strip(ui, *slot, palette)) unfolded = ui.id(slot->id);
      continue;
    }
    PanelFrame f = frame;
    f.side_width = share.width;
    p->draw(*this, ui, f);
  }
  if (own_->sessions.panels) own_->sessions.panels->render_all(ui);
  if (details) {
    const std::string selected(own_->graph_view.visual_renderer->selected_node->str());
    const SideShare share = share_of(nullptr).second;
    if (share.folded) {
      folded_strip(ui, kDetailsSlot, palette);
    } else {
      PanelFrame f = frame;
      f.side_width = share.width;
      side_panel(ui, kDetailsSlot, f, [&](desktop::Ui& ui) {
        w::scroll_area(ui, "veltan_details_scroll", {0, 0}, [&](desktop::Ui& ui) {
          if (own_->graph_view.adapter_registry)
            render_veltan_details_panel(ui, selected, palette, own_->graph_view.graph, *own_->graph_view.adapter_registry, *own_->graph_view.visual_renderer);
        });
      });
    }
  }
  if (own_->sessions.visualization_state) {
    const auto sessions = dashboards::active_session_summaries(*own_->sessions.visualization_state);
    if (!sessions.empty())
      ui.bottom_panel("live_sessions", 120, [&](desktop::Ui& ui) { dashboards::render_session_summaries(ui, sessions); });
  }
  composition_window(*this, ui);
  central_area(*this, ui);
}

}  // namespace orvane::ui::app
