#pragma once
// The desktop application: one record per window holding every engine, panel, switch and
// timer the frame reads, built once by `create_app` and driven by `update` once per frame.
// The IPC side of a server in the same process reaches it only through the motor channel and
// the shared handles stored by the setters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/desktop/thread_owner.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/interaction/motor_command.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/ui/app/window_panel.hpp"
#include "orvane/selfaware/sensors.hpp"

namespace orvane::core {
class Runtime;
class GraphEngine;
enum class LayoutAlgorithm : std::uint8_t;
}  // namespace orvane::core
namespace orvane::interaction::adaptive {
struct RenderingCapabilities;
}
namespace orvane::paint {
class Visual2DRenderer;
class AwakeningOverlay;
}  // namespace orvane::paint
namespace orvane::audio {
class AudioSystemV2;
}
namespace orvane::discovery {
class NerithApiProvider;
}
namespace orvane::ipc {
struct CallbackDispatch;
}
namespace orvane::viz {
class VisualizationState;
class SensorStreamRegistry;
class InteractionSubscriberRegistry;
}  // namespace orvane::viz
namespace orvane::ui::dashboards {
class AccessibilityPanel;
}
namespace orvane::ui::selfaware {
class ProprioceptionSystem;
class ProprioceptionPanel;
}  // namespace orvane::ui::selfaware
namespace orvane::ui::tools {
class SystemDashboard;
}
namespace orvane::ui::viewer {
class PlendraInteractionBridge;
}

namespace orvane::ui::app {

class AiAdapter;
using interaction::awareness::MotorCommand;
using interaction::awareness::PanelId;
using SharedGraph = std::shared_ptr<core::Guarded<core::GraphEngine>>;
using SteadyTime = std::chrono::steady_clock::time_point;

using interaction::awareness::kMotorQueueCapacity;
/// Commands taken from the channel in one frame; the rest wait for the next.
inline constexpr std::size_t kMotorCommandsPerFrame = 256;
using MotorSender = core::DropOldestSender<MotorCommand>;
using MotorReceiver = core::Receiver<MotorCommand>;
using CallbackSender = core::DropOldestSender<ipc::CallbackDispatch>;

using SharedVisualizationState = std::shared_ptr<core::Guarded<viz::VisualizationState>>;
using SharedSensorStream = std::shared_ptr<core::Guarded<viz::SensorStreamRegistry>>;
using SharedInteractionSubscribers = std::shared_ptr<core::Guarded<viz::InteractionSubscriberRegistry>>;

/// What fills the central area.
struct CentralView {
  enum class Kind : std::uint8_t { Graph, SceneViewer };
  Kind kind = Kind::Graph;
  std::optional<std::string> binding_key;  // SceneViewer only: pins the viewer to one binding
  static CentralView graph() { return {}; }
  static CentralView scene_viewer(std::optional<std::string> key = std::nullopt) {
    return {Kind::SceneViewer, std::move(key)};
  }
  bool is_graph() const { return kind == Kind::Graph; }
  bool operator==(const CentralView&) const = default;
};

/// One timed notification pushed by a motor command.
struct NotificationEntry {
  std::optional<std::uint64_t> duration_ms;  // none: never expires
  std::string level;
  std::string message;
  SteadyTime created_at;
  /// More whole milliseconds than `duration_ms` have passed since `created_at`.
  bool is_expired(SteadyTime now = std::chrono::steady_clock::now()) const;
};

/// Notifications oldest first; beyond `kCapacity` the oldest goes.
class NotificationQueue {
 public:
  static constexpr std::size_t kCapacity = 64;
  void push(std::string level, std::string message, std::optional<std::uint64_t> duration_ms,
            SteadyTime now = std::chrono::steady_clock::now());
  /// Drops every expired entry, keeping the others in order.
  void drain_expired(SteadyTime now = std::chrono::steady_clock::now());
  /// Drops the entry at `index` (a click on its toast).
  void dismiss(std::size_t index);
  const std::deque<NotificationEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::deque<NotificationEntry> entries_;
};

/// The marker shown before a notification's message: "!!", "!", "OK" or "i".
std::string_view notification_marker(std::string_view level);

/// Toasts: the first few notifications, centred, each as wide as the screen less 40 up to 400.
inline constexpr std::size_t kToastsShown = 5;
inline constexpr float kToastMaxWidth = 400, kToastTop = 40, kToastStep = 48, kToastHeight = 40;
/// A one-line toast's place; a longer message wraps and pushes the toasts below it down.
desktop::Rect toast_rect(desktop::Vec2 screen, std::size_t index);
/// A message's lines within `width` as `measure` gives text widths: broken at spaces and line
/// breaks, a word wider than the width at its edge, and past six lines cut with "…".
std::vector<std::string> wrap_toast_text(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure);
/// Drops the expired notifications and draws the rest as toasts (areas "notification_toast_{i}");
/// a click on one dismisses it. The frame draws them after the main window.
void render_notifications(desktop::Ui& ui, NotificationQueue& queue, SteadyTime now);

struct PanelContent {
  std::optional<std::string> title;
  core::serial::JsonValue content;
  SteadyTime updated_at;
};

/// The latest content per panel, keyed by the panel id's debug text ("TopMenu", "Custom(\"x\")").
/// At most `kCapacity` keys (the least recently updated goes); content whose compact JSON is over
/// `kMaxContentBytes` is refused.
class PanelContentStore {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::size_t kMaxContentBytes = interaction::awareness::kMaxPanelContentBytes;
  /// False (and a WARN) when the content is too large; the earlier value then stays.
  bool update(const PanelId& panel, std::optional<std::string> title, core::serial::JsonValue content,
              SteadyTime now = std::chrono::steady_clock::now());
  const std::unordered_map<std::string, PanelContent>& iter() const { return entries_; }
  const PanelContent* find(const std::string& key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, PanelContent> entries_;
};

/// The key of a panel in the content store: the panel id's debug text.
std::string panel_key(const PanelId& panel);

/// How the application is started beyond its three construction values.
struct AppOptions {
  /// The process's runtime (the `ui` mode's); none: the application makes its own.
  core::Runtime* runtime = nullptr;
  /// A silent audio backend and no start-up sound.
  bool no_audio = false;
  /// Where start-up sensor discovery looks for consoles and the framebuffer.
  selfaware::SensorEnvironment sensors{};
  /// The named scenario is read and its graph built off the interface thread, and taken in the
  /// first frame after that ends (the window shows how far it has come); otherwise construction
  /// waits for it.
  bool scenario_in_background = false;
};

class OrvaneApp {
 public:
  using Clock = std::function<SteadyTime()>;
  /// A graph of its own, capabilities detected here, no scenario, a runtime of its own.
  static std::unique_ptr<OrvaneApp> new_headless(AppOptions options = {});
  /// The window's form: the data service's graph.
  static std::unique_ptr<OrvaneApp> new_with_shared_graph(std::optional<std::filesystem::path> scenario_path,
                                                          interaction::adaptive::RenderingCapabilities capabilities,
                                                          SharedGraph graph, AppOptions options = {});
  /// The stand-alone form: a graph of its own (logs that it is not shared).
  static std::unique_ptr<OrvaneApp> new_standalone(std::optional<std::filesystem::path> scenario_path,
                                                   interaction::adaptive::RenderingCapabilities capabilities,
                                                   AppOptions options = {});

  OrvaneApp();  // every field at its default; `create_app` fills them
  ~OrvaneApp();
  OrvaneApp(const OrvaneApp&) = delete;
  OrvaneApp& operator=(const OrvaneApp&) = delete;

  /// The window's frame.
  void update(desktop::Ui& ui);
  /// The same frame for a harness that runs frames itself.
  void update_headless(desktop::Ui& ui);

  // The IPC side. Each replaces what was stored and takes effect from the next frame.
  MotorSender motor_sender() const;
  void replace_motor_channel(MotorSender tx, MotorReceiver rx);
  void set_callback_tx(CallbackSender tx);
  void set_sensor_stream(SharedSensorStream stream);
  void set_visualization_state(SharedVisualizationState state);
  /// Also makes the AI adapter, which only a registry can feed.
  void set_interaction_subscribers(SharedInteractionSubscribers subscribers);

  /// Restarts the refresh timer; the data service refreshes the shared graph by itself.
  void refresh_graph_data();
  /// Sessions held by the attached visualization state (0 without one or when its lock is poisoned).
  std::size_t active_session_count() const;
  interaction::frame::FrameIntrospection introspect() const;
  /// Records this frame's introspection; the graph's nodes and edges are listed again only when
  /// the graph's structure has changed since the last record.
  void feed_introspection();

  /// The main window: menus, side panels, central view, windows and toasts.
  void render_all_panels(desktop::Ui& ui);
  /// The frame's functions start with this: the first call claims the calling thread as the
  /// window thread, a call from any other thread throws std::logic_error.
  void check_window_thread(std::string_view what) const { window_thread_.check(what); }
  /// The calling thread becomes the window thread: the application was built and first laid out
  /// on a start-up thread, now joined.
  void take_window_thread() { window_thread_.hand_over(); }

  /// The switched panels and windows, in drawing order.
  PanelList& window_panels() { return window_panels_; }
  const PanelList& window_panels() const { return window_panels_; }
  /// A panel's open flag by its kind (a kind not in the list reads as closed).
  bool panel_open(const PanelKind& kind) const { return window_panels_.is_open(kind); }
  void set_panel_open(const PanelKind& kind, bool open) { window_panels_.set_open(kind, open); }

  /// What only the application's own code reads and writes (src/app/app_own.hpp).
  struct Own;
  Own& own() { return *own_; }
  const Own& own() const { return *own_; }
  struct StartupSearches;
  /// Whether a start-up search is still running.
  bool startup_pending() const;

 private:
  // First, so that the runtime and the task runner it holds outlive every other member.
  std::unique_ptr<Own> own_;

 public:
  // What the harness, the fixture, the benches and the tests look at and set.
  /// The topology graph the window shows.
  const SharedGraph& graph() const;
  /// The central topology view: zoom, selection, statistics.
  paint::Visual2DRenderer& topology_renderer();
  const paint::Visual2DRenderer& topology_renderer() const;
  dashboards::AccessibilityPanel& accessibility();
  const dashboards::AccessibilityPanel& accessibility() const;
  NotificationQueue& notifications();
  PanelContentStore& panel_content();
  paint::AwakeningOverlay& awakening();
  const CentralView& central_view() const;
  core::LayoutAlgorithm current_layout() const;
  /// Frames run so far; the introspection's `frame_id`.
  std::uint64_t frame_count() const;
  /// The auto-refresh period in seconds.
  float refresh_interval() const;
  bool auto_refresh() const;
  void set_auto_refresh(bool on);
  /// Ctrl+T asked for the Tools menu and the top bar has not opened it yet.
  bool tools_menu_requested() const;
  selfaware::ProprioceptionSystem& proprioception();
  const selfaware::ProprioceptionPanel& proprioception_panel() const;
  tools::SystemDashboard& system_dashboard();
  viewer::PlendraInteractionBridge& interaction_bridge();
  const selfaware::SharedSensorRegistry& sensor_registry() const;
  const interaction::awareness::SharedAwareness& rendering_awareness() const;
  /// Shares the self-model with a sensor-polling task started beside the window.
  void set_rendering_awareness(interaction::awareness::SharedAwareness awareness);
  void set_nerith_provider(std::shared_ptr<discovery::NerithApiProvider> provider);
  /// With the interaction subscribers only.
  AiAdapter* ai_adapter();
  /// The clock every timer of the frame reads.
  SteadyTime now() const;
  /// Puts in a clock of the caller's; the display check's timer restarts on it.
  void set_clock(Clock clock);

 private:
  interaction::frame::FrameIntrospection introspect_frame(bool with_graph) const;
  PanelList window_panels_;
  desktop::ThreadOwner window_thread_;
  /// The graph's structure stamp when its nodes and edges were last listed in a record.
  std::optional<std::uint64_t> introspected_graph_;
};

/// Builds the application (see `OrvaneApp::new_with_shared_graph`).
std::unique_ptr<OrvaneApp> create_app(std::optional<std::filesystem::path> scenario_path,
                                      const interaction::adaptive::RenderingCapabilities& capabilities,
                                      SharedGraph graph, AppOptions options = {});

/// Executes one motor command against the application.
void apply_motor_command(OrvaneApp& app, MotorCommand command);

/// One frame: the body of `update` and `update_headless`.
void run_update(OrvaneApp& app, desktop::Ui& ui);

}  // namespace orvane::ui::app
