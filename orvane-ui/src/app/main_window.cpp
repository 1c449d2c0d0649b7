#include "orvane/ui/app/main_window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/json_tree.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/app/panel_veltan_details.hpp"
#include "orvane/ui/dashboards/live_sessions.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;

namespace {

void composition_window(OrvaneApp& app, desktop::Ui& ui) {
  if (app.panel_content.size() == 0) return;
  // The store is a hash map: draw its entries by key so that they keep their places.
  std::vector<const std::pair<const std::string, PanelContent>*> entries;
  for (const auto& e : app.panel_content.iter()) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  ui.floating_window("Composition Panels", {200, 200}, {350, 420}, [&](desktop::Ui& ui) {
    w::scroll_area(ui, "composition_scroll", {0, 0}, [&](desktop::Ui& ui) {
      for (const auto* e : entries) render_composition_entry(ui, e->first, e->second.title, e->second.content.get());
    });
  });
}

void central_area(OrvaneApp& app, desktop::Ui& ui) {
  ui.central_panel([&](desktop::Ui& ui) {
    if (tools::ToolPanelImpl* tool = app.tool_manager.visible_tool()) {
      tool->render_panel(ui);
    } else if (app.central_view.is_graph()) {
      if (app.visual_renderer) app.visual_renderer->render(ui);
    } else {
      // A card opened (or the single view left) takes effect from the next frame.
      if (auto change = viewer::render_with_interaction(ui, app.visualization_state, app.central_view.binding_key,
                                                        app.interaction_subscribers)) {
        app.central_view = CentralView::scene_viewer(std::move(change->key));
        ui.request_repaint();
      }
    }
  });
}

}  // namespace

void OrvaneApp::render_all_panels(desktop::Ui& ui) {
  const desktop::ColorPalette palette = accessibility.get_palette();
  const desktop::FontSize font = accessibility.settings.font_size;
  const PanelFrame frame{palette, font, desktop::multiplier(font)};
  for (const auto& p : window_panels_)
    if (p->open) p->draw(*this, ui, frame);
  if (panels) panels->render_all(ui);
  if (visual_renderer && visual_renderer->selected_node) {
    const std::string selected(visual_renderer->selected_node->str());
    ui.side_panel("veltan_details", desktop::Side::Right, 350, [&](desktop::Ui& ui) {
      w::scroll_area(ui, "veltan_details_scroll", {0, 0}, [&](desktop::Ui& ui) {
        if (adapter_registry) render_veltan_details_panel(ui, selected, palette, graph, *adapter_registry, *visual_renderer);
      });
    });
  }
  if (visualization_state) {
    const auto sessions = dashboards::active_session_summaries(*visualization_state);
    if (!sessions.empty())
      ui.bottom_panel("live_sessions", 120, [&](desktop::Ui& ui) { dashboards::render_session_summaries(ui, sessions); });
  }
  composition_window(*this, ui);
  central_area(*this, ui);
}

}  // namespace orvane::ui::app
