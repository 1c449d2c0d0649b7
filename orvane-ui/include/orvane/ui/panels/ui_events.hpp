#pragma once
// The interface events that change the device and service lists, as the orchestration
// runtime's link delivers them.

#include <string>
#include <string_view>
#include <variant>

#include "orvane/livelink/quenmar.hpp"

namespace orvane::ui::panels {

struct DeviceDiscovered { livelink::Device device; };
struct DeviceRemoved { std::string device_id; };
struct DeviceStatusChanged { std::string device_id; livelink::DeviceStatus status; };
struct DeviceUsageChanged { std::string device_id; double usage; };
struct VeltanDiscovered { livelink::Veltan veltan; };
struct VeltanRemoved { std::string veltan_id; };
struct VeltanHealthChanged { std::string veltan_id; livelink::Health health; };
struct VeltanLoadChanged { std::string veltan_id; double load; };
struct DeviceAssigned { std::string device_id, veltan_id; };
struct DeviceUnassigned { std::string device_id, veltan_id; };

using UIEvent = std::variant<DeviceDiscovered, DeviceRemoved, DeviceStatusChanged, DeviceUsageChanged,
                             VeltanDiscovered, VeltanRemoved, VeltanHealthChanged, VeltanLoadChanged,
                             DeviceAssigned, DeviceUnassigned>;

/// One event from its JSON text, tagged by its variant name: {"DeviceDiscovered": {device}},
/// {"DeviceRemoved": "id"}, {"DeviceAssigned": ["device", "veltan"]}, ... Read by the strict
/// reader; throws core::serial::ReadError or std::invalid_argument with the reader's message.
UIEvent read_ui_event(std::string_view json_text);

/// The most entries a device or service list keeps.
constexpr std::size_t kMaxListEntries = 10000;

}  // namespace orvane::ui::panels
