/*
 * Turns one JSON message into a typed UIEvent. The text has to be an object with a single member,
 * whose key names the event and whose value is the payload: a bare id, a two-element list or a
 * whole device or veltan record. read_ui_event picks the event by its key, and small helpers check
 * each payload value before it is used. Payloads of the wrong shape and unknown names are reported
 * as std::invalid_argument.
 */
#include "orvane/ui/panels/ui_events.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"

namespace orvane::ui::panels {

namespace {
using nlohmann::json;

const json& text_of(const json& v, const char* what) {
  if (!v.is_string()) throw std::invalid_argument(std::string("invalid type: expected a string for `") + what + "`");
  return v;
}

// The two members of a tuple payload.
const json& member(const json& payload, std::size_t i, std::size_t count, const char* tag) {
  // The size has to match exactly, so missing and surplus values are both refused, and the index
  // below stays in range for i < count.
  if (!payload.is_array() || payload.size() != count)
    throw std::invalid_argument(std::string("invalid type: expected a list of ") + std::to_string(count) +
                                " values for `" + tag + "`");
  return payload[i];
}

template <class E>
E enum_of(const json& v, const char* what, std::initializer_list<E> values) {
  const std::string& name = text_of(v, what).get_ref<const std::string&>();
  // Accepts exactly the spellings livelink::to_string gives for the listed values. An enumerator
  // missing from the caller's list is rejected as an unknown variant, so new ones must be added
  // there too.
  for (E e : values)
    if (livelink::to_string(e) == name) return e;
  throw std::invalid_argument("unknown variant `" + name + "` for `" + what + "`");
}

std::string id_of(const json& v, const char* what) { return text_of(v, what).get<std::string>(); }

double number_of(const json& v, const char* what) {
  // Integers pass as well, so 1 is read as 1.0. The range is not checked here.
  if (!v.is_number()) throw std::invalid_argument(std::string("invalid type: expected a number for `") + what + "`");
  return v.get<double>();
}
}  // namespace

UIEvent read_ui_event(std::string_view text) {
  const json value = core::serial::read_json<core::serial::JsonValue>(text).get();
  // The size check also guarantees that begin() below points at a real member. tag and p refer
  // into value, which lives until the event has been built.
  if (!value.is_object() || value.size() != 1)
    throw std::invalid_argument("invalid type: expected an object with one event variant");
  const std::string& tag = value.begin().key();
  const json& p = value.begin().value();
  using livelink::DeviceStatus;
  using livelink::Health;
  if (tag == "DeviceDiscovered") return DeviceDiscovered{livelink::read_device(p)};
  if (tag == "DeviceRemoved") return DeviceRemoved{id_of(p, "DeviceRemoved")};
  if (tag == "DeviceStatusChanged")
    return DeviceStatusChanged{id_of(member(p, 0, 2, "DeviceStatusChanged"), "device_id"),
                               enum_of(member(p, 1, 2, "DeviceStatusChanged"), "status",
                                       {DeviceStatus::Online, DeviceStatus::Offline, DeviceStatus::Busy, DeviceStatus::Error})};
  // For example, {"DeviceUsageChanged":["d1",0.5]} gives the device id "d1" and the usage 0.5,
  // while ["d1"] alone is refused because two values are expected.
  if (tag == "DeviceUsageChanged")
    return DeviceUsageChanged{id_of(member(p, 0, 2, "DeviceUsageChanged"), "device_id"),
                              number_of(member(p, 1, 2, "DeviceUsageChanged"), "usage")};
  if (tag == "VeltanDiscovered") return VeltanDiscovered{livelink::read_veltan(p)};
  if (tag == "VeltanRemoved") return VeltanRemoved{id_of(p, "VeltanRemoved")};
  if (tag == "VeltanHealthChanged")
    return VeltanHealthChanged{id_of(member(p, 0, 2, "VeltanHealthChanged"), "veltan_id"),
                               enum_of(member(p, 1, 2, "VeltanHealthChanged"), "health",
                                       {Health::Healthy, Health::Degraded, Health::Offline})};
  if (tag == "VeltanLoadChanged")
    return VeltanLoadChanged{id_of(member(p, 0, 2, "VeltanLoadChanged"), "veltan_id"),
                             number_of(member(p, 1, 2, "VeltanLoadChanged"), "load")};
  if (tag == "DeviceAssigned")
    return DeviceAssigned{id_of(member(p, 0, 2, "DeviceAssigned"), "device_id"),
                          id_of(member(p, 1, 2, "DeviceAssigned"), "veltan_id")};
  if (tag == "DeviceUnassigned")
    return DeviceUnassigned{id_of(member(p, 0, 2, "DeviceUnassigned"), "device_id"),
                            id_of(member(p, 1, 2, "DeviceUnassigned"), "veltan_id")};
  // Keys are compared exactly, including case, so "deviceRemoved" ends up here.
  throw std::invalid_argument("unknown variant `" + tag + "`");
}

}  // namespace orvane::ui::panels
