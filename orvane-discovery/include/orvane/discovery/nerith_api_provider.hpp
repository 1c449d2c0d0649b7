#pragma once
// The client of the coordination service (the Nerith API): finds its socket, proves something
// answers there, and makes JSON-RPC 2.0 calls on it, one connection and one line each way per call.
// Every call is bounded: connect, write and read each within `call_timeout`, answers 16 MiB at most.

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/provider.hpp"
#include "orvane/interaction/proprioception.hpp"

namespace orvane::core::serial {
class Source;
}

namespace orvane::discovery {

class NerithApiProvider {
 public:
  /// Bound of each connect, write and read of a call.
  static constexpr std::chrono::seconds call_timeout{10};

  /// Finds "quenmar-nerith-api-{family}.sock" in the search directories and probes the first one
  /// found with "nerith_api.get_proprioception". Throws DiscoveryError.
  static boost::asio::awaitable<NerithApiProvider> discover(std::optional<std::string> family_id = std::nullopt);
  static std::vector<std::filesystem::path> get_search_paths();

  NerithApiProvider(NerithApiProvider&& other) noexcept
      : socket_path_(std::move(other.socket_path_)), request_id_(other.request_id_.load()) {}

  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }

  /// One request; the answer's `result`. `params` defaults to an empty object. Throws DiscoveryError.
  boost::asio::awaitable<nlohmann::json> call_method(std::string method, std::optional<nlohmann::json> params) const;
  boost::asio::awaitable<nlohmann::json> call_method(std::string method) const;

  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  /// Where `read_veltans` puts each listed service as it is read. `restart` comes before each list:
  /// it drops those put so far (an answer object that repeats "veltans" keeps only its last list)
  /// and gets the number of elements the list holds, 0 when not known, to make room for them.
  struct VeltanReceiver {
    std::function<void(core::VeltanInfo&&)> add;
    std::function<void(std::size_t expected)> restart;
  };
  /// `get_veltans` without the list in between (a large answer is read straight into its final
  /// place); the count of services put. Throws DiscoveryError as `get_veltans` does.
  boost::asio::awaitable<std::size_t> read_veltans(VeltanReceiver receiver) const;
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  /// The coordinator's self-report, read as its record ("proprioception data" errors).
  boost::asio::awaitable<interaction::proprioception::ProprioceptionData> get_proprioception() const;
  boost::asio::awaitable<nlohmann::json> get_metrics() const;
  /// Asks for the proprioception snapshot; "Nerith API at {} is healthy" on success.
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const;

  /// The lenient mappings of the answers (never fail on odd elements).
  static core::VeltanInfo parse_veltan(const nlohmann::json& value);
  /// Throws DiscoveryError "Expected array of connections".
  static std::vector<core::TopologyEdge> parse_topology_edges(const nlohmann::json& result);

  /// For tests and callers that already know the socket: no probe is made.
  static NerithApiProvider at(std::filesystem::path socket_path) { return NerithApiProvider(std::move(socket_path)); }

 private:
  friend class NerithGraphClient;
  explicit NerithApiProvider(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}
  /// `call_method` with the result read by `read_result` as it arrives (no generic value).
  boost::asio::awaitable<nlohmann::json> call_method(
      std::string method, std::optional<nlohmann::json> params,
      const std::function<void(core::serial::Source&)>& read_result) const;
  std::filesystem::path socket_path_;
  mutable std::atomic<std::uint64_t> request_id_{1};
};

/// One stored graph as the coordination service describes it.
struct GraphMetadata {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string modified_at;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  bool operator==(const GraphMetadata&) const = default;
};

enum class ExecutionStatus : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };

/// The state of one graph run as the coordination service reports it.
struct ExecutionResult {
  std::string execution_id;
  ExecutionStatus status = ExecutionStatus::Pending;
  std::optional<std::string> error;
  bool operator==(const ExecutionResult&) const = default;
};

/// The graph methods of the coordination service, over a provider its user keeps. Each method
/// is one call ("nerith_api.<operation>"); call failures are returned unchanged except by
/// `list_graphs`, and an answer of the wrong shape is "Provider 'Nerith API' returned invalid data".
class NerithGraphClient {
 public:
  explicit NerithGraphClient(const NerithApiProvider& provider) : provider_(provider) {}
  /// Stores `graph` ({"graph": ...}); the id the service gave it (the result's "id").
  boost::asio::awaitable<std::string> save_graph(nlohmann::json graph) const;
  /// The stored graph document of `id`, as the service returns it.
  boost::asio::awaitable<nlohmann::json> load_graph(std::string id) const;
  /// Throws DiscoveryError: "Provider 'Nerith API' returned invalid data: Failed to list graphs: ..."
  /// for any call failure, "Expected array (Nerith API graphs)" for a result without "graphs".
  boost::asio::awaitable<std::vector<GraphMetadata>> list_graphs() const;
  boost::asio::awaitable<ExecutionResult> execute_graph(std::string id) const;
  boost::asio::awaitable<void> cancel_execution(std::string execution_id) const;
  boost::asio::awaitable<void> delete_graph(std::string id) const;
  boost::asio::awaitable<void> update_graph_metadata(std::string id, std::string name,
                                                     std::optional<std::string> description) const;

 private:
  const NerithApiProvider& provider_;
};

/// An object with the seven members (`description` may be absent or null, others are ignored, a
/// repeated one fails) or an array of the seven values in field order.
void read_value(core::serial::Source& s, GraphMetadata& v);
/// Reads one element of "graphs"; none when it does not read.
std::optional<GraphMetadata> read_graph_metadata(const nlohmann::json& value);
/// {"execution_id": text, "status": "pending" | "running" | "completed" | "failed" | "cancelled",
/// "error": text or null (optional)}; none when it does not read.
std::optional<ExecutionResult> read_execution_result(const nlohmann::json& value);

}  // namespace orvane::discovery
