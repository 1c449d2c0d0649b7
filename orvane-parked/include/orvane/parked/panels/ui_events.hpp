#pragma once
// The interface events as the device and service panels name them.

#include <cstddef>

#include "orvane/parked/events/ui_event.hpp"

namespace orvane::ui::panels {

using events::DeviceAssigned;
using events::DeviceDiscovered;
using events::DeviceRemoved;
using events::DeviceStatusChanged;
using events::DeviceUnassigned;
using events::DeviceUsageChanged;
using events::read_ui_event;
using events::UIEvent;
using events::VeltanDiscovered;
using events::VeltanHealthChanged;
using events::VeltanLoadChanged;
using events::VeltanRemoved;

/// The most entries a device or service list keeps.
constexpr std::size_t kMaxListEntries = 10000;

}  // namespace orvane::ui::panels
