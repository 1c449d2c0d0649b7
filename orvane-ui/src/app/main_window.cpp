#include "orvane/ui/app/main_window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/audio/audio_system.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/controls_panel.hpp"
#include "orvane/ui/app/json_tree.hpp"
#include "orvane/ui/app/menu_bar.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/app/panel_audio.hpp"
#include "orvane/ui/app/panel_veltan_details.hpp"
#include "orvane/ui/app/system_panels.hpp"
#include "orvane/ui/dashboards/live_sessions.hpp"
#include "orvane/ui/viewer/scene_viewer.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using desktop::Color32;

namespace {
/// Fills the current panel's whole area, under what it draws next.
void fill_panel(desktop::Ui& ui, Color32 fill) {
  desktop::Painter p = ui.painter();
  p.rect_filled(p.clip_rect(), 0, fill);
}

void merge_local_channels(OrvaneApp& app) {
  if (!app.channels || !app.proprioception_panel) return;
  std::vector<core::ChannelSnapshot> afferent, efferent;
  {
    auto g = app.channels->read();
    if (g.poisoned()) return;
    for (core::ChannelSnapshot& s : g->snapshots())
      (s.direction == core::ChannelDirection::Afferent ? afferent : efferent).push_back(std::move(s));
  }
  auto& data = app.proprioception_panel->mutable_data();
  if (!data) {
    data = interaction::proprioception::ProprioceptionData::empty("local");
    data->afferent_channels = std::move(afferent);
    data->efferent_channels = std::move(efferent);
    return;
  }
  merge_channel_snapshots(data->afferent_channels, afferent);
  merge_channel_snapshots(data->efferent_channels, efferent);
}

void nerith_windows(OrvaneApp& app, desktop::Ui& ui, const desktop::ColorPalette& palette) {
  const bool provider = app.nerith_provider != nullptr;
  if (app.show_proprioception && app.proprioception_panel) {
    merge_local_channels(app);
    ui.floating_window("Nerith API Proprioception", {100, 100}, {500, 600}, [&](desktop::Ui& ui) {
      // The fetch runs as a task; the panel shows its last record meanwhile.
      if (provider) app.proprioception_panel->update();
      app.proprioception_panel->render(ui);
    });
  }
  if (app.show_metrics) {
    ui.floating_window("Nerith API Metrics", {150, 150}, {600, 500}, [&](desktop::Ui& ui) {
      if (provider && app.metrics_dashboard) {
        app.metrics_dashboard->update(app.nerith_provider);
        app.metrics_dashboard->render(ui);
      } else {
        w::text(ui, "Nerith API not available");
        w::text(ui, "Start Quenmar sorvenne to enable metrics data.");
      }
    });
  }
  if (app.show_graph_builder) {
    ui.floating_window("Graph Builder", {50, 50}, {1200, 800}, [&](desktop::Ui& ui) {
      if (provider && app.graph_canvas) {
        w::heading(ui, "Nerith Graph Builder");
        w::separator(ui);
        w::text(ui, "Interactive visual graph construction for Nerith API.");
        w::separator(ui);
        w::row(ui, [&](desktop::Ui& ui) {
          w::column(ui, [&](desktop::Ui& ui) {
            w::heading(ui, "Canvas");
            w::separator(ui);
            app.graph_canvas->render(ui, palette);
          });
        });
        w::separator(ui);
        w::text(ui, "Coming soon: Node palette, property editor, and graph management.");
      } else {
        w::text(ui, "Nerith API not available");
        w::text(ui, "Start Quenmar sorvenne to enable Graph Builder.");
        w::separator(ui);
        w::text(ui, "The Graph Builder requires Nerith API for graph persistence and execution.");
      }
    });
  }
}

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
      viewer::render_with_interaction(ui, app.visualization_state, app.central_view.binding_key,
                                      app.interaction_subscribers);
    }
  });
}

}  // namespace

void OrvaneApp::render_all_panels(desktop::Ui& ui) {
  const desktop::ColorPalette palette = accessibility.get_palette();
  const desktop::FontSize font = accessibility.settings.font_size;
  const float scale = desktop::multiplier(font);
  if (show_top_menu && visual_renderer) {
    bool refresh = false;
    ui.top_panel("top_menu_bar", 44, [&](desktop::Ui& ui) {
      fill_panel(ui, palette.background);
      refresh = render_top_menu_bar(ui, palette,
                                    {font, accessibility.visible, *visual_renderer, tool_manager, current_layout, graph,
                                     show_system_dashboard, show_controls, show_audio_panel, show_capability_panel,
                                     show_proprioception, show_metrics, show_graph_builder});
    });
    if (refresh) refresh_graph_data();
  }
  if (show_controls && visual_renderer) {
    bool refresh = false;
    ui.side_panel("controls_panel", desktop::Side::Left, 280, [&](desktop::Ui& ui) {
      fill_panel(ui, palette.surface);
      const float since = std::chrono::duration<float>(now() - last_refresh).count();
      refresh = render_controls_panel(ui, palette, font,
                                      {auto_refresh, refresh_interval, since, animation_enabled, *visual_renderer});
    }, 96);
    if (refresh) refresh_graph_data();
  }
  if (show_audio_panel && sonification && visual_renderer) {
    ui.side_panel("audio_panel", desktop::Side::Right, 380, [&](desktop::Ui& ui) {
      fill_panel(ui, {30, 30, 35, 255});
      w::scroll_area(ui, "audio_scroll", {0, 0}, [&](desktop::Ui& ui) {
        render_audio_panel(ui, palette, {*sonification, audio_exporter, soundscape_export, *visual_renderer, capabilities});
      });
    });
  }
  if (show_capability_panel) render_capability_panel(ui, palette, capabilities);
  if (show_system_dashboard && system_dashboard && proprioception && rendering_awareness) {
    ui.side_panel("system_dashboard", desktop::Side::Right, 220, [&](desktop::Ui& ui) {
      fill_panel(ui, palette.surface);
      auto registry = sensor_registry;
      render_system_dashboard_panel(
          ui, palette, scale,
          {*system_dashboard, *proprioception, *rendering_awareness,
           [registry]() -> std::optional<interaction::sensor::SensorStats> {
             if (!registry) return std::nullopt;
             auto g = registry->read();
             if (g.poisoned()) return std::nullopt;
             return g->stats();
           },
           audio_system.get()});
    });
  }
  if (show_trust_dashboard && trust_dashboard) {
    std::size_t sounds = 0;
    ui.side_panel("trust_dashboard", desktop::Side::Right, 280, [&](desktop::Ui& ui) {
      fill_panel(ui, palette.surface);
      sounds = trust_dashboard->render(ui, palette, scale).size();
    });
    // Queued: the frame never waits for the audio backend.
    for (std::size_t i = 0; i < sounds && audio_system; ++i)
      audio_system->play_tone(render::ToneWaveform::Sine, 440.0f, 0.1f);
  }
  nerith_windows(*this, ui, palette);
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
