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
#include <string>
#include <vector>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/ui/events/niche_designer.hpp"
#include "orvane/ui/panels/device_panel.hpp"
#include "orvane/ui/panels/veltan_panel.hpp"

namespace orvane::core {
struct VeltanInfo;
}

namespace orvane::ui::ecosystem {

/// What one look at the coordination service found: where it answered and the veltans it lists.
struct EcosystemSnapshot {
  std::string endpoint;
  std::vector<livelink::Veltan> veltans;
};

/// A service of the coordination service's list as the veltan views hold it: Healthy stays
/// healthy, Warning reads degraded, Critical and Unknown offline.
livelink::Veltan veltan_from_info(const core::VeltanInfo& info);

enum class ManagerTab : std::uint8_t { Devices, Veltans, NicheDesigner };

class QuenmarUIManager {
 public:
  QuenmarUIManager(events::NicheDesigner designer, panels::AssignDevice assign)
      : niche_designer(std::move(designer)), veltan_panel(std::move(assign)) {}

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
};

/// Keeps a manager connected: looks at the coordination service on a task (2 s at most), at once,
/// then every 10 s; after a failure 5 s doubling to 60 s, with one WARN per streak of failures.
class QuenmarConnection {
 public:
  using Look = std::function<EcosystemSnapshot(const desktop::TaskContext&)>;
  static constexpr std::chrono::seconds kRefreshEvery{10};
  static constexpr std::chrono::seconds kLookTimeout{2};

  /// `look` empty: the coordination service found as the program finds it.
  explicit QuenmarConnection(std::shared_ptr<desktop::TaskRunner> runner, Look look = {}, desktop::SteadyClock clock = {});
  QuenmarConnection(QuenmarConnection&&) noexcept;
  QuenmarConnection& operator=(QuenmarConnection&&) noexcept;
  ~QuenmarConnection();

  /// The look at the coordination service listening on `socket`, or (none) wherever the
  /// coordination service's discovery finds one.
  static Look coordination_service(std::optional<std::filesystem::path> socket = std::nullopt);

  /// Never waits: hands a finished look to `m`, and starts the next one when it is due.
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
