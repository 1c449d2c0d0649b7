#pragma once
// The device and niche management window: the device list, the veltan list and the niche
// designer behind one tab row, under a line saying whether the orchestration runtime is reached;
// and the connection that keeps it filled from the runtime's coordination service.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/parked/events/niche_designer.hpp"
#include "orvane/parked/panels/device_panel.hpp"
#include "orvane/parked/panels/veltan_panel.hpp"

namespace orvane::core {
struct VeltanInfo;
class Runtime;
}

namespace orvane::ui::ecosystem {

/// What one look at the coordination service found: where it answered and the veltans it lists.
struct EcosystemSnapshot {
  std::string endpoint;
  std::vector<livelink::Veltan> veltans;
};

/// What one look at the orchestration runtime found: its devices and its niche templates.
struct RuntimeSnapshot {
  std::string endpoint;
  std::vector<livelink::Device> devices;
  std::vector<livelink::NicheTemplate> templates;
};

/// A pushed runtime event as the interface's event: DeviceAdded as DeviceDiscovered,
/// DeviceRemoved as itself, VeltanStatus as VeltanHealthChanged when its status is a health's
/// name ("Healthy", "Degraded", "Offline", any case). None for a deployed niche (it names no
/// template) and for other statuses.
std::optional<events::UIEvent> ui_event_of(const livelink::QuenmarEvent& event);

/// A service of the coordination service's list as the veltan views hold it: Healthy stays
/// healthy, Warning reads degraded, Critical and Unknown offline.
livelink::Veltan veltan_from_info(const core::VeltanInfo& info);

enum class ManagerTab : std::uint8_t { Devices, Veltans, NicheDesigner };

class QuenmarUIManager {
 public:
  /// `handler`: the one event handler of the views, where the runtime's pushed events, the
  /// designer's deployments and the cards' dropped devices arrive (none: a handler of its own);
  /// the views hand their events over in tasks on `runtime`.
  QuenmarUIManager(events::SharedEventHandler handler, std::shared_ptr<core::Runtime> runtime)
      : event_handler(handler ? std::move(handler) : std::make_shared<core::AsyncRwLock<events::UIEventHandler>>()),
        niche_designer(event_handler, runtime),
        veltan_panel(event_handler, runtime) {}

  events::SharedEventHandler event_handler;  // first: the views below are made with it
  events::NicheDesigner niche_designer;
  panels::DevicePanel device_panel;
  panels::VeltanPanel veltan_panel;
  std::optional<std::string> provider;  // the runtime's endpoint while connected
  bool degraded = false;                // unreachable: cached sample data are shown
  ManagerTab tab = ManagerTab::Devices;

  /// Draws the window; only `tab` changes here, the views change their own state.
  void ui(desktop::Ui& ui);

  /// A look that answered: connected and not degraded. The veltan list learns of the veltans
  /// that are new or changed and loses those no longer listed (at most kMaxListEntries are
  /// kept); the designer offers the same veltans. Devices come as events of the runtime.
  void connected(EcosystemSnapshot snapshot);
  /// A look that failed: once connected, the views keep what they showed and the window reads
  /// degraded; never connected, they stay empty.
  void unreachable();

  /// The runtime answered: the device list learns of new or changed devices and loses those no
  /// longer listed; the designer offers its templates (at most kMaxListEntries of each).
  void runtime_listed(RuntimeSnapshot snapshot);
  /// The runtime did not answer: once it had, the views keep what they showed and the window
  /// reads degraded.
  void runtime_unreachable();
  /// The device and veltan panels apply the events waiting in their lists of the handler. Never
  /// waits: a list that is busy this frame is read in the next.
  void take_events();

 private:
  void settle_degraded() { degraded = coordination_away_ || runtime_away_; }
  bool coordination_seen_ = false, coordination_away_ = false;
  bool runtime_seen_ = false, runtime_away_ = false;
};

/// Keeps a manager connected: looks at the coordination service on a task (2 s at most), at once,
/// then every 10 s; after a failure 5 s doubling to 60 s, with one WARN per streak of failures.
class QuenmarConnection {
 public:
  using Look = std::function<EcosystemSnapshot(const desktop::TaskContext&)>;
  static constexpr std::chrono::seconds kRefreshEvery{10};
  static constexpr std::chrono::seconds kLookTimeout{2};
  /// The runtime's look lists devices, then templates, each call with the provider's 5 s.
  static constexpr std::chrono::seconds kRuntimeLookTimeout{10};

  using RuntimeLook = std::function<RuntimeSnapshot(const desktop::TaskContext&)>;

  /// `look` empty: the coordination service found as the program finds it, on a small runtime of
  /// the connection's own.
  explicit QuenmarConnection(std::shared_ptr<desktop::TaskRunner> runner, Look look = {}, desktop::SteadyClock clock = {});
  QuenmarConnection(QuenmarConnection&&) noexcept;
  QuenmarConnection& operator=(QuenmarConnection&&) noexcept;
  ~QuenmarConnection();

  /// The look at the coordination service listening on `socket`, or (none) wherever the
  /// coordination service's discovery finds one, as a call on `runtime` bounded by the task's time-out.
  static Look coordination_service(std::shared_ptr<core::Runtime> runtime,
                                   std::optional<std::filesystem::path> socket = std::nullopt);

  /// The look at the orchestration runtime at `endpoint` (`ws://…`): its devices and templates,
  /// as calls on `runtime` bounded by the task's time-out.
  static RuntimeLook orchestration_runtime(std::shared_ptr<core::Runtime> runtime, std::string endpoint);

  /// Also looks at the runtime, paced like the coordination service with a back-off of its own.
  void watch_runtime(RuntimeLook look);
  /// Subscribes to the runtime's events on `runtime`, handing them to `handler` (reconnecting
  /// after a drop) until this connection goes.
  void follow_events(std::shared_ptr<core::Runtime> runtime, std::string endpoint, events::SharedEventHandler handler);

  /// Never waits: hands a finished look to `m`, and starts the next one when it is due; the
  /// manager then takes its waiting events.
  void update(QuenmarUIManager& m);
  /// Failures in the current streak.
  unsigned failures() const { return backoff_.failures(); }
  bool looking() const;

 private:
  desktop::SteadyTime now() const;
  std::shared_ptr<desktop::TaskRunner> runner_;
  Look look_;
  desktop::SteadyClock clock_;
  desktop::Backoff backoff_;
  std::optional<desktop::SteadyTime> last_answer_;
  std::string key_;
  struct Paced {
    RuntimeLook look;
    desktop::Backoff backoff;
    std::optional<desktop::SteadyTime> last_answer;
    std::string key;
  };
  std::unique_ptr<Paced> runtime_look_;
  std::shared_ptr<std::stop_source> follow_stop_;
};

using SharedQuenmarUIManager = std::shared_ptr<core::AsyncRwLock<QuenmarUIManager>>;

/// The window's RPC side: a shared handle to the manager. Logs INFO "📡 Creating Quenmar UI RPC interface".
class QuenmarUIRPC {
 public:
  explicit QuenmarUIRPC(SharedQuenmarUIManager manager);
  const SharedQuenmarUIManager& manager() const noexcept { return manager_; }

 private:
  SharedQuenmarUIManager manager_;
};

}  // namespace orvane::ui::ecosystem
