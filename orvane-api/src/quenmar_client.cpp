/*
 * Fetches the discovered veltans and the topology over HTTP and hands them on as core records. The
 * Record specialisations pair wire names with members, and the read_value and write_value
 * overloads hand the types to the record reader and writer. Both public calls go through get_json,
 * which turns the HTTP client's errors into QuenmarClientError. The veltans then take one more
 * step, into_veltan_info, while the topology's edges go out as they were read.
 */
#include <utility>

#include "orvane/api/quenmar_client.hpp"

#include <algorithm>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/record.hpp"

using boost::asio::awaitable;

namespace orvane::core::serial {

template <> struct Record<api::DiscoveredVeltan> {
  using T = api::DiscoveredVeltan;
  static constexpr std::string_view name = "DiscoveredVeltan";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("veltan_type", &T::veltan_type),
      field("endpoint", &T::endpoint), field("capabilities", &T::capabilities, kDefault),
      field("health", &T::health, kDefault), field("last_seen", &T::last_seen, kDefault));
};
template <> struct Record<api::DiscoveryResponse> {
  using T = api::DiscoveryResponse;
  static constexpr std::string_view name = "DiscoveryResponse";
  static constexpr auto fields = std::make_tuple(field("veltans", &T::veltans));
};
template <> struct Record<api::TopologyNode> {
  using T = api::TopologyNode;
  static constexpr std::string_view name = "TopologyNode";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("name", &T::name, kDefault),
                                                 field("veltan_type", &T::veltan_type, kDefault));
};
template <> struct Record<api::TopologyResponse> {
  using T = api::TopologyResponse;
  static constexpr std::string_view name = "TopologyResponse";
  static constexpr auto fields = std::make_tuple(field("nodes", &T::nodes, kDefault), field("edges", &T::edges));
};

}  // namespace orvane::core::serial

namespace orvane::api {

namespace log = core::log;

void read_value(core::serial::Source& s, DiscoveredVeltan& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const DiscoveredVeltan& v) { core::serial::write_record(s, v); }
void read_value(core::serial::Source& s, DiscoveryResponse& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, TopologyNode& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, TopologyResponse& v) { core::serial::read_record(s, v); }

// Callable on an rvalue alone, because it moves the strings and capabilities out and leaves the
// record used up.
core::VeltanInfo DiscoveredVeltan::into_veltan_info() && {
  // ASCII lower-casing gives the same answer as full Unicode lower-casing here: no other
  // character lower-cases to the letters of the three words alone.
  std::string h = health;
  // Bytes outside A-Z pass unchanged, so UTF-8 text is not damaged: 'H' (72) becomes 'h' (104).
  std::transform(h.begin(), h.end(), h.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // "WARNING" and "Warning" both give Warning; an empty or unlisted word such as "degraded" gives
  // Unknown rather than an error.
  const auto status = h == "healthy"    ? core::VeltanHealthStatus::Healthy
                      : h == "warning"  ? core::VeltanHealthStatus::Warning
                      : h == "critical" ? core::VeltanHealthStatus::Critical
                                        : core::VeltanHealthStatus::Unknown;
  return core::VeltanInfo(std::move(id), std::move(name), std::move(veltan_type), std::move(endpoint),
                          std::move(capabilities), status, last_seen);
}

// The paths below begin with a slash and are appended as they are, so the base URL should end
// without one.
QuenmarClient::QuenmarClient(std::string base_url)
    : client_(ipc::LocalHttpClient::with_timeout(std::chrono::seconds(30))), base_url_(std::move(base_url)) {}

namespace {

// The URL is taken by value so that it lives in the coroutine frame across the wait; the client is
// a reference and must outlive the call.
template <class T> awaitable<T> get_json(const ipc::LocalHttpClient& client, std::string url) {
  ipc::HttpResponse res;
  try {
    res = co_await client.get(url);
  } catch (const ipc::HttpClientError& e) {
    throw QuenmarClientError::connection(url, e.what());
  }
  // Tested before the body is read as JSON, so a 404 with an HTML page is an ApiError with status
  // 404, not a Parse error.
  if (!res.is_success()) throw QuenmarClientError::api_error(res.status, url);
  try {
    co_return std::move(res).json<T>();
  } catch (const ipc::HttpClientError& e) {
    throw QuenmarClientError::parse(e.what());
  }
}

}  // namespace

awaitable<std::vector<core::VeltanInfo>> QuenmarClient::discover_veltans() const {
  auto answer = co_await get_json<DiscoveryResponse>(client_, base_url_ + "/api/v1/veltans/discovered");
  std::vector<core::VeltanInfo> out;
  out.reserve(answer.veltans.size());
  // Moving from each element is fine because the answer is local and not read again.
  for (auto& v : answer.veltans) out.push_back(std::move(v).into_veltan_info());
  log::info("orvane_api::quenmar_client", "Discovered {} veltans from Quenmar at {}", out.size(), base_url_);
  co_return out;
}

awaitable<std::vector<core::TopologyEdge>> QuenmarClient::get_topology() const {
  auto answer = co_await get_json<TopologyResponse>(client_, base_url_ + "/api/v1/topology");
  log::debug("orvane_api::quenmar_client", "Quenmar topology: {} nodes, {} edges", answer.nodes.size(), answer.edges.size());
  // A member of a local is not moved implicitly on return; without the move the edges would be
  // copied.
  co_return std::move(answer.edges);
}

}  // namespace orvane::api
