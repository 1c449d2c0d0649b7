// One frame of the desktop window: self-observation, motor commands, channel signals, the IPC
// subscribers, then either the awakening overlay or a normal frame (keys, shortcuts, style,
// animation, scene clock, sessions, panels, refresh timer), and the frame's introspection.

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "frame_steps.hpp"
#include "orvane/desktop/look.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/ipc/interaction_event.hpp"
#include "orvane/ui/dashboards/live_sessions.hpp"
#include "orvane/scenario/tutorial_mode.hpp"
#include "orvane/selfaware/frame_step.hpp"
#include "orvane/selfaware/status_reporter.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/sensor_stream.hpp"
#include "orvane/viz/state.hpp"
#include "startup_searches.hpp"

namespace orvane::ui::app {

namespace log = core::log;
namespace sensor = interaction::sensor;
using desktop::FontSize;

namespace {

constexpr std::string_view kTarget = "orvane_ui::app::update";

const char* on_off(bool v) { return v ? "enabled" : "disabled"; }

float seconds_f32(std::chrono::steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
}

void process_sensory_feedback(SelfAwareness& self, std::uint64_t& frame_count, const OrvaneApp::Clock& clock,
                              desktop::Ui& ui) {
  ++frame_count;
  // Frame health judges the time the window was busy between frames, never its idle sleep, and
  // both the tracker and the sensory loop judge the same figure.
  const auto busy = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(ui.frame_interval()));
  if (self.proprioception) {
    if (frame_count == 1) self.proprioception->record_frame();
    else self.proprioception->record_frame(busy);
  }
  if (self.rendering_awareness) {
    auto lock = self.rendering_awareness->write();
    if (!lock.poisoned()) {
      lock.value()->motor_command(interaction::awareness::motor::RenderFrame{frame_count});
      if (frame_count > 1) lock.value()->sensory_feedback(sensor::FrameInterval{clock(), busy});
    }
  }

  const desktop::FrameInput& in = ui.input();
  const ImGuiIO& io = ImGui::GetIO();
  const auto now = clock();
  std::vector<sensor::SensorEvent> events;
  const bool clicked = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2];
  if (in.pointer) {
    const sensor::Point2 at{in.pointer->x, in.pointer->y};
    if (clicked) events.emplace_back(sensor::Click{now, at, sensor::MouseButton::Primary});
    events.emplace_back(sensor::PointerMove{now, at});
  }
  const std::size_t pointer_events = events.size();
  // One keyboard event per key event, press or release.
  for (std::size_t i = 0; i < in.pressed.size() + in.released.size(); ++i)
    events.emplace_back(sensor::KeyPress{now, sensor::Key(sensor::Key::Code::Other), {}});
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (self.rendering_awareness) {
      auto lock = self.rendering_awareness->write();
      if (!lock.poisoned()) lock.value()->sensory_feedback(events[i]);
    }
    if (self.proprioception)
      self.proprioception->input_received(i < pointer_events ? selfaware::input::Kind::Pointer
                                                             : selfaware::input::Kind::Keyboard);
  }

  if (now - self.last_sensory_update <= std::chrono::seconds(5)) return;
  self.last_sensory_update = now;
  float since = 999.0f;
  if (self.rendering_awareness) {
    auto lock = self.rendering_awareness->read();
    if (!lock.poisoned()) since = seconds_f32(lock.value()->time_since_last_interaction());
  }
  auto& probes = self.display_probes;
  if (!probes) {
    probes = selfaware::DisplayProbes::system();
    probes->topology = selfaware::detect_display_topology(probes->root);
  }
  const auto v = selfaware::continuous_verification("Orvane", since, *probes, false);
  log::debug(kTarget, "🔍 Display verification: {} (visible: {}, wm_responsive: {})", v.status_message, v.visible,
             v.wm_responsive);
  // Repeated every 5 s the same verdict would flood the log: warn when it changes.
  const bool hidden = v.display_server_available && !v.visible;
  if (hidden && !self.display_hidden)
    log::warn(kTarget, "⚠️  Display substrate verification: Window may not be visible! Status: {}", v.status_message);
  self.display_hidden = hidden;
  if (self.proprioception) {
    const auto s = self.proprioception->assess();
    log::debug(kTarget, "🧠 Proprioception: Health={:.0f}% Confidence={:.0f}% Motor={} Sensory={} Loop={}",
               s.health * 100.0f, s.confidence * 100.0f, s.motor_functional, s.sensory_functional, s.loop_complete);
  }
}

void drain_motor_commands(Peers& peers, const MotorTargets& to) {
  if (!peers.motor_rx) return;
  // A flood must not keep the frame draining: the rest waits for the next frame.
  for (std::size_t n = 0; n < kMotorCommandsPerFrame; ++n) {
    auto r = peers.motor_rx->try_recv();
    if (!r) break;
    apply_motor(to, std::move(*r));
  }
}

void signal_channels(SelfAwareness& self, desktop::Ui& ui) {
  if (!self.channels) return;
  auto lock = self.channels->write();
  if (lock.poisoned()) return;
  auto& reg = *lock.value();
  const desktop::FrameInput& in = ui.input();
  const ImGuiIO& io = ImGui::GetIO();
  const bool any_input = !in.events.empty() || in.scroll.x != 0 || in.scroll.y != 0 || io.MouseDelta.x != 0 ||
                         io.MouseDelta.y != 0 ||
                         std::any_of(std::begin(io.MouseClicked), std::end(io.MouseClicked), [](bool b) { return b; }) ||
                         std::any_of(std::begin(io.MouseReleased), std::end(io.MouseReleased), [](bool b) { return b; });
  const bool pointer = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2] || io.MouseDown[0] ||
                       io.MouseDown[1] || io.MouseDown[2];
  const auto signal = [&](std::string_view name) {
    if (core::Channel* c = reg.get(name)) {
      c->record_signal_in();
      ++c->signals_out;
    }
  };
  if (any_input) signal("keyboard-afferent");
  if (pointer) signal("pointer-afferent");
  signal("visual-efferent");
}

void forward_sensor_stream(const Peers& peers, desktop::Ui& ui) {
  if (!peers.sensor_stream) return;
  // Keys and text typed into a text field are the user's, not the subscribers'.
  auto events = selfaware::collect_sensor_events(ui);
  if (events.empty()) return;
  auto lock = peers.sensor_stream->write();
  if (!lock.poisoned()) lock.value()->broadcast(events);
}

void broadcast_selection(SessionsAndCards& sessions, const GraphView& view, Peers& peers) {
  if (!sessions.interaction_subscribers) return;
  std::optional<std::string> current;
  if (view.visual_renderer && view.visual_renderer->selected_node)
    current = view.visual_renderer->selected_node->as_string();
  if (current == sessions.last_selection) return;
  ipc::InteractionEventNotification event;
  event.event_type = current ? "select" : "deselect";
  if (current) event.targets.push_back(*current);
  event.timestamp = core::UtcDateTime::now().to_rfc3339();
  {
    auto lock = sessions.interaction_subscribers->write();
    if (!lock.poisoned()) {
      auto dispatches = lock.value()->broadcast(event);
      if (peers.callback_tx) {
        for (auto& d : dispatches) {
          auto sent = peers.callback_tx->send(std::move(d));
          if (!sent.ok()) log::warn(kTarget, "callback push failed (channel closed): {}", "channel closed");
        }
      }
    }
  }
  sessions.last_selection = std::move(current);
}

bool awakening_phase(paint::AwakeningOverlay& awakening, GraphView& view, const OrvaneApp::Clock& clock, desktop::Ui& ui) {
  if (!awakening.active) return false;
  if (auto err = awakening.update(ui.dt(), clock()))
    log::error(kTarget, "Awakening overlay update error: {}", err->display());
  awakening.render(ui);
  if (awakening.take_transition_to_tutorial()) {
    log::info(kTarget, "Transitioning to tutorial mode");
    const auto tutorial = scenario::TutorialMode::from_env();
    if (tutorial.enabled) tutorial.load_into_graph(view.graph, view.current_layout);
  }
  ui.request_repaint();
  return true;
}

void view_keys(SessionsAndCards& sessions, PanelList& panels, desktop::Ui& ui) {
  // Letters typed into a text field are text, not commands: `view_actions` gives none then.
  for (const ViewAction& v : KeyboardShortcuts::view_actions(ui.input(), ui.text_field_active())) {
    if (v.kind == ViewAction::Kind::TogglePanel) {
      const bool open = !panels.is_open(v.panel);
      panels.set_open(v.panel, open);
      log::info(kTarget, "{} {}", v.log_name, on_off(open));
    } else if (sessions.central_view.is_graph()) {
      sessions.central_view = CentralView::scene_viewer();
      log::info(kTarget, "Central view → SceneViewer");
    } else {
      sessions.central_view = CentralView::graph();
      log::info(kTarget, "Central view → Graph");
    }
  }
}

void apply_shortcut(Settings& user, ToolsAndMenus& menus, PanelList& panels, GraphView& view,
                    const OrvaneApp::Clock& clock, desktop::Ui& ui) {
  // While a text field has the keyboard only help and Escape act, so typing never toggles panels.
  const ShortcutAction action = user.keyboard_shortcuts.handle_input(ui.input(), ui.text_field_active());
  using K = ShortcutAction::Kind;
  auto& settings = user.accessibility.settings;
  switch (action.kind) {
    case K::None: break;
    // A menu left open would cover the help.
    case K::ToggleHelp: menus.close_menus = user.keyboard_shortcuts.show_help; break;
    case K::FocusTools: menus.open_tools_menu = true; break;
    case K::CloseOverlays:
      user.accessibility.visible = false;
      user.keyboard_shortcuts.show_help = false;
      menus.close_menus = true;
      break;
    case K::ToggleAccessibility: user.accessibility.visible = !user.accessibility.visible; break;
    case K::ToggleDashboard:
      panels.set_open(PanelKind::Kind::Dashboard, !panels.is_open(PanelKind::Kind::Dashboard));
      break;
    case K::RefreshData: view.refresh(clock()); break;
    case K::SelectColorScheme: {
      const auto& all = desktop::all_color_schemes();
      if (action.scheme < all.size()) settings.color_scheme = all[action.scheme];
      break;
    }
    case K::IncreaseFontSize:
      settings.font_size = static_cast<FontSize>(larger_font_step(static_cast<std::uint8_t>(settings.font_size)));
      break;
    case K::DecreaseFontSize:
      settings.font_size = static_cast<FontSize>(smaller_font_step(static_cast<std::uint8_t>(settings.font_size)));
      break;
  }
}

void install_style(const desktop::ColorPalette& palette, desktop::ColorScheme scheme) {
  ImGuiStyle& style = ImGui::GetStyle();
  // The Light scheme gets light visuals, so its palette is not drawn over dark widgets.
  if (scheme == desktop::ColorScheme::Light) ImGui::StyleColorsLight(&style);
  else ImGui::StyleColorsDark(&style);
  const auto col = [](desktop::Color32 c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); };
  style.Colors[ImGuiCol_Text] = col(palette.text);
  style.Colors[ImGuiCol_WindowBg] = col(palette.background);
  style.Colors[ImGuiCol_ChildBg] = col(palette.surface);
  style.Colors[ImGuiCol_PopupBg] = col(palette.surface);
  style.Colors[ImGuiCol_MenuBarBg] = col(palette.surface);
}

void scene_clock(GraphView& view, const Settings& settings, desktop::Ui& ui) {
  if (!settings.continuous_mode || !view.tick_clock) return;
  view.tick_clock->begin_frame_with_dt(ui.dt());
  const auto outcome =
      render::tick_frame(*view.tick_clock, view.physics_world.get(), view.animation_player.get(), &view.scene_graph);
  if (outcome.physics_stepped || outcome.animations_stepped) ui.request_repaint();
}

void session_arrival(SessionsAndCards& sessions, const OrvaneApp::Clock& clock, desktop::Ui& ui) {
  if (!sessions.visualization_state) return;
  const std::uint64_t latest = dashboards::latest_change(*sessions.visualization_state);
  const bool written = latest > sessions.last_change_seen;
  if (!written && !dashboards::has_updates_since(*sessions.visualization_state, sessions.last_session_check)) return;
  sessions.last_change_seen = latest;
  sessions.last_session_check = clock();
  if (sessions.central_view.is_graph()) {
    sessions.central_view = CentralView::scene_viewer();
    log::info(kTarget, "Auto-switching to SceneViewer (IPC session arrived)");
  }
  ui.request_repaint();
}

// What the graph view draws of the shared graph: its structure, each node's place and the parts
// of its record that the node painter reads. Other fields of a record may change without it.
std::uint64_t drawn_graph_hash(const core::GraphEngine& g) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  const auto text = [&mix](std::string_view t) { mix(std::hash<std::string_view>{}(t)); };
  mix(g.structure_stamp());
  for (const core::Node& n : g.nodes()) {
    mix(std::bit_cast<std::uint32_t>(n.position.x));
    mix(std::bit_cast<std::uint32_t>(n.position.y));
    mix(static_cast<std::uint64_t>(n.info.health));
    text(n.info.name);
    const auto trust = n.info.trust_level();
    mix(trust ? *trust : 0x100u);
    const auto family = n.info.family_id();
    if (family) text(*family);
    else mix(0);
    mix(n.info.capabilities.size());
    for (const std::string& c : n.info.capabilities) text(c);
  }
  return h;
}

// Looks at the shared graph and says whether what the view draws changed since the last look.
// Stamps never repeat across graphs, so an unchanged stamp is an unchanged graph and the walk
// over every node is skipped. A large graph is hashed off the window thread: none until then.
std::optional<bool> drawn_graph_changed(GraphView& view, core::Runtime* runtime) {
  std::optional<std::uint64_t> stamp;
  std::uint64_t drawn = 0;
  view.drawn_pending = false;
  if (view.graph) {
    auto lock = view.graph->read();
    if (!lock.poisoned()) {
      const core::GraphEngine& g = *lock.value();
      stamp = g.change_stamp();
      if (stamp == view.looked_stamp && view.looked_graph) return false;
      const auto hash = view.drawn_digest.of(g, view.graph, runtime, drawn_graph_hash);
      if (!hash) {
        view.drawn_pending = true;
        return std::nullopt;
      }
      drawn = *hash;
    }
  }
  view.looked_stamp = stamp;
  const bool changed = view.looked_graph && drawn != *view.looked_graph;
  view.looked_graph = drawn;
  return changed;
}

// The timer's refresh keeps to its steps, a late one taking none of its lateness into the next,
// so that it keeps its place beside the system dashboard's readings and its frame is theirs. One
// a whole step late or half a step early restarts the steps.
void timed_refresh(GraphView& view, const Settings& settings, const OrvaneApp::Clock& clock) {
  const auto interval = std::chrono::duration_cast<SteadyTime::duration>(
      std::chrono::duration<double>(std::max(0.0f, settings.refresh_interval)));
  const SteadyTime now = clock(), due = view.last_refresh + interval;
  view.refresh(now - due < interval && due - now <= interval / 2 ? due : now);
}

// How soon a look waiting for a large graph's hash comes again.
constexpr double kDigestLook = 0.1;

/// What the refresh timer reads and writes; it lives as long as the application's parts.
struct RefreshParts {
  GraphView& view;
  const Settings& settings;
  const PanelList& panels;
  core::Runtime* runtime;
  const OrvaneApp::Clock& clock;
};

desktop::LookResult graph_refresh_look(const RefreshParts& p) {
  if (!p.settings.auto_refresh) return {};
  // A look that came again for the hash has refreshed already.
  const bool refreshed = !p.view.drawn_pending;
  if (refreshed) timed_refresh(p.view, p.settings, p.clock);
  // The data service keeps the graph; the refresh paints what it brought, and its time where a
  // panel shows it ("Last refresh", the trust dashboard's age), whatever else is open.
  const std::optional<bool> changed = drawn_graph_changed(p.view, p.runtime);
  if (refreshed && (p.panels.is_open(PanelKind::Kind::Controls) || p.panels.is_open(PanelKind::Kind::TrustDashboard)))
    return {true, std::nullopt};
  if (!changed) return {false, kDigestLook};
  if (*changed) return {true, std::nullopt};
  return {false, std::max(0.0, static_cast<double>(p.settings.refresh_interval))};
}

void refresh_timer(const RefreshParts& p, desktop::Ui& ui) {
  if (!p.settings.auto_refresh) return;
  const auto interval = std::chrono::duration<double>(std::max(0.0f, p.settings.refresh_interval));
  const auto elapsed = std::chrono::duration<double>(p.clock() - p.view.last_refresh);
  if (elapsed >= interval) timed_refresh(p.view, p.settings, p.clock);
  // The refresh only restarts a timer: when it is next due it looks for a changed graph between
  // frames, and only a change brings a frame.
  if (!p.view.looked_graph) drawn_graph_changed(p.view, p.runtime);
  double left = (interval - std::chrono::duration<double>(p.clock() - p.view.last_refresh)).count();
  if (p.view.drawn_pending) left = std::min(left, kDigestLook);
  desktop::look_after(ui, std::max(0.0, left), [p] { return graph_refresh_look(p); });
}

void normal_frame(OrvaneApp& app, OrvaneApp::Own& own, desktop::Ui& ui) {
  view_keys(own.sessions, app.window_panels(), ui);
  apply_shortcut(own.settings, own.menus, app.window_panels(), own.graph_view, own.clock, ui);
  const auto& settings = own.settings.accessibility.settings;
  if (own.self_awareness.system_dashboard) {
    own.self_awareness.system_dashboard->audio_enabled = settings.audio_enabled;
    own.self_awareness.system_dashboard->set_audio_volume(settings.audio_volume);
  }
  if (own.settings.animation_enabled && own.graph_view.animation_engine) {
    auto lock = own.graph_view.animation_engine->write();
    if (!lock.poisoned()) lock.value()->update();
  }
  scene_clock(own.graph_view, own.settings, ui);
  session_arrival(own.sessions, own.clock, ui);
  const desktop::ColorPalette palette = desktop::ColorPalette::from_scheme(settings.color_scheme);
  install_style(palette, settings.color_scheme);
  app.render_all_panels(ui);
  own.menus.open_tools_menu = false;  // a hidden top bar does not keep the request for later
  own.menus.close_menus = false;
  render_notifications(ui, own.notifications, own.clock());
  own.settings.accessibility.show(ui);
  own.settings.keyboard_shortcuts.render_help(ui, palette);
  refresh_timer({own.graph_view, own.settings, app.window_panels(), own.runtime, own.clock}, ui);
}

}  // namespace

void run_frame(OrvaneApp& app, OrvaneApp::Own& own, desktop::Ui& ui) {
  app.check_window_thread("run_update");
  // Targets of the last frame are gone: this frame's painting registers what it shows.
  if (own.sessions.interaction_bridge) own.sessions.interaction_bridge->clear_targets();
  poll_startup_searches(app);
  process_sensory_feedback(own.self_awareness, own.frame_count, own.clock, ui);
  drain_motor_commands(own.peers, motor_targets(app.window_panels(), own));
  run_ai_step(own.peers, own.sessions, own.graph_view, ui);
  signal_channels(own.self_awareness, ui);
  forward_sensor_stream(own.peers, ui);
  broadcast_selection(own.sessions, own.graph_view, own.peers);
  if (!awakening_phase(own.awakening, own.graph_view, own.clock, ui)) normal_frame(app, own, ui);
  if (app.startup_pending()) {
    // The progress is painted twice a second: each frame of a large window costs the software
    // renderer more than the reading it shows, and starves it on a busy machine. The end of a
    // search is looked for every 0.1 s between frames, and brings its frame at once.
    ui.request_repaint_after(0.5);
    desktop::look_after(ui, 0.1, [&app] { return desktop::LookResult{startup_search_ended(app), 0.1}; });
  }
  app.feed_introspection();
  // A status the rate limit held back is written between frames when its second has passed.
  if (auto reporter = own.self_awareness.status_reporter)
    if (auto left = reporter->flush_held_back())
      desktop::look_after(ui, *left, [reporter] {
        const auto again = reporter->flush_held_back();
        return desktop::LookResult{false, again};
      });
}

}  // namespace orvane::ui::app
