/*
 * Reads device-management objects from JSON, builds the JSON-RPC messages for the same service and
 * picks values out of its replies. The read_ functions are strict: they go through the field
 * helpers and throw std::invalid_argument at the first field that is missing or has the wrong
 * type. The helpers for replies are lenient and answer with nullopt, nullptr or a default. A
 * build_..._params result is meant as the params of build_jsonrpc_request. Nothing here does
 * network work or keeps state.
 */
#include "orvane/livelink/quenmar.hpp"

#include <array>
#include <stdexcept>

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/network.hpp"

namespace orvane::livelink {

namespace {

using nlohmann::json;

// In these three tables the index is the enumerator value, in both directions: to_string indexes
// with it and variant_of casts it back. The order must follow the enums.
constexpr std::array<std::string_view, 4> kHealth = {"Healthy", "Degraded", "Offline", "Unknown"};
constexpr std::array<std::string_view, 4> kStatus = {"Online", "Offline", "Busy", "Error"};
constexpr std::array<std::string_view, 6> kType = {"GPU", "CPU", "Storage", "Network", "Memory", "Other"};

// The reference points into v and must not outlive it. A key holding null counts as present, so
// rejecting null is left to the caller's type check.
const json& field(const json& v, const char* key) {
  if (!v.is_object()) throw std::invalid_argument(std::string("invalid type: ") + v.type_name() + ", expected a map");
  auto it = v.find(key);
  if (it == v.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
  return *it;
}

// v is the offending value itself, not the object around it, so that the message names the type
// that was found.
[[noreturn]] void wrong(const json& v, const char* expected, const char* key) {
  throw std::invalid_argument(std::string("invalid type: ") + v.type_name() + ", expected " + expected + " for `" +
                              key + "`");
}

std::string text(const json& v, const char* key) {
  const json& f = field(v, key);
  if (!f.is_string()) wrong(f, "a string", key);
  return f.get<std::string>();
}

// Integers are accepted too and converted, so 3 reads as 3.0.
double number(const json& v, const char* key) {
  const json& f = field(v, key);
  if (!f.is_number()) wrong(f, "f64", key);
  return f.get<double>();
}

// One element of another type rejects the whole list; nothing is skipped.
std::vector<std::string> text_list(const json& v, const char* key) {
  const json& f = field(v, key);
  if (!f.is_array()) wrong(f, "a sequence", key);
  std::vector<std::string> out;
  for (const auto& item : f) {
    if (!item.is_string()) wrong(item, "a string", key);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The key must exist, but its value may be of any type, null included. A v that is no object gives
// null; the read_ functions do not get that far with one, since their first text() call throws.
json metadata(const json& v) {
  if (!v.is_object()) return json();
  auto it = v.find("metadata");
  if (it == v.end()) throw std::invalid_argument("missing field `metadata`");
  return *it;
}

// The match is exact, so for kStatus "Busy" gives index 2 and "busy" throws. N is deduced from the
// table, which keeps the loop within it.
template <class E, std::size_t N>
E variant_of(const json& v, const char* key, const std::array<std::string_view, N>& names) {
  const std::string name = text(v, key);
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<E>(i);
  throw std::invalid_argument("unknown variant `" + name + "` for `" + key + "`");
}

}  // namespace

// These index without a range check, so v must be one of the enumerators that the table covers.
std::string_view to_string(Health v) noexcept { return kHealth[static_cast<std::size_t>(v)]; }
std::string_view to_string(DeviceStatus v) noexcept { return kStatus[static_cast<std::size_t>(v)]; }
std::string_view to_string(DeviceType v) noexcept { return kType[static_cast<std::size_t>(v)]; }

// Fields are checked in the order written, so the exception tells of the first bad one and no
// partly filled Device is returned.
Device read_device(const json& v) {
  Device d;
  d.id = text(v, "id");
  d.name = text(v, "name");
  d.device_type = variant_of<DeviceType>(v, "device_type", kType);
  d.status = variant_of<DeviceStatus>(v, "status", kStatus);
  d.resource_usage = number(v, "resource_usage");
  // Calling find directly is fine here because text() above has already rejected anything but an
  // object. Absent and null both mean unassigned; any other non-string throws.
  if (auto it = v.find("assigned_to"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) wrong(*it, "a string", "assigned_to");
    d.assigned_to = it->get<std::string>();
  }
  d.metadata = metadata(v);
  return d;
}

Veltan read_veltan(const json& v) {
  Veltan t;
  t.id = text(v, "id");
  t.name = text(v, "name");
  t.capabilities = text_list(v, "capabilities");
  t.health = variant_of<Health>(v, "health", kHealth);
  t.load = number(v, "load");
  t.assigned_devices = text_list(v, "assigned_devices");
  t.metadata = metadata(v);
  return t;
}

NicheTemplate read_niche_template(const json& v) {
  NicheTemplate n;
  n.id = text(v, "id");
  n.name = text(v, "name");
  n.description = text(v, "description");
  n.required_veltans = text_list(v, "required_veltans");
  n.optional_veltans = text_list(v, "optional_veltans");
  n.metadata = metadata(v);
  return n;
}

// params is written as given, so a null value still appears as "params": null.
json build_jsonrpc_request(std::string_view method, json params, std::uint64_t id) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", id}};
}

// nullopt means that there is no "result" key. A reply with "result": null gives an optional that
// holds a JSON null, so callers must test the optional and the value separately.
std::optional<json> parse_jsonrpc_result(const json& response) {
  if (!response.is_object()) return std::nullopt;
  auto it = response.find("result");
  if (it == response.end()) return std::nullopt;
  return *it;
}

// The same distinction applies: "error": null gives an engaged optional, not nullopt.
std::optional<json> parse_jsonrpc_error(const json& response) {
  if (!response.is_object()) return std::nullopt;
  auto it = response.find("error");
  if (it == response.end()) return std::nullopt;
  return *it;
}

std::string health_response_status(const json& answer) {
  if (answer.is_object())
    if (auto it = answer.find("status"); it != answer.end() && it->is_string()) return it->get<std::string>();
  return "unknown";
}

// nullopt keeps a reply that says nothing about health, or says it in another type, apart from a
// plain false.
std::optional<bool> health_response_healthy(const json& answer) {
  if (answer.is_object())
    if (auto it = answer.find("healthy"); it != answer.end() && it->is_boolean()) return it->get<bool>();
  return std::nullopt;
}

// niche.id is not sent.
json build_deploy_niche_params(const NicheTemplate& niche) {
  return json{{"name", niche.name},
              {"description", niche.description},
              {"required_veltans", niche.required_veltans},
              {"optional_veltans", niche.optional_veltans},
              {"metadata", niche.metadata}};
}

json build_assign_device_params(std::string_view device_id, std::string_view veltan_id) {
  return json{{"device_id", device_id}, {"veltan_id", veltan_id}};
}

// The inner braces hold only strings, not key and value pairs, so the JSON library builds an array
// from them.
json build_subscribe_events_params() {
  return json{{"events", {"device.added", "device.removed", "veltan.status", "niche.deployed"}}};
}

// The pointer refers into answer and is valid only as long as it. The type of the value is not
// checked, so it may be null or a number.
const json* extract_niche_id_from_response(const json& answer) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find("niche_id");
  return it == answer.end() ? nullptr : &*it;
}

discovery::ProviderMetadata quenmar_provider_metadata(std::string endpoint) {
  return {"Device Management Provider", std::move(endpoint), "json-rpc+websocket",
          {"device.discovery", "device.assignment", "niche.deployment", "real-time.events"}};
}

// The environment variable wins over the built-in default.
std::string derive_websocket_endpoint() {
  if (auto v = core::env::var("QUENMAR_WS_ENDPOINT")) return std::move(*v);
  return core::constants::network::default_quenmar_ws_events_url();
}

}  // namespace orvane::livelink
