#pragma once
// A scenario file read without a schema: the document is kept as `DynamicData`, the services of
// `ecosystem.veltans` are picked out key by key with defaults, and every key of a service object
// is carried into its properties, so that no key of the file is lost to the displays.

#include <utility>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/model/dynamic_schema.hpp"
#include "orvane/core/model/property_value.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/provider.hpp"

namespace orvane::discovery {

class DynamicScenarioProvider {
 public:
  /// Blocking file input. Throws DiscoveryError: "Failed to read file: {}", or "Scenario parse
  /// error: {}" with the document's or the extraction's fault.
  static DynamicScenarioProvider from_file(const std::filesystem::path& path);
  /// Throws DiscoveryError "Scenario parse error: ..." ("Missing 'ecosystem' field in scenario",
  /// "Missing 'veltans' array in ecosystem", "Veltan {} is not an object").
  static std::vector<core::VeltanInfo> extract_veltans(const core::DynamicData& data);
  static std::optional<std::string> get_string(const core::DynamicValue::Object& object, std::string_view key);
  /// Null gives nothing; arrays and objects are converted with their null members left out.
  static std::optional<core::PropertyValue> dynamic_to_property(const core::DynamicValue& value);

  const std::vector<core::VeltanInfo>& veltans() const noexcept { return veltans_; }
  const std::optional<std::string>& version() const noexcept { return version_; }
  /// The document's top-level "name" when it is a string.
  std::optional<std::string> name() const;
  const core::DynamicValue* get_field(std::string_view key) const { return data_.get(key); }

  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  /// "Dynamic scenario provider: {n} veltans loaded"; never fails.
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const;

 private:
  DynamicScenarioProvider(std::vector<core::VeltanInfo> veltans, std::optional<std::string> version,
                          core::DynamicData data)
      : veltans_(std::move(veltans)), version_(std::move(version)), data_(std::move(data)) {}
  std::vector<core::VeltanInfo> veltans_;
  std::optional<std::string> version_;
  core::DynamicData data_;
};

}  // namespace orvane::discovery
