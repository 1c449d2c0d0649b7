// The window's switched panels: each one's flag, names, menu entry and drawing, and the list
// they are registered in.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <imgui.h>

#include "window_panels.hpp"

#include "frame_steps.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/controls_panel.hpp"
#include "orvane/ui/app/json_tree.hpp"
#include "orvane/ui/app/main_window.hpp"
#include "orvane/ui/app/panel_veltan_details.hpp"
#include "orvane/ui/app/menu_bar.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/app/panel_audio.hpp"
#include "orvane/ui/app/system_panels.hpp"
#include "orvane/ui/app/window_panel.hpp"
#include "orvane/ui/dashboards/live_sessions.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using desktop::Color32;
using Id = PanelId::Kind;
using PK = PanelKind::Kind;
using interaction::frame::InteractionKind;

// An empty motor_ids list leaves the panel out of reach of PanelList::set_by_motor. Its flag can
// still be changed by kind through set_open, or directly, since open is read and written by the
// list.
WindowPanel::WindowPanel(PanelId id, PanelKind kind, bool open_at_start, std::vector<PanelId> motor_ids)
    : open(open_at_start), id_(std::move(id)), kind_(std::move(kind)), motor_ids_(std::move(motor_ids)) {}

// A Custom id is refused before the list is looked at, so a panel whose only id is a custom one
// can't be switched this way, even if that id were listed.
bool WindowPanel::answers(const PanelId& panel) const {
  if (panel.kind == Id::Custom) return false;
  for (const PanelId& m : motor_ids_)
    if (m == panel) return true;
  return false;
}

// The panel must not be null, as its kind is read at once. Kinds have to be unique because find
// returns the first match and a second panel of the same kind could never be reached. The returned
// reference stays good while the list grows, since the vector moves only the owning pointers and
// not the panels.
WindowPanel& PanelList::add(std::unique_ptr<WindowPanel> panel) {
  if (find(panel->kind())) throw std::invalid_argument("panel kind registered twice");
  panels_.push_back(std::move(panel));
  return *panels_.back();
}

// A linear search in registration order. The list keeps ownership of what it returns, and null
// means that the kind was never added.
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
  // A kind that was never registered reads as closed.
  return p && p->open;
}

void PanelList::set_open(const PanelKind& kind, bool open) {
  // An unregistered kind is ignored without a sign to the caller.
  if (WindowPanel* p = find(kind)) p->open = open;
}

// One id may switch several panels: the audio, system and trust panels all list RightSidebar, so
// hiding that id closes all three. The result tells whether some panel answers to the id, not
// whether a flag changed; hiding a panel that is already closed still returns true.
bool PanelList::set_by_motor(const PanelId& panel, bool visible) {
  bool any = false;
  for (auto& p : panels_)
    if (p->answers(panel)) {
      p->open = visible;
      // No early return here, because later panels may answer to the same id.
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

// The upper limit is itself kept at 96 or more, so it can't fall below the lower one. A side_width
// of 300 gives a range of 96 to 300, while a side_width of 60 gives 96 to 96.
void side_panel(desktop::Ui& ui, const SideSlot& slot, const PanelFrame& f, const std::function<void(desktop::Ui&)>& body) {
  // Never wider than the layout's share; the kept width (the user's) comes back with the room.
  ui.side_panel(slot.id, slot.side, slot.default_width, body, 96, std::max(96.0f, f.side_width));
}

// The list handed in is the one that will own this panel. The panel keeps hold of it so that the
// menu bar can work on the other panels too.
TopMenuPanel::TopMenuPanel(GraphView& view, Settings& settings, ToolsAndMenus& menus, PanelList& list)
    : WindowPanel(Id::TopMenu, PK::TopMenu, true, {Id::TopMenu}), view_(view), settings_(settings), menus_(menus), list_(list) {}
std::optional<PresetEntry> TopMenuPanel::preset() const {
  return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical, Mode::PatientFacing}, 0};
}
std::optional<InteractionKind> TopMenuPanel::offered_interaction() const { return InteractionKind::TogglePanel; }
void TopMenuPanel::draw(desktop::Ui& ui, const PanelFrame& f) {
  // The renderer is dereferenced below, so without one there is no bar in this frame.
  if (!view_.visual_renderer) return;
  // The bar only reports that a refresh was asked for. The refresh itself runs after the panel has
  // closed, so the graph isn't refreshed halfway through drawing it.
  bool refresh = false;
  // As tall as its lines were in the last frame: a narrow window wraps the bar.
  float& height = ui.memory().get<float>(ui.id("##top_menu_height"), 44.0f);
  ui.top_panel("top_menu_bar", height, [&](desktop::Ui& ui) {
    fill_panel(ui, f.palette.background);
    refresh = render_top_menu_bar(ui, f.palette,
                                  {f.font, settings_.accessibility.visible, *view_.visual_renderer, menus_.tool_manager,
                                   view_.current_layout, view_.graph, list_, menus_.open_tools_menu, menus_.close_menus});
    // After the last item ImGui's cursor has already moved on by one item spacing, so that is
    // taken off and the bottom padding added. With the cursor at 70, a spacing of 4 and a padding
    // of 8, the bar needs 74. One short line still gets 44.
    const float needed = std::max(44.0f, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y +
                                             ImGui::GetStyle().WindowPadding.y);
    // The half-pixel tolerance keeps tiny layout differences from asking for repaints without end.
    // This frame's panel was already laid out with the old height, so the new one shows only in
    // the next frame, which is why a repaint is requested.
    if (std::abs(needed - height) > 0.5f) {
      height = needed;
      ui.request_repaint();
    }
  });
  if (refresh) view_.refresh(f.now);
}

namespace {
// A panel returns its slot from side() and passes the same constant to side_panel, so the layout
// and the drawing agree on id, side and width. In each of these slots the fourth number is four
// fifths of the default width, as with 380 and 304.
constexpr SideSlot kControlsSlot{"controls_panel", desktop::Side::Left, 280, 224, "Controls"};
constexpr SideSlot kAudioSlot{"audio_panel", desktop::Side::Right, 380, 304, "Audio"};
constexpr SideSlot kSystemSlot{"system_dashboard", desktop::Side::Right, 220, 176, "System"};
constexpr SideSlot kTrustSlot{"trust_dashboard", desktop::Side::Right, 280, 224, "Trust"};
constexpr SideSlot kDetailsSlot{"veltan_details", desktop::Side::Right, 350, 280, "Service details"};
// How soon a frame comes again while a large graph's tally is made.
constexpr double kTallyWait = 0.1;
}  // namespace

ControlsPanel::ControlsPanel(GraphView& view, Settings& settings)
    : WindowPanel(Id::LeftSidebar, PK::Controls, true, {Id::LeftSidebar}), view_(view), settings_(settings) {}
MenuEntry ControlsPanel::menu() const { return {"Controls Panel", "Controls", {}, 0, 1, true}; }
std::optional<PresetEntry> ControlsPanel::preset() const { return PresetEntry{{Mode::Full, Mode::Developer}, 1}; }
std::optional<InteractionKind> ControlsPanel::offered_interaction() const {
  // Configuring is offered only while the panel is open, unlike the top menu's interaction, which
  // doesn't depend on the flag.
  if (!open) return std::nullopt;
  return InteractionKind::Configure;
}
std::optional<SideSlot> ControlsPanel::side() const { return kControlsSlot; }
void ControlsPanel::draw(desktop::Ui& ui, const PanelFrame& f) {
  if (!view_.visual_renderer) return;
  // Set inside the panel body and acted on after it, as in TopMenuPanel::draw.
  bool refresh = false;
  side_panel(ui, kControlsSlot, f, [&](desktop::Ui& ui) {
    fill_panel(ui, f.palette.surface);
    refresh = render_controls_panel(ui, f.palette, f.font,
                                    {settings_.auto_refresh, settings_.refresh_interval, refresh_time(f.now),
                                     settings_.animation_enabled, *view_.visual_renderer});
  });
  if (refresh) view_.refresh(f.now);
}

// The wall-clock time of the app's last refresh, worked out once per refresh so that it does
// not shift from frame to frame.
std::chrono::system_clock::time_point ControlsPanel::refresh_time(SteadyTime now) {
  // The last refresh is known only on the steady clock, which has no calendar time. Its age is
  // therefore taken off the present wall-clock time: refreshed at steady 100 s and asked at 103 s,
  // with the wall clock at 12:00:10, it gives 12:00:07.
  const SteadyTime last = view_.last_refresh;
  // The cached pair is keyed by the steady time of the refresh, so it is worked out again only
  // when last_refresh changes. A later adjustment of the system clock doesn't move a time already
  // cached.
  if (!refresh_seen_ || refresh_seen_->first != last) {
    // The two clocks may count in different units, so the age is cast to the system clock's
    // duration before the subtraction.
    const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(now - last);
    refresh_seen_.emplace(last, std::chrono::system_clock::now() - since);
  }
  return refresh_seen_->second;
}

AudioPanel::AudioPanel(Sound& sound, GraphView& view, SelfAwareness& self)
    : WindowPanel(Id::AudioPanel, PK::AudioSonification, true, {Id::AudioPanel, Id::RightSidebar}),
      sound_(sound), view_(view), self_(self) {}
MenuEntry AudioPanel::menu() const { return {"Audio Panel", "Audio Info", {}, 0, 2}; }
std::optional<PresetEntry> AudioPanel::preset() const { return PresetEntry{{Mode::Full, Mode::Developer}, 3}; }
std::optional<SideSlot> AudioPanel::side() const { return kAudioSlot; }
void AudioPanel::draw(desktop::Ui& ui, const PanelFrame& f) {
  // Both are dereferenced in the body, so the panel is skipped until both exist.
  if (!sound_.sonification || !view_.visual_renderer) return;
  side_panel(ui, kAudioSlot, f, [&](desktop::Ui& ui) {
    fill_panel(ui, audio_panel_fill(f.palette));
    w::scroll_area(ui, "audio_scroll", {0, 0}, [&](desktop::Ui& ui) {
      render_audio_panel(ui, f.palette,
                         {*sound_.sonification, sound_.audio_exporter, sound_.soundscape_export, *view_.visual_renderer,
                          self_.capabilities});
    });
  });
}

// With a custom id and no motor ids, this window is switched through its kind alone. It starts
// closed.
CapabilityWindow::CapabilityWindow(SelfAwareness& self)
    : WindowPanel(PanelId::custom("capability"), PK::CapabilityStatus, false, {}), self_(self) {}
MenuEntry CapabilityWindow::menu() const { return {"Capabilities", "🔍 Capabilities", {}, 0, 3}; }
void CapabilityWindow::draw(desktop::Ui& ui, const PanelFrame& f) {
  render_capability_panel(ui, f.palette, self_.capabilities);
}

SystemDashboardPanel::SystemDashboardPanel(SelfAwareness& self, Sound& sound)
    : WindowPanel(Id::SystemDashboard, PK::Dashboard, true, {Id::SystemDashboard, Id::RightSidebar}),
      self_(self), sound_(sound) {}
MenuEntry SystemDashboardPanel::menu() const { return {"System Dashboard", "📊 Dashboard", {}, 0, 0, true}; }
std::optional<PresetEntry> SystemDashboardPanel::preset() const {
  return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical}, 2};
}
std::optional<std::string> SystemDashboardPanel::data_source() const {
  // The source is named only while the panel is open; a closed dashboard reports none.
  if (!open) return std::nullopt;
  return "proc_stats";
}
std::optional<SideSlot> SystemDashboardPanel::side() const { return kSystemSlot; }
void SystemDashboardPanel::draw(desktop::Ui& ui, const PanelFrame& f) {
  // All three are dereferenced for the render call, so one missing part hides the whole panel. The
  // sensor registry and the audio system aren't required here.
  if (!self_.system_dashboard || !self_.proprioception || !self_.rendering_awareness) return;
  side_panel(ui, kSystemSlot, f, [&](desktop::Ui& ui) {
    fill_panel(ui, f.palette.surface);
    // Copied so that the callback below owns its handle and doesn't reach back into this panel.
    auto registry = self_.sensor_registry;
    render_system_dashboard_panel(ui, f.palette, f.scale,
                                  {*self_.system_dashboard, *self_.proprioception, *self_.rendering_awareness,
                                   [registry]() -> std::optional<interaction::sensor::SensorStats> {
                                     // The statistics go in as a callback, so the registry is read
                                     // only when the dashboard asks for them. A missing or
                                     // poisoned registry yields no value, and the rest of the
                                     // dashboard still draws.
                                     if (!registry) return std::nullopt;
                                     auto g = registry->read();
                                     if (g.poisoned()) return std::nullopt;
                                     return g->stats();
                                   },
                                   sound_.audio_system.get()});
  });
}

TrustPanel::TrustPanel(GraphView& view, Sound& sound, core::Runtime* runtime)
    : WindowPanel(Id::TrustDashboard, PK::TrustDashboard, true, {Id::TrustDashboard, Id::RightSidebar}),
      view_(view), sound_(sound), runtime_(runtime) {}
std::optional<PresetEntry> TrustPanel::preset() const {
  return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research, Mode::Clinical}, 4};
}
std::optional<SideSlot> TrustPanel::side() const { return kTrustSlot; }
void TrustPanel::draw(desktop::Ui& ui, const PanelFrame& f) {
  // Tallied before drawing, so a finished tally shows in this same frame. While one is still being
  // made, a frame is requested after kTallyWait to look for it again, even if nothing else causes
  // a repaint.
  if (!tally(f.now)) ui.request_repaint_after(kTallyWait);
  std::size_t sounds = 0;
  side_panel(ui, kTrustSlot, f, [&](desktop::Ui& ui) {
    fill_panel(ui, f.palette.surface);
    // Only the number of items returned is kept. Each one becomes the same tone below, and without
    // an audio system the loop ends at once.
    sounds = dashboard_.render(ui, f.palette, f.scale, f.now).size();
  });
  // Queued: the frame never waits for the audio backend.
  for (std::size_t i = 0; i < sounds && sound_.audio_system; ++i)
    sound_.audio_system->play_tone(render::ToneWaveform::Sine, 440.0f, 0.1f);
}

// The tally follows the graph the window shows: taken again when services come or go and at
// each refresh, which is when their records change. A refresh that finds the graph as it was
// (its change stamp unmoved) only moves the update's time: no walk over every service. A large
// graph is tallied off the window thread, the tally before shown meanwhile: false until then.
bool TrustPanel::tally(SteadyTime now) {
  // True means that there is nothing to wait for, so a window without a graph doesn't keep asking
  // for frames. The poisoned case below does the same and leaves tallied_ alone, so the next draw
  // tries again.
  if (!view_.graph) return true;
  auto g = view_.graph->read();
  if (g.poisoned()) return true;
  // All the stamps are read under one guard, so the graph can't change between them.
  const Tallied seen{g->structure_stamp(), view_.last_refresh, g->change_stamp()};
  // The change stamp is left out here on purpose of the rule above: records that change between
  // refreshes wait for the next one. Say structure 5, refresh A and change 9 were tallied. Change
  // 10 under refresh A returns here; refresh B with change 10 tallies again; refresh B with change
  // still 9 only moves the update's time.
  if (tallied_ && tallied_->structure == seen.structure && tallied_->refresh == seen.refresh) return true;
  if (tallied_ && tallied_->structure == seen.structure && tallied_->change == seen.change) {
    dashboard_.updated_unchanged(now);
  } else {
    // The function captures nothing and works only on the graph passed to it, which lets it run on
    // another thread without touching the panel.
    auto t = tallies_.of(*g, view_.graph, runtime_, [](const core::GraphEngine& shown) {
      return dashboards::tally_veltans(std::span<const core::Node>(shown.nodes()));
    });
    // Leaves tallied_ as it was, so the next draw fails the same comparisons and asks for the
    // tally again.
    if (!t) return false;
    dashboard_.update_from_tally(std::move(*t), now);
  }
  // Recorded only once the dashboard has been brought up to date, so an unfinished tally is never
  // taken for a done one.
  tallied_ = seen;
  return true;
}

namespace {

// Brings this process's own channels into the proprioception panel's record, creating the record
// if there is none yet. Nothing is changed when the channels or the panel are missing, or when the
// channels are poisoned.
void merge_local_channels(SelfAwareness& self) {
  if (!self.channels || !self.proprioception_panel) return;
  std::vector<core::ChannelSnapshot> afferent, efferent;
  {
    // The inner scope gives up the read guard before the panel's data is touched, so the channels
    // are held only while their snapshots are gathered. A direction other than Afferent is sorted
    // as efferent.
    auto g = self.channels->read();
    if (g.poisoned()) return;
    for (core::ChannelSnapshot& s : g->snapshots())
      (s.direction == core::ChannelDirection::Afferent ? afferent : efferent).push_back(std::move(s));
  }
  // Has to be a reference: the assignment below must land in the panel's own record.
  auto& data = self.proprioception_panel->mutable_data();
  if (!data) {
    data = interaction::proprioception::ProprioceptionData::empty("local");
    data->afferent_channels = std::move(afferent);
    data->efferent_channels = std::move(efferent);
    // Returns because the two lists have just been moved into the new record and have nothing left
    // to merge.
    return;
  }
  // An existing record is merged into and not replaced, so the rest of what it holds stays.
  merge_channel_snapshots(data->afferent_channels, afferent);
  merge_channel_snapshots(data->efferent_channels, efferent);
}

}  // namespace

ProprioceptionWindow::ProprioceptionWindow(SelfAwareness& self, Peers& peers)
    : WindowPanel(Id::Proprioception, PK::Proprioception, false, {Id::Proprioception}), self_(self), peers_(peers) {}
MenuEntry ProprioceptionWindow::menu() const { return {"🧠 Proprioception", {}, "Nerith proprioception panel", 1, 0}; }
std::optional<PresetEntry> ProprioceptionWindow::preset() const {
  return PresetEntry{{Mode::Full, Mode::Developer, Mode::Research}, 5};
}
void ProprioceptionWindow::draw(desktop::Ui& ui, const PanelFrame&) {
  if (!self_.proprioception_panel) return;
  // Merged before drawing and whether or not there is a provider, so the local channels can be
  // shown without the API.
  merge_local_channels(self_);
  ui.floating_window("Nerith API Proprioception", {100, 100}, {500, 600}, [&](desktop::Ui& ui) {
    // The fetch runs as a task; the panel shows its last record meanwhile.
    if (peers_.nerith_provider) self_.proprioception_panel->update();
    // Rendered even when no update was made; without a provider the window shows the record as it
    // stands.
    self_.proprioception_panel->render(ui);
  });
}

MetricsWindow::MetricsWindow(Peers& peers, std::shared_ptr<desktop::TaskRunner> tasks, core::Runtime* runtime)
    : WindowPanel(PanelId::custom("metrics"), PK::Metrics, false, {}), peers_(peers), dashboard_(std::move(tasks), runtime) {}
MenuEntry MetricsWindow::menu() const { return {"📊 Metrics Dashboard", {}, "Nerith metrics dashboard", 1, 1}; }
void MetricsWindow::draw(desktop::Ui& ui, const PanelFrame&) {
  ui.floating_window("Nerith API Metrics", {150, 150}, {600, 500}, [&](desktop::Ui& ui) {
    // Checked in every frame, so an open window changes from the notice to the dashboard as soon
    // as a provider is there.
    if (peers_.nerith_provider) {
      dashboard_.update(peers_.nerith_provider);
      dashboard_.render(ui);
    } else {
      w::text(ui, "Nerith API not available");
      w::text(ui, "Start Quenmar sorvenne to enable metrics data.");
    }
  });
}

GraphBuilderWindow::GraphBuilderWindow(Peers& peers)
    : WindowPanel(PanelId::custom("graph_builder"), PK::GraphBuilder, false, {}), peers_(peers) {}
MenuEntry GraphBuilderWindow::menu() const { return {"🎨 Graph Builder", {}, "Graph Builder", 1, 2}; }
void GraphBuilderWindow::draw(desktop::Ui& ui, const PanelFrame& f) {
  ui.floating_window("Graph Builder", {50, 50}, {1200, 800}, [&](desktop::Ui& ui) {
    if (peers_.nerith_provider) {
      w::heading(ui, "Nerith Graph Builder");
      w::separator(ui);
      w::text(ui, "Interactive visual graph construction for Nerith API.");
      w::separator(ui);
      w::row(ui, [&](desktop::Ui& ui) {
        w::column(ui, [&](desktop::Ui& ui) {
          w::heading(ui, "Canvas");
          w::separator(ui);
          // The canvas is a member of the window and not of the frame, so its state outlasts
          // closing and reopening.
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

ScenarioPanels::ScenarioPanels(SessionsAndCards& sessions)
    : WindowPanel(PanelId::custom("scenario_panels"), PanelKind::custom("scenario_panels"), true, {}), sessions_(sessions) {}
void ScenarioPanels::draw(desktop::Ui& ui, const PanelFrame&) {
  if (sessions_.panels) sessions_.panels->render_all(ui);
}

DetailsPanel::DetailsPanel(GraphView& view)
    : WindowPanel(PanelId::custom("veltan_details"), PK::VeltanDetails, true, {}), view_(view) {}
// The open flag starts true, and the selection decides the rest: without a selected node there is
// no slot, so the layout is asked for no room.
std::optional<SideSlot> DetailsPanel::side() const {
  if (!view_.visual_renderer || !view_.visual_renderer->selected_node) return std::nullopt;
  return kDetailsSlot;
}
void DetailsPanel::draw(desktop::Ui& ui, const PanelFrame& f) {
  // A panel before this one in the frame may have cleared the selection.
  if (!view_.visual_renderer || !view_.visual_renderer->selected_node) return;
  // A copy, because the renderer is handed on to the panel below and the selection could change
  // while the id is still in use.
  const std::string selected(view_.visual_renderer->selected_node->str());
  side_panel(ui, kDetailsSlot, f, [&](desktop::Ui& ui) {
    w::scroll_area(ui, "veltan_details_scroll", {0, 0}, [&](desktop::Ui& ui) {
      if (view_.adapter_registry)
        render_veltan_details_panel(ui, selected, f.palette, view_.graph, *view_.adapter_registry, *view_.visual_renderer);
    });
  });
}

SessionsStrip::SessionsStrip(SessionsAndCards& sessions)
    : WindowPanel(PanelId::custom("live_sessions"), PanelKind::custom("live_sessions"), true, {}), sessions_(sessions) {}
void SessionsStrip::draw(desktop::Ui& ui, const PanelFrame&) {
  if (!sessions_.visualization_state) return;
  const auto summaries = dashboards::active_session_summaries(*sessions_.visualization_state);
  // With no active session the strip isn't created at all, so it takes no height from the graph.
  if (!summaries.empty())
    ui.bottom_panel("live_sessions", 120, [&](desktop::Ui& ui) { dashboards::render_session_summaries(ui, summaries); });
}

CompositionWindow::CompositionWindow(SessionsAndCards& sessions)
    : WindowPanel(PanelId::custom("composition"), PanelKind::custom("composition"), true, {}), sessions_(sessions) {}
void CompositionWindow::draw(desktop::Ui& ui, const PanelFrame&) {
  const PanelContentStore& store = sessions_.panel_content;
  if (store.size() == 0) return;
  // The store is a hash map: draw its entries by key so that they keep their places.
  std::vector<const std::pair<const std::string, PanelContent>*> entries;
  // Starts at the clock's epoch and ends as the latest update time over all entries, which decides
  // below whether a closed window may return.
  SteadyTime newest{};
  for (const auto& e : store.iter()) {
    // Pointers avoid copying the content. They hold only for this call, during which the store
    // must not change.
    entries.push_back(&e);
    newest = std::max(newest, e.second.updated_at);
  }
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  // Closed, the window stays away until a peer sends new content.
  auto& closed_at = ui.memory().get<std::optional<SteadyTime>>(ui.id("##composition_closed_at"));
  // Closed while the newest content was from time 50, the window stays hidden for as long as the
  // newest is 50 or earlier. An update at 60 brings it back, with all entries and not just the new
  // one.
  if (closed_at && newest <= *closed_at) return;
  bool open = true;
  w::closable_window(ui, "Composition Panels", open, {200, 200}, {350, 420}, [&](desktop::Ui& ui) {
    w::scroll_area(ui, "composition_scroll", {0, 0}, [&](desktop::Ui& ui) {
      for (const auto* e : entries) render_composition_entry(ui, e->first, e->second.title, e->second.content.get());
    });
  });
  // Stores the content's time and not the time of the click, so the test above compares like with
  // like.
  if (!open) closed_at = newest;
}

// Call it once per list: a second call would register TopMenu again and make add throw. The panels
// work on the parts of own handed to them here, so own has to outlive the list.
void add_window_panels(PanelList& list, OrvaneApp::Own& own) {
  list.add(std::make_unique<TopMenuPanel>(own.graph_view, own.settings, own.menus, list));
  list.add(std::make_unique<ControlsPanel>(own.graph_view, own.settings));
  list.add(std::make_unique<AudioPanel>(own.sound, own.graph_view, own.self_awareness));
  list.add(std::make_unique<CapabilityWindow>(own.self_awareness));
  list.add(std::make_unique<SystemDashboardPanel>(own.self_awareness, own.sound));
  list.add(std::make_unique<TrustPanel>(own.graph_view, own.sound, own.runtime));
  list.add(std::make_unique<ProprioceptionWindow>(own.self_awareness, own.peers));
  list.add(std::make_unique<MetricsWindow>(own.peers, own.tasks, own.runtime));
  list.add(std::make_unique<GraphBuilderWindow>(own.peers));
  // Drawn after the switched panels, in this order: the scenario's windows, the details beside
  // the graph, the sessions strip under it, the composition window above everything.
  list.add(std::make_unique<ScenarioPanels>(own.sessions));
  list.add(std::make_unique<DetailsPanel>(own.graph_view));
  list.add(std::make_unique<SessionsStrip>(own.sessions));
  list.add(std::make_unique<CompositionWindow>(own.sessions));
}

}  // namespace orvane::ui::app
