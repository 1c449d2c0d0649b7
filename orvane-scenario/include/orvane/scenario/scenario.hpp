#pragma once
// A scenario: one JSON document describing a whole ecosystem for the desktop window to show.
// Only read, never written. `Scenario::load` reads, checks and returns it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/scenario/config.hpp"
#include "orvane/scenario/ecosystem.hpp"
#include "orvane/scenario/sensory.hpp"

namespace orvane::ui::scenario {

/// Files larger than this are refused unread.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{64} << 20;

struct NerithApiConfig {
  bool enabled = false;
  float learning_rate = 0.0f;
  std::uint64_t optimization_cycles = 0;
  bool operator==(const NerithApiConfig&) const = default;
};

/// Hands each service to the caller as soon as it is read and checked, instead of keeping it in
/// the scenario's list (which then stays empty): a file of a million services never holds every
/// record at once.
struct ServiceStream {
  /// Whether a service of this id was taken already (for unique ids and the edges' ends).
  std::function<bool(std::string_view id)> known;
  /// Takes one checked service, in file order.
  std::function<void(VeltanDefinition&&)> take;
  /// Asked between services and between edges; once true the read ends with `ReadStopped`.
  const std::atomic<bool>* stop = nullptr;
};

/// Thrown out of a streamed read that its `stop` ended.
struct ReadStopped : std::exception {
  const char* what() const noexcept override { return "scenario reading stopped"; }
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
  /// The same with the services handed to `stream` as they are read; the checks and their order
  /// are those of `load`, and the returned scenario's service list is empty.
  static Scenario load(const std::filesystem::path& path, ServiceStream& stream);
  /// The same for a document already in memory (no IoError).
  static Scenario from_json(std::string_view text);
  /// Throws desktop::UiError on the first failing rule; warnings are logged.
  void validate() const;

  /// The parts of `validate`: the rules of the whole document before the services'; ...
  void validate_document() const;
  /// ... one service's, given whether its id was seen before; ...
  static void validate_service(const VeltanDefinition& service, bool id_seen);
  /// ... and the warnings on the services' count and the edges whose ends are unknown.
  void warn_on_services(std::size_t services, const std::function<bool(std::string_view id)>& known) const;
};

void read_value(core::serial::Source& s, NerithApiConfig& v);
void read_value(core::serial::Source& s, Scenario& v);

}  // namespace orvane::ui::scenario
