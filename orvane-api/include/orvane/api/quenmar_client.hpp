#pragma once
// The client of the orchestration runtime's (Quenmar's) HTTP interface: its service list and its
// topology, and the conversion of a described service into a `VeltanInfo`.

#include <utility>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/api/quenmar_error.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/ipc/http_client.hpp"

namespace orvane::api {

/// One service as the orchestration runtime reports it.
struct DiscoveredVeltan {
  std::string id;
  std::string name;
  std::string veltan_type;
  std::string endpoint;
  std::vector<std::string> capabilities;
  std::string health;
  std::uint64_t last_seen = 0;

  /// `VeltanInfo::new` of these values; the health text compared in lower case ("healthy",
  /// "warning", "critical"; anything else is Unknown).
  core::VeltanInfo into_veltan_info() &&;
};

/// The answer of GET {base}/api/v1/veltans/discovered.
struct DiscoveryResponse {
  std::vector<DiscoveredVeltan> veltans;
};

struct TopologyNode {
  std::string id;
  std::string name;
  std::string veltan_type;
};

/// The answer of GET {base}/api/v1/topology.
struct TopologyResponse {
  std::vector<TopologyNode> nodes;
  std::vector<core::TopologyEdge> edges;
};

void read_value(core::serial::Source& s, DiscoveredVeltan& v);
void write_value(core::serial::Sink& s, const DiscoveredVeltan& v);
void read_value(core::serial::Source& s, DiscoveryResponse& v);
void read_value(core::serial::Source& s, TopologyNode& v);
void read_value(core::serial::Source& s, TopologyResponse& v);

class QuenmarClient {
 public:
  /// Keeps the URL as given (it is not parsed here); a 30-second HTTP time-out.
  explicit QuenmarClient(std::string base_url);

  const std::string& base_url() const noexcept { return base_url_; }
  bool offline() const noexcept { return offline_; }
  const ipc::LocalHttpClient& client() const noexcept { return client_; }

  /// The services the runtime has discovered. Throws QuenmarClientError: Connection (the
  /// request failed), ApiError (a status outside 200..299), Parse (an unreadable body).
  boost::asio::awaitable<std::vector<core::VeltanInfo>> discover_veltans() const;
  /// The runtime's topology edges; errors as `discover_veltans`.
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;

 private:
  ipc::LocalHttpClient client_;
  std::string base_url_;
  bool offline_ = false;
};

}  // namespace orvane::api
