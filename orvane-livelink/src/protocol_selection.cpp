/*
 * Makes the decisions around a connection without opening one: which protocol an endpoint's scheme
 * asks for, which URLs to try, and which socket path it names. It also translates JSON-RPC results
 * and errors into the types of the Fennic client. detect_protocol and parse_unix_socket_path
 * accept the same two socket schemes, so an endpoint judged JsonRpc can go to the latter without a
 * throw.
 */
#include <utility>

#include "orvane/livelink/protocol_selection.hpp"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/ipc/http_client.hpp"
#include "orvane/ipc/json_rpc_client.hpp"

namespace orvane::livelink {

namespace {

// substr clamps to the length of s, so a text shorter than the prefix compares unequal and does
// not throw.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

std::vector<std::string> string_elements(const nlohmann::json& array) {
  std::vector<std::string> out;
  for (const auto& item : array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

// Schemes are compared case-sensitively, and whatever is not recognised ends up as Https.
ConnectionProtocol detect_protocol(std::string_view endpoint) {
  if (starts_with(endpoint, "fennic://")) return ConnectionProtocol::Fennic;
  if (starts_with(endpoint, "unix://") || starts_with(endpoint, "ipc://")) return ConnectionProtocol::JsonRpc;
  if (starts_with(endpoint, "http://") || starts_with(endpoint, "https://")) return ConnectionProtocol::Https;
  core::log::debug("orvane::livelink::protocol_selection", "Unknown protocol for endpoint '{}', defaulting to HTTPS",
                   endpoint);
  return ConnectionProtocol::Https;
}

std::vector<std::string> https_fallback_urls(std::string_view url) {
  std::vector<std::string> out{std::string(url)};
  if (!starts_with(url, "https://")) return out;
  try {
    if (is_loopback_host(ipc::HttpUrl::parse(url).host)) out.push_back("http://" + std::string(url.substr(8)));
  } catch (const ipc::HttpClientError&) {
    // Not a URL we can read: no host to judge, so no plain fallback.
  }
  return out;
}

// Lenient: a field that is missing or of the wrong type keeps its default, and a result that is no
// object leaves the status "unknown".
ipc::fennic::HealthStatus parse_health_from_json(const nlohmann::json& result) {
  ipc::fennic::HealthStatus h;
  h.status = "unknown";
  if (!result.is_object()) return h;
  if (auto it = result.find("status"); it != result.end() && it->is_string()) h.status = it->get<std::string>();
  if (auto it = result.find("version"); it != result.end() && it->is_string()) h.version = it->get<std::string>();
  if (auto it = result.find("uptime_seconds"); it != result.end()) {
    // A JSON value built from a signed integer is not flagged unsigned even when it is positive,
    // hence the second branch. Negative numbers and fractions are ignored.
    if (it->is_number_unsigned()) h.uptime_seconds = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) h.uptime_seconds = it->get<std::uint64_t>();
  }
  auto caps = result.find("capabilities");
  // The second key is consulted only if "capabilities" is absent. If it is present but no array,
  // the list is left alone.
  if (caps == result.end()) caps = result.find("modalities_active");
  if (caps != result.end() && caps->is_array()) h.capabilities = string_elements(*caps);
  return h;
}

// Strict, unlike the health parser: anything but an object with a "capabilities" array throws. An
// empty array is valid and gives an empty list.
std::vector<std::string> parse_capabilities_from_json(const nlohmann::json& result) {
  if (result.is_object())
    if (auto it = result.find("capabilities"); it != result.end() && it->is_array()) return string_elements(*it);
  throw ipc::FennicClientError::configuration("Response missing 'capabilities' array");
}

// Six kinds fold into four: Io is reported as a connection error and InvalidResponse as an rpc
// error. The return after the switch covers a value that is none of the listed kinds.
ipc::FennicClientError jsonrpc_to_fennic_error(const ipc::JsonRpcClientError& error) {
  using K = ipc::JsonRpcClientError::Kind;
  switch (error.kind()) {
    case K::Connection: return ipc::FennicClientError::connection(error.message());
    case K::JsonRpc: return ipc::FennicClientError::rpc(error.message());
    case K::Serialization: return ipc::FennicClientError::serialization(error.message());
    case K::Timeout: return ipc::FennicClientError::timeout(error.message());
    case K::Io: return ipc::FennicClientError::connection(error.message());
    case K::InvalidResponse: return ipc::FennicClientError::rpc(error.message());
  }
  return ipc::FennicClientError::rpc(error.message());
}

std::filesystem::path parse_unix_socket_path(std::string_view endpoint) {
  if (starts_with(endpoint, "unix://")) return std::filesystem::path(std::string(endpoint.substr(7)));
  if (starts_with(endpoint, "ipc://")) return std::filesystem::path(std::string(endpoint.substr(6)));
  throw ipc::FennicClientError::configuration("Invalid Unix socket endpoint (expected unix:// or ipc://): " +
                                              std::string(endpoint));
}

}  // namespace orvane::livelink
