// The window's switched panels: each one's flag, names, menu entry and drawing, and the list
// they are registered in.

#include <cmath>
#include <stdexcept>

#include <imgui.h>

#include "app_own.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/controls_panel.hpp"
#include "orvane/ui/app/main_window.hpp"
#include "orvane/ui/app/menu_bar.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/app/panel_audio.hpp"
#include "orvane/ui/app/system_panels.hpp"
#include "orvane/ui/app/window_panel.hpp"
#include "orvane/ui/canvas/graph_canvas.hpp"
#include "orvane/ui/dashboards/trust_dashboard.hpp"
#include "orvane/ui/tools/metrics_dashboard.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using desktop::Color32;
using Id = PanelId::Kind;
using PK = PanelKind::Kind;
using interaction::frame::InteractionKind;

WindowPanel::WindowPanel(PanelId id, PanelKind kind, bool open_at_start, std::vector<PanelId> motor_ids)
    : open(open_at_start), id_(std::move(id)), kind_(std::move(kind)), motor_ids_(std::move(motor_ids)) {}

bool WindowPanel::answers(const PanelId& panel) const {
  if (panel.kind == Id::Custom) return false;
  for (const PanelId& m : motor_ids_)
    if (m == panel) return true;
  return false;
}

WindowPanel& PanelList::add(std::unique_ptr<WindowPanel> panel) {
  if (find(panel->kind())) throw std::invalid_argument("panel kind registered twice");
  panels_.push_back(std::move(panel));
  return *panels_.back();
}

WindowPanel* PanelList::find(const PanelKind& kind) {
  for (auto& p : panels_)
    if (p->kind() == kind) return p.get();
  return nullptr;
}

const WindowPanel* PanelList::find(const PanelKind& kind) const {
  for (const auto& p : panels_)
    if (p->kind() == kind) return p.get();
  return nullptr;
}

bool PanelList::is_open(const PanelKind& kind) const {
  const WindowPanel* p = find(kind);
  return p && p->open;
}

void PanelList::set_open(const PanelKind& kind, bool open) {
  if (WindowPanel* p = find(kind)) p->open = open;
}

bool PanelList::set_by_motor(const PanelId& panel, bool visible) {
  bool any = false;
  for (auto& p : panels_)
    if (p->answers(panel)) {
      p->open = visible;
      any = true;
    }
  return any;
}

namespace {

/// Fills the current panel's whole area, under what it draws next.
void fill_panel(desktop::Ui& ui, Color32 fill) {
  desktop::Painter p = ui.painter();
  p.rect_filled(p.clip_rect(), 0, fill);
  ui.set_surface(fill);
}

}  // namespace

void side_panel(desktop::Ui& ui, const SideSlot& slot, const PanelFrame& f, const std::function<void(desktop::Ui&)>& body) {
  // Never wider than the layout's share; the kept width (the user's) comes back with the room.
  ui.side_panel(slot.id, slot.side, slot.default_width, body, 96, std::max(96.0f, f.side_width));
}

namespace {

class TopMenuPanel final : public WindowPanel {
 public:
  TopMenuPanel() : WindowPanel(Id::TopMenu, PK::TopMenu, true, {Id::TopMenu}) {}
  std::optional<PresetEntry> preset() const override {
    return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical, Mode::PatientFacing}, 0};
  }
  std::optional<InteractionKind> offered_interaction() const override { return InteractionKind::TogglePanel; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    if (!app.own().graph_view.visual_renderer) return;
    bool refresh = false;
    // As tall as its lines were in the last frame: a narrow window wraps the bar.
    float& height = ui.memory().get<float>(ui.id("##top_menu_height"), 44.0f);
    ui.top_panel("top_menu_bar", height, [&](desktop::Ui& ui) {
      fill_panel(ui, f.palette.background);
      refresh = render_top_menu_bar(ui, f.palette,
                                    {f.font, app.own().settings.accessibility.visible, *app.own().graph_view.visual_renderer, app.own().menus.tool_manager,
                                     app.own().graph_view.current_layout, app.own().graph_view.graph, app.window_panels(), app.own().menus.open_tools_menu,
                                     app.own().menus.close_menus});
      const float needed = std::max(44.0f, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y +
                                               ImGui::GetStyle().WindowPadding.y);
      if (std::abs(needed - height) > 0.5f) {
        height = needed;
        ui.request_repaint();
      }
    });
    if (refresh) app.refresh_graph_data();
  }
};

class ControlsPanel final : public WindowPanel {
 public:
  ControlsPanel() : WindowPanel(Id::LeftSidebar, PK::Controls, true, {Id::LeftSidebar}) {}
  MenuEntry menu() const override { return {"Controls Panel", "Controls", {}, 0, 1, true}; }
  std::optional<PresetEntry> preset() const override { return PresetEntry{{Mode::Full, Mode::Developer}, 1}; }
  std::optional<InteractionKind> offered_interaction() const override {
    if (!open) return std::nullopt;
    return InteractionKind::Configure;
  }
  std::optional<SideSlot> side() const override { return kSlot; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    if (!app.own().graph_view.visual_renderer) return;
    bool refresh = false;
    side_panel(ui, kSlot, f, [&](desktop::Ui& ui) {
      fill_panel(ui, f.palette.surface);
      refresh = render_controls_panel(ui, f.palette, f.font,
                                      {app.own().settings.auto_refresh, app.own().settings.refresh_interval, refresh_time(app),
                                       app.own().settings.animation_enabled, *app.own().graph_view.visual_renderer});
    });
    if (refresh) app.refresh_graph_data();
  }

 private:
  static constexpr SideSlot kSlot{"controls_panel", desktop::Side::Left, 280, 224, "Controls"};

  // The wall-clock time of the app's last refresh, worked out once per refresh so that it does
  // not shift from frame to frame.
  std::chrono::system_clock::time_point refresh_time(OrvaneApp& app) {
    const SteadyTime last = app.own().graph_view.last_refresh;
    if (!refresh_seen_ || refresh_seen_->first != last) {
      const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(app.now() - last);
      refresh_seen_.emplace(last, std::chrono::system_clock::now() - since);
    }
    return refresh_seen_->second;
  }
  std::optional<std::pair<SteadyTime, std::chrono::system_clock::time_point>> refresh_seen_;
};

class AudioPanel final : public WindowPanel {
 public:
  AudioPanel() : WindowPanel(Id::AudioPanel, PK::AudioSonification, true, {Id::AudioPanel, Id::RightSidebar}) {}
  MenuEntry menu() const override { return {"Audio Panel", "Audio Info", {}, 0, 2}; }
  std::optional<PresetEntry> preset() const override { return PresetEntry{{Mode::Full, Mode::Developer}, 3}; }
  std::optional<SideSlot> side() const override { return kSlot; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    if (!app.own().sound.sonification || !app.own().graph_view.visual_renderer) return;
    side_panel(ui, kSlot, f, [&](desktop::Ui& ui) {
      fill_panel(ui, audio_panel_fill(f.palette));
      w::scroll_area(ui, "audio_scroll", {0, 0}, [&](desktop::Ui& ui) {
        render_audio_panel(ui, f.palette,
                           {*app.own().sound.sonification, app.own().sound.audio_exporter, app.own().sound.soundscape_export, *app.own().graph_view.visual_renderer,
                            app.own().self_awareness.capabilities});
      });
    });
  }

 private:
  static constexpr SideSlot kSlot{"audio_panel", desktop::Side::Right, 380, 304, "Audio"};
};

class CapabilityWindow final : public WindowPanel {
 public:
  CapabilityWindow() : WindowPanel(PanelId::custom("capability"), PK::CapabilityStatus, false, {}) {}
  MenuEntry menu() const override { return {"Capabilities", "🔍 Capabilities", {}, 0, 3}; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    render_capability_panel(ui, f.palette, app.own().self_awareness.capabilities);
  }
};

class SystemDashboardPanel final : public WindowPanel {
 public:
  SystemDashboardPanel()
      : WindowPanel(Id::SystemDashboard, PK::Dashboard, true, {Id::SystemDashboard, Id::RightSidebar}) {}
  MenuEntry menu() const override { return {"System Dashboard", "📊 Dashboard", {}, 0, 0, true}; }
  std::optional<PresetEntry> preset() const override {
    return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical}, 2};
  }
  std::optional<std::string> data_source() const override {
    if (!open) return std::nullopt;
    return "proc_stats";
  }
  std::optional<SideSlot> side() const override { return kSlot; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    if (!app.own().self_awareness.system_dashboard || !app.own().self_awareness.proprioception || !app.own().self_awareness.rendering_awareness) return;
    side_panel(ui, kSlot, f, [&](desktop::Ui& ui) {
      fill_panel(ui, f.palette.surface);
      auto registry = app.own().self_awareness.sensor_registry;
      render_system_dashboard_panel(ui, f.palette, f.scale,
                                    {*app.own().self_awareness.system_dashboard, *app.own().self_awareness.proprioception, *app.own().self_awareness.rendering_awareness,
                                     [registry]() -> std::optional<interaction::sensor::SensorStats> {
                                       if (!registry) return std::nullopt;
                                       auto g = registry->read();
                                       if (g.poisoned()) return std::nullopt;
                                       return g->stats();
                                     },
                                     app.own().sound.audio_system.get()});
    });
  }

 private:
  static constexpr SideSlot kSlot{"system_dashboard", desktop::Side::Right, 220, 176, "System"};
};

class TrustPanel final : public WindowPanel {
 public:
  TrustPanel() : WindowPanel(Id::TrustDashboard, PK::TrustDashboard, true, {Id::TrustDashboard, Id::RightSidebar}) {}
  std::optional<PresetEntry> preset() const override {
    return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical}, 4};
  }
  std::optional<SideSlot> side() const override { return kSlot; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    if (!tally(app)) ui.request_repaint_after(kTallyWait);
    std::size_t sounds = 0;
    side_panel(ui, kSlot, f, [&](desktop::Ui& ui) {
      fill_panel(ui, f.palette.surface);
      sounds = dashboard_.render(ui, f.palette, f.scale, app.now()).size();
    });
    // Queued: the frame never waits for the audio backend.
    for (std::size_t i = 0; i < sounds && app.own().sound.audio_system; ++i)
      app.own().sound.audio_system->play_tone(render::ToneWaveform::Sine, 440.0f, 0.1f);
  }

 private:
  static constexpr SideSlot kSlot{"trust_dashboard", desktop::Side::Right, 280, 224, "Trust"};

  // How soon a frame comes again while a large graph's tally is made.
  static constexpr double kTallyWait = 0.1;

  // The tally follows the graph the window shows: taken again when services come or go and at
  // each refresh, which is when their records change. A refresh that finds the graph as it was
  // (its change stamp unmoved) only moves the update's time: no walk over every service. A large
  // graph is tallied off the window thread, the tally before shown meanwhile: false until then.
  bool tally(OrvaneApp& app) {
    if (!app.own().graph_view.graph) return true;
    auto g = app.own().graph_view.graph->read();
    if (g.poisoned()) return true;
    const Tallied seen{g->structure_stamp(), app.own().graph_view.last_refresh, g->change_stamp()};
    if (tallied_ && tallied_->structure == seen.structure && tallied_->refresh == seen.refresh) return true;
    if (tallied_ && tallied_->structure == seen.structure && tallied_->change == seen.change) {
      dashboard_.updated_unchanged(app.now());
    } else {
      auto t = tallies_.of(*g, app.own().graph_view.graph, app.own().runtime,
                           [](const core::GraphEngine& shown) { return dashboards::tally_veltans(std::span<const core::Node>(shown.nodes())); });
      if (!t) return false;
      dashboard_.update_from_tally(std::move(*t), app.now());
    }
    tallied_ = seen;
    return true;
  }

  struct Tallied {
    std::uint64_t structure;
    SteadyTime refresh;
    std::uint64_t change;
  };
  dashboards::TrustDashboard dashboard_;
  std::optional<Tallied> tallied_;
  GraphDigest<dashboards::TrustTally> tallies_;
};

void merge_local_channels(OrvaneApp& app) {
  if (!app.own().self_awareness.channels || !app.own().self_awareness.proprioception_panel) return;
  std::vector<core::ChannelSnapshot> afferent, efferent;
  {
    auto g = app.own().self_awareness.channels->read();
    if (g.poisoned()) return;
    for (core::ChannelSnapshot& s : g->snapshots())
      (s.direction == core::ChannelDirection::Afferent ? afferent : efferent).push_back(std::move(s));
  }
  auto& data = app.own().self_awareness.proprioception_panel->mutable_data();
  if (!data) {
    data = interaction::proprioception::ProprioceptionData::empty("local");
    data->afferent_channels = std::move(afferent);
    data->efferent_channels = std::move(efferent);
    return;
  }
  merge_channel_snapshots(data->afferent_channels, afferent);
  merge_channel_snapshots(data->efferent_channels, efferent);
}

class ProprioceptionWindow final : public WindowPanel {
 public:
  ProprioceptionWindow() : WindowPanel(Id::Proprioception, PK::Proprioception, false, {Id::Proprioception}) {}
  MenuEntry menu() const override { return {"🧠 Proprioception", {}, "Nerith proprioception panel", 1, 0}; }
  std::optional<PresetEntry> preset() const override {
    return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research}, 5};
  }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame&) override {
    if (!app.own().self_awareness.proprioception_panel) return;
    merge_local_channels(app);
    ui.floating_window("Nerith API Proprioception", {100, 100}, {500, 600}, [&](desktop::Ui& ui) {
      // The fetch runs as a task; the panel shows its last record meanwhile.
      if (app.own().peers.nerith_provider) app.own().self_awareness.proprioception_panel->update();
      app.own().self_awareness.proprioception_panel->render(ui);
    });
  }
};

class MetricsWindow final : public WindowPanel {
 public:
  MetricsWindow(std::shared_ptr<desktop::TaskRunner> tasks, core::Runtime* runtime)
      : WindowPanel(PanelId::custom("metrics"), PK::Metrics, false, {}), dashboard_(std::move(tasks), runtime) {}
  MenuEntry menu() const override { return {"📊 Metrics Dashboard", {}, "Nerith metrics dashboard", 1, 1}; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame&) override {
    ui.floating_window("Nerith API Metrics", {150, 150}, {600, 500}, [&](desktop::Ui& ui) {
      if (app.own().peers.nerith_provider) {
        dashboard_.update(app.own().peers.nerith_provider);
        dashboard_.render(ui);
      } else {
        w::text(ui, "Nerith API not available");
        w::text(ui, "Start Quenmar sorvenne to enable metrics data.");
      }
    });
  }

 private:
  tools::MetricsDashboard dashboard_;
};

class GraphBuilderWindow final : public WindowPanel {
 public:
  GraphBuilderWindow() : WindowPanel(PanelId::custom("graph_builder"), PK::GraphBuilder, false, {}) {}
  MenuEntry menu() const override { return {"🎨 Graph Builder", {}, "Graph Builder", 1, 2}; }
  void draw(OrvaneApp& app, desktop::Ui& ui, const PanelFrame& f) override {
    ui.floating_window("Graph Builder", {50, 50}, {1200, 800}, [&](desktop::Ui& ui) {
      if (app.own().peers.nerith_provider) {
        w::heading(ui, "Nerith Graph Builder");
        w::separator(ui);
        w::text(ui, "Interactive visual graph construction for Nerith API.");
        w::separator(ui);
        w::row(ui, [&](desktop::Ui& ui) {
          w::column(ui, [&](desktop::Ui& ui) {
            w::heading(ui, "Canvas");
            w::separator(ui);
            canvas_.render(ui, f.palette);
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

 private:
  canvas::GraphCanvas canvas_{"New Graph"};
};

}  // namespace

void register_window_panels(PanelList& list, OrvaneApp& app) {
  list.add(std::make_unique<TopMenuPanel>());
  list.add(std::make_unique<ControlsPanel>());
  list.add(std::make_unique<AudioPanel>());
  list.add(std::make_unique<CapabilityWindow>());
  list.add(std::make_unique<SystemDashboardPanel>());
  list.add(std::make_unique<TrustPanel>());
  list.add(std::make_unique<ProprioceptionWindow>());
  list.add(std::make_unique<MetricsWindow>(app.own().tasks, app.own().runtime));
  list.add(std::make_unique<GraphBuilderWindow>());
}

}  // namespace orvane::ui::app
