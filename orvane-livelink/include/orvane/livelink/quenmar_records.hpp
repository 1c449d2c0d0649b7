#pragma once
// The device-management link's records, the pure functions that build every request and read
// every answer, and its event records: the part the interface's events carry, without the
// channel (and so without Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::livelink {

/// `Unknown`: the service's health has not been reported (not the same as offline).
enum class Health : std::uint8_t { Healthy, Degraded, Offline, Unknown };
enum class DeviceStatus : std::uint8_t { Online, Offline, Busy, Error };
enum class DeviceType : std::uint8_t { GPU, CPU, Storage, Network, Memory, Other };

/// The variant name exactly ("GPU", "Busy").
std::string_view to_string(Health v) noexcept;
std::string_view to_string(DeviceStatus v) noexcept;
std::string_view to_string(DeviceType v) noexcept;

struct Device {
  std::string id, name;
  DeviceType device_type = DeviceType::Other;
  DeviceStatus status = DeviceStatus::Offline;
  double resource_usage = 0;
  std::optional<std::string> assigned_to;
  nlohmann::json metadata;
  bool operator==(const Device&) const = default;
};

struct Veltan {
  std::string id, name;
  std::vector<std::string> capabilities;
  Health health = Health::Offline;
  double load = 0;
  std::vector<std::string> assigned_devices;
  nlohmann::json metadata;
  bool operator==(const Veltan&) const = default;
};

struct NicheTemplate {
  std::string id, name, description;
  std::vector<std::string> required_veltans, optional_veltans;
  nlohmann::json metadata;
  bool operator==(const NicheTemplate&) const = default;
};

/// Records from the JSON objects the runtime sends; `assigned_to` may be absent or null.
/// Throw std::invalid_argument "missing field `x`" or "invalid type: ..., expected ... for `x`".
Device read_device(const nlohmann::json& value);
Veltan read_veltan(const nlohmann::json& value);
NicheTemplate read_niche_template(const nlohmann::json& value);

// ---- JSON-RPC messages ----

nlohmann::json build_jsonrpc_request(std::string_view method, nlohmann::json params, std::uint64_t id);
/// A copy of `result` (null included) when present.
std::optional<nlohmann::json> parse_jsonrpc_result(const nlohmann::json& response);
std::optional<nlohmann::json> parse_jsonrpc_error(const nlohmann::json& response);
/// `status` when it is a string, else "unknown".
std::string health_response_status(const nlohmann::json& answer);
std::optional<bool> health_response_healthy(const nlohmann::json& answer);
/// {name, description, required_veltans, optional_veltans, metadata}: the id is not sent.
nlohmann::json build_deploy_niche_params(const NicheTemplate& niche);
nlohmann::json build_assign_device_params(std::string_view device_id, std::string_view veltan_id);
nlohmann::json build_subscribe_events_params();
/// `niche_id` of any JSON type; null pointer when absent.
const nlohmann::json* extract_niche_id_from_response(const nlohmann::json& answer);

// ---- events ----

struct DeviceAdded {
  Device device;
  bool operator==(const DeviceAdded&) const = default;
};
struct DeviceRemoved {
  std::string device_id;
  bool operator==(const DeviceRemoved&) const = default;
};
struct NicheDeployed {
  std::string niche_id;
  bool operator==(const NicheDeployed&) const = default;
};
struct VeltanStatus {
  std::string veltan_id, status;
  bool operator==(const VeltanStatus&) const = default;
};
using QuenmarEvent = std::variant<DeviceAdded, DeviceRemoved, NicheDeployed, VeltanStatus>;

}  // namespace orvane::livelink
