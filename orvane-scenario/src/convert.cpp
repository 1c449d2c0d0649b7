// Scenario services into core service descriptions; the graph places each node at the
// "x"/"y" properties written here.

#include <chrono>
#include <string>

#include "orvane/core/serial/json.hpp"
#include "orvane/scenario/convert.hpp"

namespace orvane::ui::scenario {
namespace {

// Turns scenario services into the core's service descriptions. to_veltan_infos walks a fully
// loaded scenario and calls to_veltan_info for one record at a time; a streamed read can call
// to_veltan_info directly. The fixed fields go to the constructor, and the rest becomes named
// entries in the property map, with lists and ranges stored as JSON text. The only state kept
// between calls is a per-thread property map, used to share key lists.
std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A value that cannot be written gives an empty string, so one bad list does not abort the
// conversion; the property is then still present, but empty.
template <class T> std::string compact_json(const T& value) {
  try {
    return core::serial::write_json(value);
  } catch (const std::exception&) {
    return {};
  }
}

// Both bounds are inclusive: 90 is Healthy, 89 and 50 are Warning, 49 is Critical.
core::VeltanHealthStatus health_of(std::uint8_t score) {
  if (score >= 90) return core::VeltanHealthStatus::Healthy;
  if (score >= 50) return core::VeltanHealthStatus::Warning;
  return core::VeltanHealthStatus::Critical;
}

}  // namespace

core::VeltanInfo to_veltan_info(const VeltanDefinition& def) {
  core::VeltanInfo info(def.id, def.name, def.veltan_type, "scenario://" + def.id, def.capabilities,
                        health_of(def.health), now_seconds());
  auto& p = info.properties;
  p.insert_or_assign("family", core::PropertyValue(def.family));
  p.insert_or_assign("scenario_type", core::PropertyValue(def.veltan_type));
  p.insert_or_assign("status", core::PropertyValue(def.status));
  p.insert_or_assign("health", core::PropertyValue(def.health));
  p.insert_or_assign("confidence", core::PropertyValue(def.confidence));
  // The same confidence value is stored under two keys, as the family is under "family" and
  // "family_id"; change both of a pair together.
  p.insert_or_assign("trust_level", core::PropertyValue(def.confidence));
  p.insert_or_assign("family_id", core::PropertyValue(def.family));
  p.insert_or_assign("x", core::PropertyValue(static_cast<double>(def.position.x)));
  p.insert_or_assign("y", core::PropertyValue(static_cast<double>(def.position.y)));
  if (!def.capabilities.empty()) p.insert_or_assign("capabilities", core::PropertyValue(compact_json(def.capabilities)));
  if (!def.data_bindings.empty()) {
    p.insert_or_assign("data_bindings_json", core::PropertyValue(compact_json(def.data_bindings)));
  }
  if (!def.threshold_ranges.empty()) {
    p.insert_or_assign("threshold_ranges_json", core::PropertyValue(compact_json(def.threshold_ranges)));
  }
  const auto& m = def.metrics;
  // A reading of zero leaves the key out altogether, here and for the counts below, so an absent
  // key can mean either "not given" or "zero".
  if (m.cpu_percent > 0.0f) p.insert_or_assign("cpu_percent", core::PropertyValue(static_cast<double>(m.cpu_percent)));
  const std::pair<const char*, std::uint64_t> counts[] = {{"memory_mb", m.memory_mb},
                                                         {"uptime_seconds", m.uptime_seconds},
                                                         {"requests_per_second", m.requests_per_second},
                                                         {"active_veltans", m.active_veltans}};
  for (const auto& [key, n] : counts) {
    if (n != 0) p.insert_or_assign(key, core::PropertyValue(static_cast<double>(n)));
  }
  // Without this block none of its keys exist. With it the flags are written even when false,
  // unlike the metrics above.
  if (def.proprioception) {
    const auto& pr = *def.proprioception;
    p.insert_or_assign("knows_about", core::PropertyValue(static_cast<double>(pr.self_awareness.knows_about)));
    p.insert_or_assign("active_sockets", core::PropertyValue(static_cast<double>(pr.sensory.active_sockets)));
    const std::pair<const char*, bool> flags[] = {{"can_coordinate", pr.self_awareness.can_coordinate},
                                                 {"has_security", pr.self_awareness.has_security},
                                                 {"has_discovery", pr.self_awareness.has_discovery},
                                                 {"has_compute", pr.self_awareness.has_compute},
                                                 {"can_deploy", pr.motor.can_deploy},
                                                 {"can_execute_graphs", pr.motor.can_execute_graphs},
                                                 {"can_coordinate_veltans", pr.motor.can_coordinate_veltans}};
    for (const auto& [key, b] : flags) p.insert_or_assign(key, core::PropertyValue(b));
    if (pr.sensory.last_scan) p.insert_or_assign("last_scan", core::PropertyValue(*pr.sensory.last_scan));
  }
  // A million services keep what they hold, not what their growth reserved, and services with
  // the same properties share one list of their names.
  p.shrink_to_fit();
  // Holds the map whose key list later services on this thread try to share. When sharing is
  // refused, the current map becomes the new reference. Being thread-local, it needs no lock.
  thread_local core::PropertyMap last;
  if (!p.share_keys_with(last)) last = p;
  return info;
}

// Keeps file order. A scenario from a streamed load has an empty service list and so gives an
// empty result here.
std::vector<core::VeltanInfo> to_veltan_infos(const Scenario& scenario) {
  std::vector<core::VeltanInfo> out;
  out.reserve(scenario.ecosystem.veltans.size());
  for (const auto& def : scenario.ecosystem.veltans) out.push_back(to_veltan_info(def));
  return out;
}

}  // namespace orvane::ui::scenario
