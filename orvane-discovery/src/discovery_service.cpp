#include <utility>

#include "orvane/discovery/discovery_service.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "line_exchange.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/ipc/socket_path.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::discovery_service_client";
constexpr std::string_view kMethods = "orvane_discovery::discovery_service_client::methods";
constexpr std::string_view kProvider = "orvane_discovery::discovery_service_provider";

core::VeltanHealthStatus health_from(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  using H = core::VeltanHealthStatus;
  if (text == "healthy" || text == "ok") return H::Healthy;
  if (text == "warning" || text == "degraded") return H::Warning;
  if (text == "critical" || text == "error" || text == "unhealthy") return H::Critical;
  return H::Unknown;
}

core::VeltanInfo parse_record(const json& v) {
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(k);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text("id");
  if (!id) throw DiscoveryError::missing_field("id", "");
  auto name = text("name");
  if (!name) throw DiscoveryError::missing_field("name", "");
  auto endpoint = text("endpoint");
  if (!endpoint) throw DiscoveryError::missing_field("endpoint", "");
  std::string type = text("veltan_type").value_or(text("type").value_or("unknown"));
  std::vector<std::string> caps;
  if (auto it = v.find("capabilities"); it != v.end() && it->is_array()) caps = parse_capabilities(*it);
  // An unknown or missing health text is not evidence of health.
  auto health = text("health");
  std::uint64_t last_seen = 0;
  if (auto it = v.find("last_seen"); it != v.end() && it->is_number_unsigned()) last_seen = it->get<std::uint64_t>();
  return core::VeltanInfo(*id, *name, type, *endpoint, std::move(caps),
                          health ? health_from(*health) : core::VeltanHealthStatus::Unknown, last_seen);
}

json capability_params(const std::string& c) {
  json p = json::object();
  p["capability"] = c;
  return p;
}

}  // namespace

DiscoveryServiceClient DiscoveryServiceClient::discover(std::optional<std::string> family_id) {
  namespace net = core::constants::network;
  if (auto explicit_path = core::env::var("DISCOVERY_SOCKET")) {
    std::error_code ec;
    if (std::filesystem::exists(*explicit_path, ec)) {
      core::log::info(kTarget, "🔍 Using explicit DISCOVERY_SOCKET: {}", *explicit_path);
      return DiscoveryServiceClient(*explicit_path);
    }
    core::log::warn(kTarget, "DISCOVERY_SOCKET set but not found: {}", *explicit_path);
  }
  const std::string family = family_id ? *family_id : ipc::get_family_id();
  const std::string file_name = fmt::format("{}-{}.sock", net::discovery_service_socket_name(), family);
  for (const auto& dir : net::socket_search_dirs()) {
    const auto path = dir / file_name;
    if (detail::usable_candidate(path)) {
      core::log::info(kTarget, "🔍 Found discovery service at: {}", path.string());
      return DiscoveryServiceClient(path);
    }
  }
  core::log::warn(kTarget, "⚠️ Discovery service not found in standard locations");
  core::log::warn(kTarget, "   Searched for: {}", file_name);
  core::log::warn(kTarget, "   Search paths:");
  for (const auto& dir : net::socket_search_dirs()) core::log::warn(kTarget, "     - {}", dir.string());
  throw DiscoveryError::discovery_service_not_found(file_name);
}

awaitable<json> DiscoveryServiceClient::send_request(std::string method, json params) const {
  using F = detail::ExchangeFailure;
  ipc::JsonRpcReply reply;
  try {
    ipc::JsonRpcRequest request{"2.0", std::move(method), std::move(params), 1};
    reply = co_await detail::call_json_rpc(socket_path_, std::move(request), {connect_timeout, write_timeout, read_timeout});
  } catch (const F& f) {
    detail::throw_discovery_error(f, socket_path_, DiscoveryError::write_timeout("discovery service"),
                                  DiscoveryError::read_timeout("discovery service"));
  } catch (const ipc::JsonRpcWriteError& e) {
    throw DiscoveryError::json(e.what());
  } catch (const core::serial::ReadError& e) {
    throw DiscoveryError::json(e.what());
  }
  if (!reply.jsonrpc) throw DiscoveryError::json("missing field `jsonrpc`");
  if (!reply.id) throw DiscoveryError::json("missing field `id`");
  if (reply.failure()) {
    ipc::JsonRpcError error;
    try {
      error = reply.typed_error();
    } catch (const core::serial::ReadError& e) {
      throw DiscoveryError::json(e.what());
    }
    throw DiscoveryError::json_rpc(std::move(error.message), error.code);
  }
  if (!reply.has_result || reply.result.is_null()) throw DiscoveryError::no_result(" (discovery service)");
  co_return std::move(reply.result);
}

std::vector<core::VeltanInfo> DiscoveryServiceClient::parse_veltan_array(const json& value) {
  if (!value.is_array()) throw DiscoveryError::expected_array(" of veltans");
  std::vector<core::VeltanInfo> out;
  for (const auto& e : value) {
    try {
      out.push_back(parse_record(e));
    } catch (const DiscoveryError& err) {
      core::log::warn(kMethods, "Failed to parse veltan from discovery response: {}", err.what());
    }
  }
  return out;
}

awaitable<std::vector<core::VeltanInfo>> DiscoveryServiceClient::get_all_veltans() const {
  core::log::debug(kMethods, "🔍 Querying discovery service for all registered veltans");
  std::string method = "discovery.query";  // named: g++ 12 mishandles converted temporaries in co_await
  auto out = parse_veltan_array(co_await send_request(std::move(method), capability_params("*")));
  core::log::info(kMethods, "🔍 Discovery service reports {} total registered veltans", out.size());
  co_return out;
}

awaitable<std::vector<core::VeltanInfo>> DiscoveryServiceClient::discover_by_capability(std::string capability) const {
  core::log::debug(kMethods, "🔍 Querying discovery service for capability: {}", capability);
  std::string method = "discovery.query";
  auto out = parse_veltan_array(co_await send_request(std::move(method), capability_params(capability)));
  core::log::info(kMethods, "🔍 Discovery service found {} veltans with capability '{}'", out.size(), capability);
  co_return out;
}

awaitable<std::string> DiscoveryServiceClient::health_check() const {
  std::string method = "health.check";
  const json r = co_await send_request(std::move(method), json::object());
  if (r.is_object()) {
    if (auto it = r.find("status"); it != r.end() && it->is_string()) co_return it->get<std::string>();
  }
  co_return std::string("unknown");
}

// ---- provider ----

std::vector<core::TopologyEdge> topology_edges_from_shared_capabilities(const std::vector<core::VeltanInfo>& v) {
  std::vector<core::TopologyEdge> edges;
  if (v.size() < 2) return edges;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::unordered_set<std::string> a(v[i].capabilities.begin(), v[i].capabilities.end());
    for (std::size_t j = i + 1; j < v.size(); ++j) {
      const std::unordered_set<std::string> b(v[j].capabilities.begin(), v[j].capabilities.end());
      for (const auto& name : a) {
        if (!b.count(name)) continue;
        core::TopologyEdge e;
        e.from = v[i].id;
        e.to = v[j].id;
        e.edge_type = "capability";
        e.capability = name;
        edges.push_back(std::move(e));
      }
    }
  }
  return edges;
}

std::vector<core::TopologyEdge> topology_edges_indexed(const std::vector<core::VeltanInfo>& v) {
  std::vector<core::TopologyEdge> edges;
  if (v.size() < 2) return edges;
  // capability -> entries (ascending) that list it, each entry once.
  std::unordered_map<std::string_view, std::vector<std::size_t>> index;
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (const auto& c : v[i].capabilities) {
      auto& list = index[c];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  // For each entry i, the names it shares with each later entry j, grouped by pair in (i, j) order.
  std::vector<std::vector<std::string_view>> shared(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (auto& s : shared) s.clear();
    std::unordered_set<std::string_view> seen;
    for (const auto& c : v[i].capabilities) {
      if (!seen.insert(c).second) continue;
      const auto& list = index[c];
      for (auto it = std::upper_bound(list.begin(), list.end(), i); it != list.end(); ++it) shared[*it].push_back(c);
    }
    for (std::size_t j = i + 1; j < v.size(); ++j) {
      for (auto name : shared[j]) {
        core::TopologyEdge e;
        e.from = v[i].id;
        e.to = v[j].id;
        e.edge_type = "capability";
        e.capability = std::string(name);
        edges.push_back(std::move(e));
      }
    }
  }
  return edges;
}

DiscoveryServiceProvider DiscoveryServiceProvider::from_client(DiscoveryServiceClient client) {
  ProviderMetadata m{"Discovery Service Registry", client.socket_path().string(), "unix+jsonrpc",
                     {"veltan-discovery", "capability-query", "registry"}};
  return DiscoveryServiceProvider(std::move(m), std::make_shared<const DiscoveryServiceClient>(std::move(client)));
}

awaitable<DiscoveryServiceProvider> DiscoveryServiceProvider::discover(std::optional<std::string> family_id) {
  auto client = DiscoveryServiceClient::discover(std::move(family_id));
  co_await client.health_check();
  co_return from_client(std::move(client));
}

awaitable<std::vector<core::VeltanInfo>> DiscoveryServiceProvider::get_veltans() const {
  core::log::debug(kProvider, "Querying discovery service for all registered veltans");
  co_return co_await client_->get_all_veltans();
}

awaitable<std::vector<core::TopologyEdge>> DiscoveryServiceProvider::get_topology() const {
  std::vector<core::VeltanInfo> veltans;
  try {
    veltans = co_await client_->get_all_veltans();
  } catch (const DiscoveryError& e) {
    core::log::debug(kProvider, {{"error", std::string(e.what())}}, "Topology: degrading to empty (get_veltans failed)");
    co_return std::vector<core::TopologyEdge>{};
  }
  if (veltans.size() < 2) {
    core::log::debug(kProvider, "Topology: no edges (fewer than two veltans)");
    co_return std::vector<core::TopologyEdge>{};
  }
  auto edges = topology_edges_from_shared_capabilities(veltans);
  core::log::debug(kProvider, {{"count", edges.size()}, {"veltans", veltans.size()}},
                   "Topology: inferred capability edges from discovery veltans");
  co_return edges;
}

awaitable<std::string> DiscoveryServiceProvider::health_check() const { co_return co_await client_->health_check(); }

}  // namespace orvane::discovery
