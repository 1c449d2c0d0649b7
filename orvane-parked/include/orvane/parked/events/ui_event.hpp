#pragma once
// The interface events that carry changes in the ecosystem's devices, veltans and niches, and
// suggestions about them, to the device panel, the veltan panel and the niche designer.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/serial/source.hpp"
#include "orvane/livelink/quenmar_records.hpp"

namespace orvane::ui::events {

enum class SuggestionType : std::uint8_t { DeviceAssignment, NicheOptimization, ResourceRebalancing, HealthWarning };

struct AssignDevice {
  std::string device_id, veltan_id;
  bool operator==(const AssignDevice&) const = default;
};
struct UnassignDevice {
  std::string device_id, veltan_id;
  bool operator==(const UnassignDevice&) const = default;
};
struct DeployNiche {
  std::string template_id;
  bool operator==(const DeployNiche&) const = default;
};
struct RemoveNiche {
  std::string niche_id;
  bool operator==(const RemoveNiche&) const = default;
};
using SuggestedAction = std::variant<AssignDevice, UnassignDevice, DeployNiche, RemoveNiche>;

struct Suggestion {
  std::string id;
  SuggestionType suggestion_type = SuggestionType::DeviceAssignment;
  double confidence = 0;
  std::string reasoning;
  std::vector<SuggestedAction> actions;
  bool operator==(const Suggestion&) const = default;
};

struct DeviceDiscovered {
  livelink::Device device;
  bool operator==(const DeviceDiscovered&) const = default;
};
struct DeviceRemoved {
  std::string device_id;
  bool operator==(const DeviceRemoved&) const = default;
};
struct DeviceStatusChanged {
  std::string device_id;
  livelink::DeviceStatus status = livelink::DeviceStatus::Offline;
  bool operator==(const DeviceStatusChanged&) const = default;
};
struct DeviceUsageChanged {
  std::string device_id;
  double usage = 0;
  bool operator==(const DeviceUsageChanged&) const = default;
};
struct VeltanDiscovered {
  livelink::Veltan veltan;
  bool operator==(const VeltanDiscovered&) const = default;
};
struct VeltanRemoved {
  std::string veltan_id;
  bool operator==(const VeltanRemoved&) const = default;
};
struct VeltanHealthChanged {
  std::string veltan_id;
  livelink::Health health = livelink::Health::Offline;
  bool operator==(const VeltanHealthChanged&) const = default;
};
struct VeltanLoadChanged {
  std::string veltan_id;
  double load = 0;
  bool operator==(const VeltanLoadChanged&) const = default;
};
struct DeviceAssigned {
  std::string device_id, veltan_id;
  bool operator==(const DeviceAssigned&) const = default;
};
struct DeviceUnassigned {
  std::string device_id, veltan_id;
  bool operator==(const DeviceUnassigned&) const = default;
};
struct NicheDeployed {
  std::string niche_id;
  livelink::NicheTemplate niche_template;
  bool operator==(const NicheDeployed&) const = default;
};
struct NicheRemoved {
  std::string niche_id;
  bool operator==(const NicheRemoved&) const = default;
};
struct AISuggestion {
  Suggestion suggestion;
  bool operator==(const AISuggestion&) const = default;
};
struct SuggestionAccepted {
  std::string suggestion_id;
  bool operator==(const SuggestionAccepted&) const = default;
};
struct SuggestionRejected {
  std::string suggestion_id;
  bool operator==(const SuggestionRejected&) const = default;
};

using UIEvent = std::variant<DeviceDiscovered, DeviceRemoved, DeviceStatusChanged, DeviceUsageChanged, VeltanDiscovered,
                             VeltanRemoved, VeltanHealthChanged, VeltanLoadChanged, DeviceAssigned, DeviceUnassigned,
                             NicheDeployed, NicheRemoved, AISuggestion, SuggestionAccepted, SuggestionRejected>;

/// The variant name ("DeviceAssigned", "HealthWarning", "RemoveNiche").
std::string_view variant_name(const UIEvent& e) noexcept;
std::string_view to_string(SuggestionType t) noexcept;

/// Debug forms: the variant name, then the payload as a tuple, records with their field names
/// (`DeviceAssigned("gpu-0", "v1")`, `RemoveNiche { niche_id: "n" }`). Texts are quoted and
/// escaped, so an id never breaks the line it is logged on.
std::string debug_string(const UIEvent& e);
std::string debug_string(const Suggestion& s);
std::string debug_string(const SuggestedAction& a);
std::string debug_string(const livelink::Device& d);
std::string debug_string(const livelink::Veltan& v);
std::string debug_string(const livelink::NicheTemplate& t);

/// Externally tagged readers: {"DeviceRemoved": "id"}, {"DeviceAssigned": ["device", "veltan"]},
/// {"RemoveNiche": {"niche_id": "n"}}, "HealthWarning". Throw core::serial::ReadError.
void read_value(core::serial::Source& s, UIEvent& v);
void read_value(core::serial::Source& s, Suggestion& v);
void read_value(core::serial::Source& s, SuggestedAction& v);
void read_value(core::serial::Source& s, SuggestionType& v);

/// One event from JSON text through the strict reader (at most 127 nested levels).
UIEvent read_ui_event(std::string_view json_text);
Suggestion read_suggestion(std::string_view json_text);
SuggestedAction read_suggested_action(std::string_view json_text);

}  // namespace orvane::ui::events
