#pragma once
// HTTP visualization providers found on the local network by multicast DNS. A run sends one PTR
// question for a service type, listens for answers, and turns every answer that names that type
// into a provider; the provider then serves veltans and topology over HTTP.
//
// The records of an answer are followed by name: PTR of the queried service type → SRV of that
// instance (chosen by priority and weight) → A/AAAA of the SRV target; TXT of the instance gives
// name and capabilities. Answers and additional records are read alike.

#include <utility>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/discovery/dns_parser.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/provider.hpp"
#include "orvane/ipc/http_client.hpp"

namespace orvane::discovery {

inline constexpr const char* kVisualizationServiceType = "_visualization-provider._tcp.local";

/// `source_host` is the sender's address as a host text (IPv6 in brackets), used when the
/// response carries no address for the SRV target. Throws DiscoveryError: NoAdvertisedPort when
/// no SRV record of the service is present, MdnsFailed when the records name another service.
ProviderMetadata provider_from_records(const ParsedRecords& records, const std::string& service_type,
                                       const std::string& source_host);

/// Both stages: the DNS response reader, then `provider_from_records`. Throws DiscoveryError.
ProviderMetadata parse_mdns_response(std::span<const std::uint8_t> message, const std::string& source_host,
                                     const std::string& service_type = kVisualizationServiceType);

class MdnsVisualizationProvider {
 public:
  static constexpr std::chrono::seconds http_timeout{10};
  /// Room for a full jumbo-frame datagram.
  static constexpr std::size_t receive_buffer_len = 9000;
  /// Listening ends after this long without a datagram, but not before `min_listen`.
  static constexpr std::chrono::milliseconds quiet_gap{100};
  static constexpr std::chrono::seconds min_listen{1};

  /// `endpoint` is "http://host:port" without a trailing slash.
  MdnsVisualizationProvider(std::string endpoint, ProviderMetadata metadata);
  static MdnsVisualizationProvider create(std::string endpoint, ProviderMetadata metadata) {
    return MdnsVisualizationProvider(std::move(endpoint), std::move(metadata));
  }

  /// One run under `default_discovery_timeout()`. Returns the providers found (one per endpoint,
  /// in arrival order), also those collected when the time-out passes. Throws DiscoveryError
  /// "mDNS discovery failed: ..." only when the socket cannot be set up.
  static boost::asio::awaitable<std::vector<MdnsVisualizationProvider>> discover_for_service(std::string service_type);
  static boost::asio::awaitable<std::vector<MdnsVisualizationProvider>> discover_for_service(
      std::string service_type, std::chrono::nanoseconds timeout);

  /// An IPv4 UDP socket bound to 0.0.0.0:5353 (address and port reuse, so that a responder on the
  /// same host can share the port), in the group 224.0.0.251, time-to-live 255, broadcast,
  /// non-blocking. Returns the descriptor, which the caller owns. Throws std::system_error.
  static int create_multicast_socket();

  const std::string& endpoint() const noexcept { return endpoint_; }

  /// GET {endpoint}/api/v1/veltans/discovered, body {"veltans": [...]}.
  boost::asio::awaitable<std::vector<core::VeltanInfo>> get_veltans() const;
  /// GET {endpoint}/api/v1/topology, body {"edges": [...]}.
  boost::asio::awaitable<std::vector<core::TopologyEdge>> get_topology() const;
  /// The service list answers with a success status: "mDNS provider at {} is healthy".
  boost::asio::awaitable<std::string> health_check() const;
  ProviderMetadata get_metadata() const { return metadata_; }

 private:
  ipc::LocalHttpClient client_;
  std::string endpoint_;
  ProviderMetadata metadata_;
};

}  // namespace orvane::discovery
