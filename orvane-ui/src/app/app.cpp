// The application record's entries, the IPC setters and the frame introspection.

#include "frame_steps.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/ui/app/ai_adapter.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/ipc/interaction_event.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/sensor_stream.hpp"
#include "orvane/viz/state.hpp"
#include "startup_searches.hpp"

namespace orvane::ui::app {

namespace log = core::log;
namespace frame = interaction::frame;
using PK = frame::PanelKind::Kind;

// now() reads the clock inside own_, so own_ has to exist before the body runs. One shared reading
// makes the graph refresh, the sensory update and the session check all count from the same
// moment.
OrvaneApp::OrvaneApp() : own_(std::make_unique<Own>()) {
  const SteadyTime t = now();
  own_->graph_view.last_refresh = own_->self_awareness.last_sensory_update = own_->sessions.last_session_check = t;
}

OrvaneApp::~OrvaneApp() {
  // The searches may still run on the runtime; their results are dropped with it, and a scenario
  // still being prepared stops at its next service.
  if (own_->peers.startup && own_->peers.startup->scenario_progress) own_->peers.startup->scenario_progress->cancel = true;
  // The cancel flag is reached through `startup`, so it has to be set before this lets go of it.
  // The task shutdown follows while the rest of own_ still exists.
  own_->peers.startup.reset();
  if (own_->tasks) own_->tasks->shutdown();
}

// `options` is a copy, so clearing the runtime leaves the caller's options as they were.
std::unique_ptr<OrvaneApp> OrvaneApp::new_headless(AppOptions options) {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  // A runtime of its own: the harness has no process runtime to lend.
  options.runtime = nullptr;
  return create_app(std::nullopt, interaction::adaptive::RenderingCapabilities::detect(), std::move(graph), options);
}

// The app works on the very graph passed in, whereas the headless and standalone forms each make
// one that nobody else holds yet.
std::unique_ptr<OrvaneApp> OrvaneApp::new_with_shared_graph(std::optional<std::filesystem::path> scenario_path,
                                                            interaction::adaptive::RenderingCapabilities capabilities,
                                                            SharedGraph graph, AppOptions options) {
  return create_app(std::move(scenario_path), capabilities, std::move(graph), options);
}

std::unique_ptr<OrvaneApp> OrvaneApp::new_standalone(std::optional<std::filesystem::path> scenario_path,
                                                     interaction::adaptive::RenderingCapabilities capabilities,
                                                     AppOptions options) {
  log::info("orvane_ui::app", "⚠️  Creating standalone graph (not shared with DataService)");
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  return create_app(std::move(scenario_path), capabilities, std::move(graph), options);
}

namespace {

// The names come in the order of the table, not the order in which they were switched on:
// reduced_motion and keyboard_only give {"keyboard_only", "reduced_motion"}. With nothing on, the
// list is empty.
std::vector<std::string> accessibility_features(const desktop::AccessibilitySettings& s) {
  std::vector<std::string> on;
  const std::pair<bool, const char*> flags[] = {{s.text_to_speech, "text_to_speech"}, {s.keyboard_only, "keyboard_only"},
                                                {s.screen_reader, "screen_reader"},   {s.high_contrast, "high_contrast"},
                                                {s.reduced_motion, "reduced_motion"}};
  for (const auto& [set, name] : flags)
    if (set) on.emplace_back(name);
  return on;
}

// The status file follows the window: what it shows, how fast it draws, what it has heard.
void report_status(OrvaneApp& app, bool window_open) {
  // Without a reporter nothing is gathered, so a frame pays nothing for the status.
  if (!app.own().self_awareness.status_reporter) return;
  selfaware::StatusFeed::Frame f;
  f.now = app.now();
  f.frame_count = app.own().frame_count;
  f.window_open = window_open;
  // The awakening takes precedence: while it is active it is the reported view, whatever the
  // central view is set to.
  f.active_view = app.own().awakening.active ? "awakening" : app.own().sessions.central_view.is_graph() ? "graph" : "scene_viewer";
  // Keys act in every frame but the awakening's.
  f.keyboard_shortcuts_enabled = !app.own().awakening.active;
  f.accessibility_features = accessibility_features(app.own().settings.accessibility.settings);
  if (auto s = app.own().self_awareness.capabilities.get_status(interaction::capabilities::Modality::Visual2D)) f.visual_reason = s->reason;
  app.own().self_awareness.status_feed.frame(*app.own().self_awareness.status_reporter, std::move(f));
  if (app.own().sound.audio_system) app.own().self_awareness.status_feed.audio(*app.own().self_awareness.status_reporter, *app.own().sound.audio_system);
}

}  // namespace

void run_update(OrvaneApp& app, desktop::Ui& ui) { run_frame(app, app.own(), ui); }

// The targets are collected afresh for each command, from the panels and state as they are at that
// moment. Must be called on the window's thread.
void apply_motor_command(OrvaneApp& app, MotorCommand command) {
  app.check_window_thread("apply_motor_command");
  apply_motor(motor_targets(app.window_panels(), app.own()), std::move(command));
}

void register_window_panels(PanelList& list, OrvaneApp& app) { add_window_panels(list, app.own()); }

void OrvaneApp::render_all_panels(desktop::Ui& ui) {
  check_window_thread("render_all_panels");
  render_main_window(window_panels_, own_->settings, own_->menus, own_->sessions, own_->graph_view, own_->peers, now(), ui);
}

// The report follows the frame, so the frame count and view it carries are the ones the frame left
// behind. The headless form differs only in reporting the window as not open.
void OrvaneApp::update(desktop::Ui& ui) {
  run_update(*this, ui);
  report_status(*this, true);
}
void OrvaneApp::update_headless(desktop::Ui& ui) {
  run_update(*this, ui);
  report_status(*this, false);
}

// Hands out a copy. A copy taken before replace_motor_channel still sends to the earlier channel,
// so holders have to ask again after a replacement.
MotorSender OrvaneApp::motor_sender() const { return *own_->peers.motor_tx; }

// `tx` and `rx` must be the two ends of one channel. Both old ends are gone before either new one
// is stored, so a sender is never paired with the other channel's receiver.
void OrvaneApp::replace_motor_channel(MotorSender tx, MotorReceiver rx) {
  own_->peers.motor_tx.reset();
  own_->peers.motor_rx.reset();
  own_->peers.motor_tx.emplace(std::move(tx));
  own_->peers.motor_rx.emplace(std::move(rx));
}

void OrvaneApp::set_callback_tx(CallbackSender tx) {
  own_->peers.callback_tx.reset();
  own_->peers.callback_tx.emplace(std::move(tx));
}
void OrvaneApp::set_sensor_stream(SharedSensorStream stream) { own_->peers.sensor_stream = std::move(stream); }
void OrvaneApp::set_visualization_state(SharedVisualizationState state) { own_->sessions.visualization_state = std::move(state); }
// Keeps the rule that the agent adapter exists exactly while there is a registry to poll. Swapping
// one registry for another keeps the adapter and its waiting commands; passing null destroys both.
void OrvaneApp::set_interaction_subscribers(SharedInteractionSubscribers subscribers) {
  own_->sessions.interaction_subscribers = std::move(subscribers);
  if (own_->sessions.interaction_subscribers && !own_->peers.ai_adapter) own_->peers.ai_adapter = std::make_unique<AiAdapter>(AiAdapter::new_deferred());
  if (!own_->sessions.interaction_subscribers) own_->peers.ai_adapter.reset();
}

void OrvaneApp::refresh_graph_data() { own_->graph_view.refresh(now()); }

// Counts the entries of the shared state. Zero can mean no state, an empty state or a poisoned
// lock; only the last of these leaves a warning in the log.
std::size_t OrvaneApp::active_session_count() const {
  if (!own_->sessions.visualization_state) return 0;
  auto lock = own_->sessions.visualization_state->read();
  if (lock.poisoned()) {
    log::warn("orvane_ui::app", "viz state lock poisoned: {}", core::PoisonError().what());
    return 0;
  }
  return lock.value()->entries().size();
}

const SharedGraph& OrvaneApp::graph() const { return own_->graph_view.graph; }
// The graph view must already have its renderer, since a reference cannot stand for "none". The
// same holds for the other accessors here that dereference a pointer.
paint::Visual2DRenderer& OrvaneApp::topology_renderer() { return *own_->graph_view.visual_renderer; }
const paint::Visual2DRenderer& OrvaneApp::topology_renderer() const { return *own_->graph_view.visual_renderer; }
dashboards::AccessibilityPanel& OrvaneApp::accessibility() { return own_->settings.accessibility; }
const dashboards::AccessibilityPanel& OrvaneApp::accessibility() const { return own_->settings.accessibility; }
NotificationQueue& OrvaneApp::notifications() { return own_->notifications; }
PanelContentStore& OrvaneApp::panel_content() { return own_->sessions.panel_content; }
paint::AwakeningOverlay& OrvaneApp::awakening() { return own_->awakening; }
const CentralView& OrvaneApp::central_view() const { return own_->sessions.central_view; }
core::LayoutAlgorithm OrvaneApp::current_layout() const { return own_->graph_view.current_layout; }
std::uint64_t OrvaneApp::frame_count() const { return own_->frame_count; }
float OrvaneApp::refresh_interval() const { return own_->settings.refresh_interval; }
bool OrvaneApp::auto_refresh() const { return own_->settings.auto_refresh; }
void OrvaneApp::set_auto_refresh(bool on) { own_->settings.auto_refresh = on; }
bool OrvaneApp::tools_menu_requested() const { return own_->menus.open_tools_menu; }
selfaware::ProprioceptionSystem& OrvaneApp::proprioception() { return *own_->self_awareness.proprioception; }
const selfaware::ProprioceptionPanel& OrvaneApp::proprioception_panel() const { return *own_->self_awareness.proprioception_panel; }
tools::SystemDashboard& OrvaneApp::system_dashboard() { return *own_->self_awareness.system_dashboard; }
viewer::PlendraInteractionBridge& OrvaneApp::interaction_bridge() { return *own_->sessions.interaction_bridge; }
const selfaware::SharedSensorRegistry& OrvaneApp::sensor_registry() const { return own_->self_awareness.sensor_registry; }
const interaction::awareness::SharedAwareness& OrvaneApp::rendering_awareness() const {
  return own_->self_awareness.rendering_awareness;
}
void OrvaneApp::set_rendering_awareness(interaction::awareness::SharedAwareness awareness) {
  own_->self_awareness.rendering_awareness = std::move(awareness);
}
void OrvaneApp::set_nerith_provider(std::shared_ptr<discovery::NerithApiProvider> provider) {
  own_->peers.nerith_provider = std::move(provider);
}
// Null while no subscriber registry is set. The app keeps ownership, and the pointer dies when
// set_interaction_subscribers is given null.
AiAdapter* OrvaneApp::ai_adapter() { return own_->peers.ai_adapter.get(); }
SteadyTime OrvaneApp::now() const { return own_->clock(); }
void OrvaneApp::set_clock(Clock clock) {
  own_->clock = std::move(clock);
  // A time from the old clock cannot be compared with one from the new, so the sensory update
  // starts counting again from the new clock's present.
  own_->self_awareness.last_sensory_update = now();
}

namespace {
// One entry per node and per edge, in the graph's order, as the graph is when this runs.
std::vector<frame::BoundDataObject> bound_graph_data(const SharedGraph& graph) {
  std::vector<frame::BoundDataObject> out;
  // Held until the return, because `g` refers into the guarded graph. A poisoned graph gives an
  // empty list.
  auto lock = graph->read();
  if (lock.poisoned()) return out;
  const auto& g = *lock.value();
  out.reserve(g.nodes().size() + g.edges().size());
  for (const auto& n : g.nodes())
    out.push_back({PanelId::custom("graph_canvas"), n.info.id.as_string(), frame::BindingType::GraphNode});
  // An edge is named by its ends, as in "a->b", so two edges running the same way between the same
  // nodes share one id. Edges follow all the nodes: 3 nodes and 2 edges give 5 entries, with the
  // edges last.
  for (const auto& e : g.edges())
    out.push_back({PanelId::custom("graph_canvas"), e.from.as_string() + "->" + e.to.as_string(), frame::BindingType::GraphEdge});
  return out;
}
}  // namespace

// Walks the whole graph on the caller's thread, unlike feed_introspection, which leaves that to
// the reader.
frame::FrameIntrospection OrvaneApp::introspect() const { return introspect_frame(true); }

frame::FrameIntrospection OrvaneApp::introspect_frame(bool with_graph) const {
  frame::FrameIntrospection out = frame::FrameIntrospection::empty(own_->frame_count, now());
  // Appends a snapshot without touching its data source; the window panel loop fills that in
  // through `out.panels.back()`, which is the snapshot just added.
  const auto snap = [&](PanelId id, frame::PanelKind kind, bool visible) {
    frame::PanelSnapshot s;
    s.id = std::move(id);
    s.kind = std::move(kind);
    s.visible = visible;
    out.panels.push_back(std::move(s));
  };
  for (const auto& p : window_panels_) {
    if (!p->introspected()) continue;
    snap(p->id(), p->kind(), p->open);
    out.panels.back().data_source = p->data_source();
  }
  // The canvas is always listed as visible and accessibility is always listed with its flag, while
  // the awakening and the keyboard help appear only when they are showing. A reader must take
  // their absence as "not shown".
  snap(PanelId::custom("graph_canvas"), PK::GraphCanvas, true);
  snap(PanelId::custom("accessibility"), PK::Accessibility, own_->settings.accessibility.visible);
  if (own_->awakening.active) snap(PanelId::custom("awakening"), PK::Awakening, true);
  if (own().settings.keyboard_shortcuts.show_help) snap(PanelId::custom("keyboard_help"), frame::PanelKind::custom("keyboard_help"), true);

  // Without `with_graph` the bound data stays as the empty introspection made it, and
  // feed_introspection then decides what becomes of it.
  if (own_->graph_view.graph && with_graph) out.bound_data = frame::SharedList<frame::BoundDataObject>(bound_graph_data(own_->graph_view.graph));

  out.possible_interactions.push_back({PanelId::custom("graph_canvas"), frame::InteractionKind::Navigate, std::nullopt});
  if (own_->graph_view.visual_renderer && own_->graph_view.visual_renderer->selected_node)
    out.possible_interactions.push_back(
        {PanelId::custom("graph_canvas"), frame::InteractionKind::Inspect, own_->graph_view.visual_renderer->selected_node->as_string()});
  // Asks every window panel, including those the snapshot loop left out, so an interaction may
  // name a panel that has no snapshot.
  for (const auto& p : window_panels_)
    if (auto kind = p->offered_interaction()) out.possible_interactions.push_back({p->id(), *kind, std::nullopt});
  return out;
}

void OrvaneApp::feed_introspection() {
  if (!own_->self_awareness.rendering_awareness) return;
  // A graph of 10^6 services lists as many entries: made once per structure, not once per frame,
  // and only when a reader asks for them, on the reader's thread (never the window's).
  std::optional<std::uint64_t> stamp;
  // Reads only the stamp and releases the graph before the awareness lock is requested below, so a
  // wait for that one does not hold up writers of the graph.
  if (own_->graph_view.graph) {
    auto lock = own_->graph_view.graph->read();
    if (!lock.poisoned()) stamp = lock.value()->structure_stamp();
  }
  // The first test keeps two empty stamps from counting as the same graph. With stamps 7, 7, 8 on
  // successive frames, the first and third offer a new list and the second keeps the one already
  // recorded.
  const bool same_graph = stamp && stamp == introspected_graph_;
  auto introspection = introspect_frame(false);
  if (own_->graph_view.graph && !same_graph)
    introspection.bound_data = frame::SharedList<frame::BoundDataObject>::made_when_read(
        [graph = own_->graph_view.graph] { return bound_graph_data(graph); });
  auto lock = own_->self_awareness.rendering_awareness->write();
  // Returns before the stamp is remembered, so a list that was not recorded is offered again next
  // frame.
  if (lock.poisoned()) return;
  if (same_graph) {
    // This introspection was built without bound data, so the plain call would replace the
    // recorded list with an empty one.
    lock.value()->record_frame_content_keeping_bound_data(std::move(introspection));
  } else {
    lock.value()->record_frame_content(std::move(introspection));
  }
  // An empty stamp is stored too, so the first readable graph after a missing or poisoned one gets
  // a new list.
  introspected_graph_ = stamp;
}

}  // namespace orvane::ui::app
