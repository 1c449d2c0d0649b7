#pragma once
// A scenario: one JSON document describing a whole ecosystem for the desktop window to show.
// Only read, never written. `Scenario::load` reads, checks and returns it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/ui/scenario/config.hpp"
#include "orvane/ui/scenario/ecosystem.hpp"
#include "orvane/ui/scenario/sensory.hpp"

namespace orvane::ui::scenario {

/// Files larger than this are refused unread.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{64} << 20;

struct NerithApiConfig {
  bool enabled = false;
  float learning_rate = 0.0f;
  std::uint64_t optimization_cycles = 0;
  bool operator==(const NerithApiConfig&) const = default;
};

struct Scenario {
  std::string name;
  std::string description;
  std::string version;
  std::string mode;
  UiConfig ui_config = UiConfig::absent();
  Ecosystem ecosystem;
  NerithApiConfig nerith_api;
  SensoryConfig sensory_config;
  std::vector<core::TopologyEdge> edges;

  /// Reads, checks and returns the file at `path`. Throws desktop::UiError (scenario variant):
  /// IoError for a file that cannot be read or is over `kMaxScenarioBytes`, JsonError for a
  /// document the reader refuses, else the first failing check.
  static Scenario load(const std::filesystem::path& path);
  /// The same for a document already in memory (no IoError).
  static Scenario from_json(std::string_view text);
  /// Throws desktop::UiError on the first failing rule; warnings are logged.
  void validate() const;
};

void read_value(core::serial::Source& s, NerithApiConfig& v);
void read_value(core::serial::Source& s, Scenario& v);

}  // namespace orvane::ui::scenario
