#pragma once
// What only the application's own code reads and writes: the engines, timers and switches that
// no caller outside the app needs. Declaration order is destruction order in reverse: the runtime
// and the task runner go last.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/model/signal_channel.hpp"
#include "orvane/desktop/error.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/interaction/capability_detector.hpp"
#include "orvane/interaction/rendering_capabilities.hpp"
#include "orvane/paint/animation.hpp"
#include "orvane/paint/awakening_overlay.hpp"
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
#include "orvane/ui/selfaware/display_verification.hpp"
#include "orvane/ui/selfaware/panel.hpp"
#include "orvane/ui/selfaware/status_feed.hpp"
#include "orvane/ui/selfaware/status_reporter.hpp"
#include "orvane/ui/selfaware/tracker.hpp"
#include "orvane/ui/tools/system_dashboard.hpp"
#include "orvane/ui/tools/tool_manager.hpp"
#include "orvane/ui/viewer/interaction_bridge.hpp"

namespace orvane::ui::app {

struct OrvaneApp::Own {
  core::Runtime* runtime = nullptr;  // the process's, or `own_runtime`
  std::unique_ptr<core::Runtime> own_runtime;
  /// Work that must not hold the frame (start-up searches, fetches, exports).
  std::shared_ptr<desktop::TaskRunner> tasks;
  interaction::capabilities::CapabilityDetector capabilities;
  std::shared_ptr<selfaware::StatusReporter> status_reporter;
  /// What the frames report to the status file.
  selfaware::StatusFeed status_feed;
  std::unique_ptr<paint::AudioSonificationRenderer> sonification;
  paint::SharedAnimation animation_engine;
  std::shared_ptr<dashboards::AdapterRegistry> adapter_registry;
  tools::ToolManager tool_manager;
  std::unique_ptr<audio::AudioSystemV2> audio_system;
  std::unique_ptr<panels::CustomPanels> panels;
  std::shared_ptr<core::Guarded<core::ChannelRegistry>> channels;
  std::optional<MotorSender> motor_tx;
  std::optional<MotorReceiver> motor_rx;
  scene::SceneGraph scene_graph;
  std::unique_ptr<render::TickClock> tick_clock;
  std::unique_ptr<render::PhysicsWorld> physics_world;
  std::unique_ptr<render::AnimationPlayer> animation_player;
  KeyboardShortcuts keyboard_shortcuts;
  SoundscapeExport soundscape_export;
  paint::AudioFileGenerator audio_exporter{48000, 16, 2, 0.3f};
  std::optional<std::string> last_selection;

  // IPC attachment points; empty until a server in the same process sets them.
  SharedVisualizationState visualization_state;
  SharedSensorStream sensor_stream;
  SharedInteractionSubscribers interaction_subscribers;
  std::optional<CallbackSender> callback_tx;

  SteadyTime last_session_check;
  /// What the graph view drew of the graph when the refresh timer last looked (none before).
  std::optional<std::uint64_t> looked_graph;
  /// The graph's `change_stamp()` at that look.
  std::optional<std::uint64_t> looked_stamp;
  /// What the view draws of a large graph, hashed off the window thread; a look waiting for it
  /// comes again soon.
  GraphDigest<std::uint64_t> drawn_digest;
  bool drawn_pending = false;
  /// The last display check found the window possibly not visible (its WARN goes out on a change).
  bool display_hidden = false;
  std::optional<selfaware::DisplayProbes> display_probes;  // the display check's, its path found once
  bool animation_enabled = true;
  bool continuous_mode = false;

  // Start-up work that finishes after the first frame: the two searches run as tasks.
  std::unique_ptr<StartupSearches> startup;
  /// The start-up sound is left out (`--no-audio`).
  bool no_audio = false;
  /// The start-up sound's thread: stopped and joined with the application.
  std::jthread startup_sound;
  /// The display check of the sensory step (every 5 s, on `now`).
  std::unique_ptr<selfaware::DisplayCheck> display_check;

  // Engines and shared state.
  SharedGraph graph;
  std::unique_ptr<paint::Visual2DRenderer> visual_renderer;
  selfaware::SharedSensorRegistry sensor_registry;
  interaction::awareness::SharedAwareness rendering_awareness;
  std::shared_ptr<discovery::NerithApiProvider> nerith_provider;

  // State that panels share with the frame and the motor commands.
  std::unique_ptr<tools::SystemDashboard> system_dashboard;
  std::unique_ptr<selfaware::ProprioceptionSystem> proprioception;
  std::unique_ptr<selfaware::ProprioceptionPanel> proprioception_panel;
  std::unique_ptr<viewer::PlendraInteractionBridge> interaction_bridge;
  NotificationQueue notifications;
  PanelContentStore panel_content;
  paint::AwakeningOverlay awakening;
  dashboards::AccessibilityPanel accessibility;
  CentralView central_view;
  std::unique_ptr<AiAdapter> ai_adapter;  // with the interaction subscribers only

  // Times, counters and switches.
  SteadyTime last_refresh;
  SteadyTime last_sensory_update;
  std::uint64_t frame_count = 0;
  float refresh_interval = 5.0f;
  core::LayoutAlgorithm current_layout = core::LayoutAlgorithm::ForceDirected;
  bool auto_refresh = true;
  /// Ctrl+T asked for the Tools menu; the top bar opens it and clears this.
  bool open_tools_menu = false;
  bool close_menus = false;  // the bar's open menu closes in this frame
  OrvaneApp::Clock clock = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace orvane::ui::app
