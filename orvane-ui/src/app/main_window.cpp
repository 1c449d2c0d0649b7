#include "orvane/ui/app/main_window.hpp"

#include <algorithm>

#include <fmt/format.h>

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

// While the named scenario is read and its graph built, the graph's place says so and how far
// the work has come, so that a large file shows neither a frozen nor a silently empty window.
bool scenario_progress(const OrvaneApp& app, desktop::Ui& ui) {
  if (!app.startup || !app.startup->scenario || !app.startup->scenario_progress) return false;
  const scenario::PrepareProgress& p = *app.startup->scenario_progress;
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
        w::spinner(ui);
        w::heading(ui, "Loading scenario");
      });
      w::text(ui, desktop::peer_text(app.startup->scenario_file));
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
    if (tools::ToolPanelImpl* tool = app.tool_manager.visible_tool()) {
      tool->render_panel(ui);
    } else if (app.central_view.is_graph()) {
      if (scenario_progress(app, ui)) return;
      if (app.visual_renderer) app.visual_renderer->render(ui);
    } else {
      viewer::render_with_interaction(ui, app.visualization_state, app.central_view.binding_key,
                                      app.interaction_subscribers);
    }
  });
}

}  // namespace

void OrvaneApp::render_all_panels(desktop::Ui& ui) {
  check_window_thread("render_all_panels");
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
