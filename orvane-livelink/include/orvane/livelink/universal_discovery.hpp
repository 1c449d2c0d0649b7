#pragma once
// Finding one service that offers a wanted capability, by several methods tried in order until
// one answers: the environment, the discovery file, the discovery service and the sockets of the
// socket directories by default; mDNS, HTTP endpoints and the mesh relay on request. Each method
// stands on a provider the rest of the program uses, and each of its calls has a deadline.

#include <utility>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace orvane::livelink {

enum class DiscoveryMethod : std::uint8_t { Environment, ConfigFile, DiscoveryService, UnixSocket, Mdns, Http, ServiceMesh };

/// "environment", "config", "discovery-service", "unix-socket", "mdns", "http", "service-mesh".
std::string_view to_string(DiscoveryMethod m) noexcept;
inline std::ostream& operator<<(std::ostream& os, DiscoveryMethod m) { return os << to_string(m); }

struct DiscoveredService {
  std::string name;
  /// The capability that was asked for.
  std::string capability;
  /// A socket path, "http(s)://host:port", or "tcp://host:port", as the source gave it.
  std::string endpoint;
  /// "jsonrpc", "http", or what the discovery file says; none when the source did not say.
  std::optional<std::string> protocol;
  /// What the service said it offers; empty when it was not asked.
  std::vector<std::string> capabilities;
  DiscoveryMethod method = DiscoveryMethod::Environment;
  bool operator==(const DiscoveredService&) const = default;
};

class UniversalDiscovery {
 public:
  /// The methods beyond the list, with what they need.
  struct Options {
    /// Socket directories for the socket method; empty: the standard search directories.
    std::vector<std::filesystem::path> socket_dirs;
    /// Base URLs asked by the HTTP method.
    std::vector<std::string> http_endpoints;
    /// The bound of one whole question, all its methods and queries together.
    std::chrono::milliseconds question_timeout{5000};
  };

  /// Environment, discovery file, discovery service, sockets.
  UniversalDiscovery();
  explicit UniversalDiscovery(std::vector<DiscoveryMethod> methods);
  UniversalDiscovery(std::vector<DiscoveryMethod> methods, Options options);

  const std::vector<DiscoveryMethod>& methods() const noexcept { return methods_; }

  /// The first method's answer, in list order; none when no method found the capability within
  /// `Options::question_timeout`. A method that fails is logged at DEBUG and the next one is tried.
  boost::asio::awaitable<std::optional<DiscoveredService>> discover_capability(std::string capability) const;

  /// ORVANE_<CAPABILITY>_ENDPOINT (upper case, "." and "-" as "_"), when set and not empty; a
  /// value that is not UTF-8 is passed over with a WARN.
  std::optional<DiscoveredService> discover_via_environment(std::string_view capability) const;
  /// The first entry that matches, in the first discovery file that exists and reads (a file
  /// that does not read is logged and passed over).
  std::optional<DiscoveredService> discover_via_config(std::string_view capability) const;
  /// One PTR question for the capability's mDNS type; the first provider that answers.
  boost::asio::awaitable<std::optional<DiscoveredService>> discover_via_mdns(std::string capability) const;
  /// The first of `Options::http_endpoints` whose capability list matches, within
  /// `Options::question_timeout`.
  boost::asio::awaitable<std::optional<DiscoveredService>> discover_via_http(std::string capability) const;
  /// The first socket of the socket directories whose "capabilities.list" matches.
  boost::asio::awaitable<std::optional<DiscoveredService>> discover_via_unix_socket(std::string capability) const;
  /// The discovery service's first veltan for the capability ("discovery.query").
  boost::asio::awaitable<std::optional<DiscoveredService>> query_discovery_service(std::string capability) const;
  /// The installed mesh relay's gateway, when its capability list matches.
  boost::asio::awaitable<std::optional<DiscoveredService>> query_service_mesh(std::string capability) const;

  /// The capability list of the socket's "capabilities.list" answer. Throws DiscoveryError.
  boost::asio::awaitable<std::vector<std::string>> query_unix_socket(std::filesystem::path path) const;
  /// The capability list of any endpoint: a socket path (or "unix://" path) is asked
  /// "capabilities.list"; an http(s) URL is fetched and its JSON body read. Throws DiscoveryError.
  boost::asio::awaitable<std::vector<std::string>> query_generic_endpoint(std::string endpoint) const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  boost::asio::awaitable<std::optional<DiscoveredService>> run(DiscoveryMethod m, std::string capability,
                                                               TimePoint deadline) const;
  boost::asio::awaitable<std::optional<DiscoveredService>> run_until(DiscoveryMethod m, std::string capability,
                                                                     TimePoint deadline) const;
  boost::asio::awaitable<std::optional<DiscoveredService>> http_until(std::string capability, TimePoint deadline) const;
  boost::asio::awaitable<std::vector<std::string>> query_endpoint(std::string endpoint,
                                                                  std::chrono::steady_clock::duration time) const;

  std::vector<DiscoveryMethod> methods_;
  Options options_;
};

}  // namespace orvane::livelink
