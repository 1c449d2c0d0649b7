#include <utility>

#include "orvane/discovery/dynamic_scenario_provider.hpp"

#include <fmt/format.h>

#include "orvane/core/base/error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/discovery/scenario_provider.hpp"

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::dynamic_scenario_provider";
}  // namespace

std::optional<std::string> DynamicScenarioProvider::get_string(const core::DynamicValue::Object& object,
                                                               std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (const auto* s = it->second.if_string()) return *s;
  return std::nullopt;
}

std::optional<core::PropertyValue> DynamicScenarioProvider::dynamic_to_property(const core::DynamicValue& value) {
  using K = core::DynamicValue::Kind;
  switch (value.kind()) {
    case K::Null: return std::nullopt;
    case K::Bool: return core::PropertyValue(*value.if_bool());
    case K::Number: return core::PropertyValue(*value.if_number());
    case K::String: return core::PropertyValue(*value.if_string());
    case K::Array: {
      core::PropertyValue::Array out;
      for (const auto& e : *value.if_array()) {
        if (auto p = dynamic_to_property(e)) out.push_back(std::move(*p));
      }
      return core::PropertyValue(std::move(out));
    }
    case K::Object: {
      core::PropertyValue::Object out;
      for (const auto& [k, e] : *value.if_object()) {
        if (auto p = dynamic_to_property(e)) out.insert_or_assign(k, std::move(*p));
      }
      return core::PropertyValue(std::move(out));
    }
  }
  return std::nullopt;
}

std::vector<core::VeltanInfo> DynamicScenarioProvider::extract_veltans(const core::DynamicData& data) {
  const core::DynamicValue* eco = data.get("ecosystem");
  if (!eco || !eco->if_object()) throw DiscoveryError::scenario_parse("Missing 'ecosystem' field in scenario");
  auto list = eco->if_object()->find("veltans");
  if (list == eco->if_object()->end() || !list->second.if_array())
    throw DiscoveryError::scenario_parse("Missing 'veltans' array in ecosystem");
  const std::uint64_t now = unix_now_secs();
  std::vector<core::VeltanInfo> out;
  const auto& elements = *list->second.if_array();
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto* obj = elements[i].if_object();
    if (!obj) throw DiscoveryError::scenario_parse(fmt::format("Veltan {} is not an object", i));
    std::vector<std::string> caps;
    if (auto c = obj->find("capabilities"); c != obj->end() && c->second.if_array()) {
      for (const auto& e : *c->second.if_array()) {
        if (const auto* s = e.if_string()) caps.push_back(*s);
      }
    }
    const auto status = get_string(*obj, "status");
    core::VeltanInfo v(get_string(*obj, "id").value_or(fmt::format("veltan-{}", i)),
                       get_string(*obj, "name").value_or(fmt::format("Unknown Veltan {}", i)),
                       get_string(*obj, "type").value_or("Unknown"), "scenario://dynamic", std::move(caps),
                       status ? health_from_status(*status) : core::VeltanHealthStatus::Unknown, now);
    for (const auto& [k, e] : *obj) {
      if (auto p = dynamic_to_property(e)) v.properties.insert_or_assign(k, std::move(*p));
    }
    if (auto family = get_string(*obj, "family")) v.set_family_id(std::move(*family));
    out.push_back(std::move(v));
  }
  return out;
}

DynamicScenarioProvider DynamicScenarioProvider::from_file(const std::filesystem::path& path) {
  const std::string text = read_scenario_text(path);
  core::DynamicData data;
  try {
    data = core::DynamicData::from_json_str(text);
  } catch (const core::OrvaneError& e) {
    throw DiscoveryError::scenario_parse(e.what());
  }
  std::optional<std::string> version;
  if (data.version) {
    version = data.version->to_string();
    core::log::info(kTarget, "📋 Scenario schema version: {}", *version);
  }
  auto veltans = extract_veltans(data);
  core::log::info(kTarget, "📋 Loaded dynamic scenario: {} veltans", veltans.size());
  return DynamicScenarioProvider(std::move(veltans), std::move(version), std::move(data));
}

std::optional<std::string> DynamicScenarioProvider::name() const {
  if (auto n = data_.get_str("name")) return std::string(*n);
  return std::nullopt;
}

boost::asio::awaitable<std::vector<core::VeltanInfo>> DynamicScenarioProvider::get_veltans() const {
  co_return veltans_;
}

boost::asio::awaitable<std::vector<core::TopologyEdge>> DynamicScenarioProvider::get_topology() const {
  co_return scenario_topology(veltans_, false);
}

boost::asio::awaitable<std::string> DynamicScenarioProvider::health_check() const {
  co_return fmt::format("Dynamic scenario provider: {} veltans loaded", veltans_.size());
}

ProviderMetadata DynamicScenarioProvider::get_metadata() const {
  return {fmt::format("Dynamic Scenario: {}", name().value_or("Dynamic Scenario")), "scenario://dynamic", "dynamic",
          {"visualization", "topology"}};
}

}  // namespace orvane::discovery
