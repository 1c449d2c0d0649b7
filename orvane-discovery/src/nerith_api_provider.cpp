#include <utility>

#include "orvane/discovery/nerith_api_provider.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "line_exchange.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/ipc/socket_path.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::nerith_api_provider::provider";
constexpr std::string_view kParseTarget = "orvane_discovery::nerith_api_provider::parse";

std::string str_or(const json& v, const char* key, std::string fallback) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}
std::optional<std::string> opt_str(const json& v, const char* key) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}
std::optional<double> opt_num(const json& v, const char* key) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it != v.end() && it->is_number()) return it->get<double>();
  }
  return std::nullopt;
}
}  // namespace

std::vector<std::filesystem::path> NerithApiProvider::get_search_paths() {
  return core::constants::network::socket_search_dirs();
}

awaitable<NerithApiProvider> NerithApiProvider::discover(std::optional<std::string> family_id) {
  const std::string family = family_id ? *family_id : ipc::get_family_id();
  const std::string file_name = fmt::format("{}-{}.sock", "quenmar-nerith-api", family);
  for (const auto& dir : get_search_paths()) {
    const auto path = dir / file_name;
    if (!detail::usable_candidate(path)) continue;
    core::log::info(kTarget, "🧠 Found Nerith API at: {}", path.string());
    NerithApiProvider provider(path);
    co_await provider.call_method("nerith_api.get_proprioception");
    co_return provider;
  }
  throw DiscoveryError::nerith_api_not_found(file_name);
}

awaitable<json> NerithApiProvider::call_method(std::string method) const {
  co_return co_await call_method(std::move(method), std::nullopt);
}

awaitable<json> NerithApiProvider::call_method(std::string method, std::optional<json> params) const {
  const std::uint64_t id = request_id_.fetch_add(1);
  json request = json::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["params"] = params ? std::move(*params) : json::object();
  core::log::debug(kTarget, "🧠 Calling Nerith API: {}", method);
  std::string line = request.dump() + "\n";

  using F = detail::ExchangeFailure;
  std::string reply;
  try {
    reply = co_await detail::exchange_line(socket_path_, std::move(line),
                                           {call_timeout, call_timeout, call_timeout});
  } catch (const F& f) {
    switch (f.cause()) {
      case F::Cause::ConnectTimeout: throw DiscoveryError::connection_timeout(socket_path_.string());
      case F::Cause::ConnectFailed:
        throw DiscoveryError::health_check_failed("Nerith API", socket_path_.string(), f.what(),
                                                  std::make_error_code(std::errc::connection_refused));
      case F::Cause::WriteTimeout: throw DiscoveryError::write_timeout(socket_path_.string());
      case F::Cause::ReadTimeout: throw DiscoveryError::rpc_timeout(method);
      case F::Cause::WriteFailed:
      case F::Cause::ReadFailed: throw DiscoveryError::io(f.what(), f.code());
    }
    throw;
  }

  json value;
  try {
    value = json::parse(reply);
  } catch (const json::exception& e) {
    throw DiscoveryError::parse_failed("Nerith API response", e.what());
  }
  if (value.is_object()) {
    if (auto err = value.find("error"); err != value.end()) {
      std::string message = "Unknown error";
      std::optional<std::int32_t> code;
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end() && m->is_string()) message = m->get<std::string>();
        if (auto c = err->find("code"); c != err->end()) {
          if (c->is_number_unsigned()) {
            const auto u = c->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
          } else if (c->is_number_integer()) {
            code = static_cast<std::int32_t>(static_cast<std::uint32_t>(c->get<std::int64_t>()));
          }
        }
      }
      throw DiscoveryError::json_rpc(std::move(message), code);
    }
    if (auto res = value.find("result"); res != value.end()) co_return *res;
  }
  throw DiscoveryError::no_result(" (Nerith API)");
}

core::VeltanInfo NerithApiProvider::parse_veltan(const json& v) {
  const std::string type = str_or(v, "veltan_type", "unknown");
  std::vector<std::string> caps;
  if (v.is_object()) {
    if (auto it = v.find("capabilities"); it != v.end() && it->is_array()) caps = parse_capabilities(*it);
  }
  // "warning" and "critical" are kept as such: a degraded service is not one of unknown state.
  const auto health = health_from_status(str_or(v, "health", ""));
  return core::VeltanInfo(str_or(v, "id", "unknown"), type, type, str_or(v, "socket_path", ""), std::move(caps),
                          health, 0);
}

std::vector<core::TopologyEdge> NerithApiProvider::parse_topology_edges(const json& result) {
  const json* conns = nullptr;
  if (result.is_object()) {
    if (auto it = result.find("connections"); it != result.end() && it->is_array()) conns = &*it;
  }
  if (!conns) throw DiscoveryError::expected_array(" of connections");
  std::vector<core::TopologyEdge> edges;
  edges.reserve(conns->size());
  for (const auto& c : *conns) {
    core::TopologyEdge e;
    e.from = core::VeltanId(str_or(c, "from", ""));
    e.to = core::VeltanId(str_or(c, "to", ""));
    e.edge_type = str_or(c, "connection_type", "unknown");
    e.label = opt_str(c, "label");
    e.capability = opt_str(c, "capability");
    e.weight = opt_num(c, "routing_weight");
    if (!e.weight) e.weight = opt_num(c, "weight");
    edges.push_back(std::move(e));
  }
  return edges;
}

awaitable<std::vector<core::VeltanInfo>> NerithApiProvider::get_veltans() const {
  core::log::debug(kTarget, "Querying Nerith API for all veltans");
  const json result = co_await call_method("veltan.list");
  const json* arr = nullptr;
  if (result.is_object()) {
    if (auto it = result.find("veltans"); it != result.end() && it->is_array()) arr = &*it;
  }
  if (!arr && result.is_array()) arr = &result;
  if (!arr) throw DiscoveryError::expected_array(" of veltans");
  std::vector<core::VeltanInfo> out;
  out.reserve(arr->size());
  for (const auto& e : *arr) out.push_back(parse_veltan(e));
  core::log::info(kParseTarget, "🧠 Nerith API reports {} veltans", out.size());
  co_return out;
}

awaitable<std::vector<core::TopologyEdge>> NerithApiProvider::get_topology() const {
  core::log::debug(kTarget, "Querying Nerith API for topology");
  const json result = co_await call_method("nerith_api.get_topology");
  co_return parse_topology_edges(result);
}

awaitable<json> NerithApiProvider::get_proprioception() const {
  json result = co_await call_method("nerith_api.get_proprioception");
  // The snapshot's own record lives with the self-awareness model; here its members are checked.
  if (!result.is_object())
    throw DiscoveryError::parse_failed("proprioception data",
                                       fmt::format("invalid type: {}, expected struct ProprioceptionData",
                                                   result.type_name()));
  for (const char* key : {"timestamp", "family_id", "health", "confidence", "sensory", "self_awareness", "motor",
                          "afferent_channels", "efferent_channels"}) {
    if (!result.contains(key))
      throw DiscoveryError::parse_failed("proprioception data", fmt::format("missing field `{}`", key));
  }
  co_return result;
}

awaitable<json> NerithApiProvider::get_metrics() const { co_return co_await call_method("nerith_api.get_metrics"); }

awaitable<std::string> NerithApiProvider::health_check() const {
  co_await call_method("nerith_api.get_proprioception");
  co_return fmt::format("Nerith API at {} is healthy", socket_path_.string());
}

ProviderMetadata NerithApiProvider::get_metadata() const {
  return {"Nerith API (Central Coordinator)", socket_path_.string(), "unix+jsonrpc",
          {"veltan-discovery", "proprioception", "metrics", "topology", "coordination"}};
}

// ---- graph client ----

std::optional<GraphMetadata> read_graph_metadata(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = v.find(k);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto count = [&](const char* k) -> std::optional<std::uint64_t> {
    auto it = v.find(k);
    if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  GraphMetadata g;
  auto id = text("id"), name = text("name"), created = text("created_at"), modified = text("modified_at");
  auto nodes = count("node_count"), edges = count("edge_count");
  if (!id || !name || !created || !modified || !nodes || !edges) return std::nullopt;
  if (auto it = v.find("description"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    g.description = it->get<std::string>();
  }
  g.id = *id;
  g.name = *name;
  g.created_at = *created;
  g.modified_at = *modified;
  g.node_count = *nodes;
  g.edge_count = *edges;
  return g;
}

std::optional<ExecutionResult> read_execution_result(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = v.find("execution_id");
  auto status = v.find("status");
  if (id == v.end() || !id->is_string() || status == v.end() || !status->is_string()) return std::nullopt;
  ExecutionResult r;
  r.execution_id = id->get<std::string>();
  const auto& st = status->get_ref<const std::string&>();
  using S = ExecutionStatus;
  if (st == "pending") r.status = S::Pending;
  else if (st == "running") r.status = S::Running;
  else if (st == "completed") r.status = S::Completed;
  else if (st == "failed") r.status = S::Failed;
  else if (st == "cancelled") r.status = S::Cancelled;
  else return std::nullopt;
  if (auto e = v.find("error"); e != v.end() && !e->is_null()) {
    if (!e->is_string()) return std::nullopt;
    r.error = e->get<std::string>();
  }
  return r;
}

namespace {
constexpr std::string_view kGraphTarget = "orvane_discovery::nerith_graph_client";

json id_params(const char* key, const std::string& value) {
  json p = json::object();
  p[key] = value;
  return p;
}
}  // namespace

awaitable<std::string> NerithGraphClient::save_graph(json graph) const {
  json params = json::object();
  params["graph"] = std::move(graph);
  const json result = co_await provider_.call_method("nerith_api.save_graph", std::move(params));
  const json* id = result.is_object() && result.contains("id") ? &result["id"] : nullptr;
  if (!id || !id->is_string())
    throw DiscoveryError::invalid_provider_data("Nerith API", "save_graph answer has no graph id");
  core::log::info(kGraphTarget, "💾 Saved graph {} to Nerith API", id->get<std::string>());
  co_return id->get<std::string>();
}

awaitable<json> NerithGraphClient::load_graph(std::string id) const {
  json result = co_await provider_.call_method("nerith_api.load_graph", id_params("id", id));
  core::log::info(kGraphTarget, "📂 Loaded graph {} from Nerith API", id);
  co_return result;
}

awaitable<ExecutionResult> NerithGraphClient::execute_graph(std::string id) const {
  const json result = co_await provider_.call_method("nerith_api.execute_graph", id_params("id", id));
  auto r = read_execution_result(result);
  if (!r) throw DiscoveryError::invalid_provider_data("Nerith API", "execute_graph answer is not an execution result");
  core::log::info(kGraphTarget, "▶️ Started graph {} on Nerith API (execution {})", id, r->execution_id);
  co_return std::move(*r);
}

awaitable<void> NerithGraphClient::cancel_execution(std::string execution_id) const {
  co_await provider_.call_method("nerith_api.cancel_execution", id_params("execution_id", execution_id));
  core::log::info(kGraphTarget, "⏹️ Cancelled execution {} on Nerith API", execution_id);
}

awaitable<void> NerithGraphClient::delete_graph(std::string id) const {
  co_await provider_.call_method("nerith_api.delete_graph", id_params("id", id));
  core::log::info(kGraphTarget, "🗑️ Deleted graph {} from Nerith API", id);
}

awaitable<void> NerithGraphClient::update_graph_metadata(std::string id, std::string name,
                                                         std::optional<std::string> description) const {
  json params = id_params("id", id);
  params["name"] = std::move(name);
  params["description"] = description ? json(*description) : json();
  co_await provider_.call_method("nerith_api.update_graph_metadata", std::move(params));
  core::log::info(kGraphTarget, "✏️ Updated metadata of graph {} on Nerith API", id);
}

awaitable<std::vector<GraphMetadata>> NerithGraphClient::list_graphs() const {
  json result;
  try {
    result = co_await provider_.call_method("nerith_api.list_graphs");
  } catch (const DiscoveryError& e) {
    throw DiscoveryError::invalid_provider_data("Nerith API", fmt::format("Failed to list graphs: {}", e.what()));
  }
  const json* arr = nullptr;
  if (result.is_object()) {
    if (auto it = result.find("graphs"); it != result.end() && it->is_array()) arr = &*it;
  }
  if (!arr) throw DiscoveryError::expected_array(" (Nerith API graphs)");
  std::vector<GraphMetadata> out;
  for (const auto& e : *arr) {
    if (auto g = read_graph_metadata(e)) out.push_back(std::move(*g));
  }
  core::log::info(kGraphTarget, "📋 Listed {} graphs from Nerith API", out.size());
  co_return out;
}

}  // namespace orvane::discovery
