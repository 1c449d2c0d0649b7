#pragma once
// Scenario files: one JSON document describing service nodes with their data channels and
// threshold ranges, and the edges between them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::mesh {

struct ScenarioNode {
  std::string id;
  std::string name;
  std::string type;
  std::string family;
  std::string status;
  std::uint8_t health = 0;
  std::vector<types::DataBinding> data_channels;
  std::vector<types::ThresholdRange> clinical_ranges;
  std::vector<std::string> capabilities;
};

struct ScenarioEcosystem {
  std::vector<ScenarioNode> veltans;
};

struct ScenarioEdge {
  std::string from;
  std::string to;
  std::string edge_type;
  std::string label;
};

/// Failure to load; what() is the display text.
class ScenarioError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Io, Json };
  static ScenarioError io(const std::string& text) { return {Kind::Io, "failed to read scenario file: " + text}; }
  static ScenarioError json(const std::string& text) { return {Kind::Json, "failed to parse scenario JSON: " + text}; }
  Kind kind() const noexcept { return kind_; }

 private:
  ScenarioError(Kind k, const std::string& what) : std::runtime_error(what), kind_(k) {}
  Kind kind_;
};

struct LoadedScenario {
  std::string name;
  std::string description;
  std::string version;
  std::string mode;
  std::optional<std::string> domain;
  ScenarioEcosystem ecosystem;
  std::vector<ScenarioEdge> edges;

  /// Throws ScenarioError (Io for unreadable or non-UTF-8 files, Json otherwise).
  static LoadedScenario from_file(const std::filesystem::path& path);
  /// Throws ScenarioError (Json).
  static LoadedScenario from_json(std::string_view text);

  std::vector<std::reference_wrapper<const types::DataBinding>> all_bindings() const;
  std::vector<std::reference_wrapper<const types::ThresholdRange>> all_thresholds() const;
  /// The given domain, else the first node family of a known science service, else "measurement".
  std::string_view inferred_domain() const;
};

}  // namespace orvane::mesh
