#pragma once
// The application's own state in named parts, so that a panel is handed the parts it reads when
// it is made and stands without the rest of the application. Each part's declaration order is
// its destruction order in reverse.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/model/signal_channel.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/interaction/capability_detector.hpp"
#include "orvane/interaction/rendering_capabilities.hpp"
#include "orvane/paint/animation.hpp"
#include "orvane/paint/sonification.hpp"
#include "orvane/paint/topology.hpp"
#include "orvane/render/game_loop.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/ui/app/graph_digest.hpp"
#include "orvane/ui/app/orvane_app.hpp"
#include "orvane/ui/app/panel_audio.hpp"
#include "orvane/ui/app/shortcuts.hpp"
#include "orvane/ui/dashboards/accessibility_panel.hpp"
#include "orvane/ui/dashboards/property_adapters.hpp"
#include "orvane/ui/panels/registry.hpp"
#include "orvane/selfaware/display_verification.hpp"
#include "orvane/ui/panels/self_awareness_panel.hpp"
#include "orvane/selfaware/status_feed.hpp"
#include "orvane/selfaware/status_reporter.hpp"
#include "orvane/selfaware/tracker.hpp"
#include "orvane/ui/tools/system_dashboard.hpp"
#include "orvane/ui/tools/tool_manager.hpp"
#include "orvane/ui/viewer/interaction_bridge.hpp"
#include "selection_view.hpp"

namespace orvane::ui::app {

/// The topology graph, the view that draws it, and the scene the fixed-step clock moves.
struct GraphView {
  SharedGraph graph;
  std::unique_ptr<paint::Visual2DRenderer> visual_renderer;
  paint::SharedAnimation animation_engine;
  /// What the details panel asks for a service's properties.
  std::shared_ptr<dashboards::AdapterRegistry> adapter_registry;
  core::LayoutAlgorithm current_layout = core::LayoutAlgorithm::ForceDirected;
  SteadyTime last_refresh;
  /// Keeps the selected node seen whole beside the panels that cover the graph.
  SelectionInView selection_in_view;

  /// What the graph view drew of the graph when the refresh timer last looked (none before).
  std::optional<std::uint64_t> looked_graph;
  /// The graph's `change_stamp()` at that look.
  std::optional<std::uint64_t> looked_stamp;
  /// What the view draws of a large graph, hashed off the window thread; a look waiting for it
  /// comes again soon.
  GraphDigest<std::uint64_t> drawn_digest;
  bool drawn_pending = false;

  scene::SceneGraph scene_graph;
  std::unique_ptr<render::TickClock> tick_clock;
  std::unique_ptr<render::PhysicsWorld> physics_world;
  std::unique_ptr<render::AnimationPlayer> animation_player;

  /// Restarts the refresh timer; the data service refreshes the shared graph by itself.
  void refresh(SteadyTime now) {
    core::log::debug("orvane_ui::app", "✅ Graph refresh requested - DataService handles this automatically");
    last_refresh = now;
  }
};

/// The peers the window reaches and the searches and channels it polls for them.
struct Peers {
  /// The coordination service, once the start-up search found it.
  std::shared_ptr<discovery::NerithApiProvider> nerith_provider;
  // Start-up work that finishes after the first frame: the two searches run as tasks.
  std::unique_ptr<OrvaneApp::StartupSearches> startup;
  std::optional<MotorSender> motor_tx;
  std::optional<MotorReceiver> motor_rx;
  // IPC attachment points; empty until a server in the same process sets them.
  std::optional<CallbackSender> callback_tx;
  SharedSensorStream sensor_stream;
  std::unique_ptr<AiAdapter> ai_adapter;  // with the interaction subscribers only
};

/// The sonification, the audio backend and the exports of the audio panel.
struct Sound {
  std::unique_ptr<paint::AudioSonificationRenderer> sonification;
  std::unique_ptr<audio::AudioSystemV2> audio_system;
  SoundscapeExport soundscape_export;
  paint::AudioFileGenerator audio_exporter{48000, 16, 2, 0.3f};
  /// The start-up sound is left out (`--no-audio`).
  bool no_audio = false;
  /// The start-up sound's thread: stopped and joined with the application.
  std::jthread startup_sound;
};

/// What the window knows of itself: modalities, sensors, channels, proprioception, the status file.
struct SelfAwareness {
  interaction::capabilities::CapabilityDetector capabilities;
  std::shared_ptr<selfaware::StatusReporter> status_reporter;
  /// What the frames report to the status file.
  selfaware::StatusFeed status_feed;
  std::shared_ptr<core::Guarded<core::ChannelRegistry>> channels;
  selfaware::SharedSensorRegistry sensor_registry;
  interaction::awareness::SharedAwareness rendering_awareness;
  std::unique_ptr<tools::SystemDashboard> system_dashboard;
  std::unique_ptr<selfaware::ProprioceptionSystem> proprioception;
  std::unique_ptr<selfaware::ProprioceptionPanel> proprioception_panel;
  SteadyTime last_sensory_update;
  /// The last display check found the window possibly not visible (its WARN goes out on a change).
  bool display_hidden = false;
  std::optional<selfaware::DisplayProbes> display_probes;  // the display check's, its path found once
  /// The display check of the sensory step (every 5 s, on `now`).
  std::unique_ptr<selfaware::DisplayCheck> display_check;
};

/// The visualization sessions of the IPC side, the scene viewer's cards and what peers and the
/// scenario put in panels.
struct SessionsAndCards {
  SharedVisualizationState visualization_state;
  SharedInteractionSubscribers interaction_subscribers;
  CentralView central_view;
  SteadyTime last_session_check;
  /// The state's latest write seen: a render without a session (a grammar or dashboard chart)
  /// brings the scene viewer as a session does.
  std::uint64_t last_change_seen = 0;
  /// The node selection last sent to the interaction subscribers.
  std::optional<std::string> last_selection;
  std::unique_ptr<viewer::PlendraInteractionBridge> interaction_bridge;
  PanelContentStore panel_content;
  /// The scenario's own panels.
  std::unique_ptr<panels::CustomPanels> panels;
};

/// The user's switches: accessibility, shortcuts, refresh and animation.
struct Settings {
  dashboards::AccessibilityPanel accessibility;
  KeyboardShortcuts keyboard_shortcuts;
  float refresh_interval = 5.0f;
  bool auto_refresh = true;
  bool animation_enabled = true;
  bool continuous_mode = false;
};

/// The tools that can take the central area and the top bar's menus.
struct ToolsAndMenus {
  tools::ToolManager tool_manager;
  /// Ctrl+T asked for the Tools menu; the top bar opens it and clears this.
  bool open_tools_menu = false;
  bool close_menus = false;  // the bar's open menu closes in this frame
};

}  // namespace orvane::ui::app
