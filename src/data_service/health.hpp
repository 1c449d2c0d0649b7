#pragma once
// Which local services are alive right now: every service socket in the runtime directories is
// asked "health.liveness" at the same time, and the answers are summed up in one JSON document.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orvane/core/net/transport_endpoint.hpp"

namespace orvane::data_service::health {

struct DiscoveredEndpoint {
  std::string name;
  std::filesystem::path path;
};

struct VeltanHealth {
  std::string veltan;
  bool alive = false;
  std::string status;  // as reported, or "alive", "unknown", "error", "timeout"
  std::optional<std::string> version;
  std::optional<std::string> error;
};

/// The bound of one probe, both attempts included.
inline constexpr std::chrono::seconds probe_deadline{3};

/// The service name of a socket file name, none when the file is not probed.
std::optional<std::string> service_name(std::string_view file_name);

/// The sockets of QUENMAR_RUNTIME_DIR, XDG_RUNTIME_DIR/quenmar and /run/membrane, one per name.
std::vector<DiscoveredEndpoint> discover_veltan_sockets();

/// Probes every socket at once; {"alive_count","source","total_count","veltans"}. Never fails.
boost::asio::awaitable<nlohmann::json> query_all_health();

/// The probes of the given sockets, sorted by name (what `query_all_health` reports).
boost::asio::awaitable<std::vector<VeltanHealth>> probe_all(std::vector<DiscoveredEndpoint> sockets,
                                                            std::chrono::milliseconds deadline = probe_deadline);

/// One probe with its deadline; never fails.
boost::asio::awaitable<VeltanHealth> probe(std::string name, core::TransportEndpoint endpoint,
                                           std::chrono::milliseconds deadline = probe_deadline);

/// The "result" of the first reply object that has one. Throws std::runtime_error.
nlohmann::json parse_first_result(std::string_view reply);

nlohmann::json to_json(const VeltanHealth& h);

}  // namespace orvane::data_service::health
