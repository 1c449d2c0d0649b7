#pragma once
// The device and niche management window: the device list, the veltan list and the niche
// designer behind one tab row, under a line saying whether the orchestration runtime is reached.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/ui/events/niche_designer.hpp"
#include "orvane/ui/panels/device_panel.hpp"
#include "orvane/ui/panels/veltan_panel.hpp"

namespace orvane::ui::ecosystem {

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
