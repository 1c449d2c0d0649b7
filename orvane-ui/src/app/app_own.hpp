#pragma once
// What only the application's own code reads and writes: the engines, timers and switches that
// no caller outside the app needs. Declaration order is destruction order in reverse: the runtime
// and the task runner go last.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orvane/ui/app/orvane_app.hpp"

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
  /// The last display check found the window possibly not visible (its WARN goes out on a change).
  bool display_hidden = false;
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
};

}  // namespace orvane::ui::app
