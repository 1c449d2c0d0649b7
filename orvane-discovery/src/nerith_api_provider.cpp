/*
 * Talks JSON-RPC over a Unix socket to the Nerith API, for service lists, topology, metrics and
 * stored graphs. discover looks for the socket file and probes it; the provider's requests and
 * those of the graph client then go through one call_method overload, which numbers them and maps
 * failures to DiscoveryError. Most results come back as a generic JSON value that is picked apart
 * afterwards. The service and graph lists are instead read by a callback while the answer is
 * decoded, and the callback leaves its outcome in a local that is checked after the await.
 */
#include <utility>

#include "orvane/discovery/nerith_api_provider.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "line_exchange.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/ipc/socket_path.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::nerith_api_provider::provider";
constexpr std::string_view kParseTarget = "orvane_discovery::nerith_api_provider::parse";

// A value that is no object, a missing key and a member of another kind all give the fallback, so
// odd data does not throw here.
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

// The lenient reading of "veltan.list" from the source, member for member as `parse_veltan`
// reads the generic value: values of another kind count as absent, the last of two equal keys
// wins, and anything else is skipped unread.
namespace serial = core::serial;

// Consumes the value in either case, since an unread one would leave the source short of the next
// key. A later value that is not text therefore replaces an earlier text with none.
std::optional<std::string> text_or_skip(serial::Source& s) {
  if (s.peek() == serial::Kind::String) return s.string("a string");
  s.skip();
  return std::nullopt;
}

void read_listed_capabilities(serial::Source& s, std::vector<std::string>& out) {
  // Cleared first so that a repeated "capabilities" replaces the earlier list, even when the later
  // value is not a list.
  out.clear();
  if (s.peek() != serial::Kind::Seq) return s.skip();
  s.seq_begin("a sequence");
  while (s.seq_next()) {
    const auto kind = s.peek();
    if (kind == serial::Kind::String) {
      out.push_back(s.string("a string"));
    } else if (kind == serial::Kind::Map) {
      // The first of "name", "capability", "id" that is present names it, when it is text.
      std::optional<std::optional<std::string>> found[3];
      s.map_begin("a map");
      while (s.map_next()) {
        const std::string key = s.string("a string");
        const int slot = key == "name" ? 0 : key == "capability" ? 1 : key == "id" ? 2 : -1;
        if (slot < 0) s.skip();
        else found[slot] = text_or_skip(s);
      }
      // The outer optional records that a key was present, the inner one whether it held text.
      // {"id":"x","capability":"y"} gives y whatever the order, while {"name":7,"id":"x"} gives
      // nothing: name is present, its inner value is empty, and the loop stops there.
      for (const auto& f : found) {
        if (!f) continue;
        if (*f) out.push_back(std::move(**f));
        break;
      }
    } else {
      s.skip();
    }
  }
}

// Yields a VeltanInfo for any element, even one that is no map, so the count matches the length of
// the list. The defaults have to stay in step with parse_veltan.
core::VeltanInfo read_listed_veltan(serial::Source& s) {
  std::optional<std::string> id, type, socket, health;
  std::vector<std::string> caps;
  if (s.peek() == serial::Kind::Map) {
    s.map_begin("a map");
    while (s.map_next()) {
      const std::string key = s.string("a string");
      if (key == "id") id = text_or_skip(s);
      else if (key == "veltan_type") type = text_or_skip(s);
      else if (key == "socket_path") socket = text_or_skip(s);
      else if (key == "health") health = text_or_skip(s);
      else if (key == "capabilities") read_listed_capabilities(s, caps);
      else s.skip();
    }
  } else {
    s.skip();
  }
  std::string t = std::move(type).value_or("unknown");
  return core::VeltanInfo(std::move(id).value_or("unknown"), t, t, std::move(socket).value_or(""), std::move(caps),
                          health_from_status(health.value_or("")), 0);
}

using Receiver = NerithApiProvider::VeltanReceiver;

// Tells the receiver to start over, with the expected count, before the first add. The scan must
// precede seq_begin, while the offset still stands at the list; a source that is not JSON text
// gives 0, as its length is not known ahead.
std::size_t read_veltan_elements(serial::Source& s, const Receiver& to) {
  // Text is scanned ahead for the count: a million services are put into storage made once.
  const auto* text = dynamic_cast<const serial::JsonTextSource*>(&s);
  to.restart(text ? serial::scan_array_size(text->text(), text->offset()) : 0);
  std::size_t count = 0;
  s.seq_begin("a sequence");
  for (; s.seq_next(); ++count) to.add(read_listed_veltan(s));
  return count;
}

/// The list itself, or an object whose "veltans" is the list; none when neither.
std::optional<std::size_t> read_listed_veltans(serial::Source& s, const Receiver& to) {
  const auto kind = s.peek();
  if (kind == serial::Kind::Seq) return read_veltan_elements(s, to);
  if (kind != serial::Kind::Map) {
    s.skip();
    return std::nullopt;
  }
  // Holds the outcome of the last "veltans" member. With a list [a, b] and then a list [c], a and
  // b are added, the receiver restarts, c is added and 1 is returned. With [a] and then 5 the
  // receiver is told to restart and none is returned.
  std::optional<std::size_t> listed;
  s.map_begin("a map");
  while (s.map_next()) {
    const std::string key = s.string("a string");
    if (key != "veltans") {
      s.skip();
    } else if (s.peek() == serial::Kind::Seq) {
      listed = read_veltan_elements(s, to);
    } else {
      s.skip();
      to.restart(0);
      listed.reset();
    }
  }
  return listed;
}
}  // namespace

std::vector<std::filesystem::path> NerithApiProvider::get_search_paths() {
  return core::constants::network::socket_search_dirs();
}

// The first directory with a usable socket file settles the search: if the probe call to it fails,
// the exception leaves the loop and later directories are not tried. A family of "abc" looks for
// quenmar-nerith-api-abc.sock.
awaitable<NerithApiProvider> NerithApiProvider::discover(std::optional<std::string> family_id) {
  const std::string family = family_id ? *family_id : ipc::get_family_id();
  const std::string file_name = fmt::format("{}-{}.sock", "quenmar-nerith-api", family);
  for (const auto& dir : get_search_paths()) {
    const auto path = dir / file_name;
    if (!detail::usable_candidate(path)) continue;
    core::log::info(kTarget, "🧠 Found Nerith API at: {}", path.string());
    NerithApiProvider provider(path);
    // The answer is thrown away; the call is made so that a provider is returned only once its
    // peer has replied with a result.
    co_await provider.call_method("nerith_api.get_proprioception");
    co_return provider;
  }
  throw DiscoveryError::nerith_api_not_found(file_name);
}

awaitable<json> NerithApiProvider::call_method(std::string method) const {
  co_return co_await call_method(std::move(method), std::nullopt);
}

awaitable<json> NerithApiProvider::call_method(std::string method, std::optional<json> params) const {
  co_return co_await call_method(std::move(method), std::move(params), {});
}

// The other overloads end here. read_result is held by reference and nothing runs before the
// await, so the function must live until the call has finished. Without one the result is kept as
// a generic value.
awaitable<json> NerithApiProvider::call_method(std::string method, std::optional<json> params,
                                               const std::function<void(core::serial::Source&)>& read_result) const {
  const std::uint64_t id = request_id_.fetch_add(1);
  core::log::debug(kTarget, "🧠 Calling Nerith API: {}", method);

  using F = detail::ExchangeFailure;
  ipc::JsonRpcReply reply;
  try {
    ipc::JsonRpcRequest request{"2.0", method, params ? std::move(*params) : json::object(), id};
    ipc::JsonRpcCallOptions options;
    options.read_result = read_result;
    reply = co_await detail::call_json_rpc(socket_path_, std::move(request), {call_timeout, call_timeout, call_timeout},
                                           std::move(options));
  } catch (const F& f) {
    detail::throw_discovery_error(f, socket_path_, DiscoveryError::write_timeout(socket_path_.string()),
                                  DiscoveryError::rpc_timeout(method),
                                  DiscoveryError::health_check_failed("Nerith API", socket_path_.string(), f.what(),
                                                                      std::make_error_code(std::errc::connection_refused)));
  } catch (const ipc::JsonRpcWriteError& e) {
    throw DiscoveryError::json(e.what());
  } catch (const core::serial::ReadError& e) {
    throw DiscoveryError::parse_failed("Nerith API response", e.what());
  }
  // An "error" member, even null, is the peer's refusal.
  if (reply.error) throw DiscoveryError::json_rpc(reply.error_message("Unknown error"), reply.error_code());
  // An error was ruled out first, so an answer with both members is a refusal. The separate flag
  // lets a null result count as a result.
  if (reply.has_result) co_return std::move(reply.result);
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

// Only a missing or non-list "connections" is an error. An entry with missing members still makes
// an edge, with empty ids and the type "unknown".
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
    // routing_weight is preferred, and a non-numeric one counts as absent: "high" beside a weight
    // of 2 gives 2. The test is for presence, so a routing_weight of 0 stays 0.
    if (!e.weight) e.weight = opt_num(c, "weight");
    edges.push_back(std::move(e));
  }
  return edges;
}

// Both callbacks write to out, which lives in this coroutine's frame and so outlasts the await.
// Clearing on restart is what keeps a repeated list from being appended to the former one.
awaitable<std::vector<core::VeltanInfo>> NerithApiProvider::get_veltans() const {
  std::vector<core::VeltanInfo> out;
  VeltanReceiver receiver{[&out](core::VeltanInfo&& v) { out.push_back(std::move(v)); },
                          [&out](std::size_t expected) {
                            out.clear();
                            out.reserve(expected);
                          }};
  auto read = read_veltans(std::move(receiver));  // named: g++ 12 mishandles temporaries in co_await
  co_await std::move(read);
  co_return out;
}

// Elements reach the receiver while the answer is still being read, before the call is known to
// have succeeded. On an exception the receiver may hold part of a list, which the caller must
// discard.
awaitable<std::size_t> NerithApiProvider::read_veltans(VeltanReceiver receiver) const {
  core::log::debug(kTarget, "Querying Nerith API for all veltans");
  // Read straight into the receiver: a list of a million services never becomes a generic value.
  std::optional<std::size_t> listed;
  const std::function<void(core::serial::Source&)> read = [&](core::serial::Source& s) {
    listed = read_listed_veltans(s, receiver);
  };
  std::string method = "veltan.list";
  // call refers to read and starts only at the await on the next line. A temporary function would
  // be destroyed at the end of this statement, so read has to be a named local.
  auto call = call_method(std::move(method), std::nullopt, read);
  co_await std::move(call);
  if (!listed) throw DiscoveryError::expected_array(" of veltans");
  core::log::info(kParseTarget, "🧠 Nerith API reports {} veltans", *listed);
  co_return *listed;
}

awaitable<std::vector<core::TopologyEdge>> NerithApiProvider::get_topology() const {
  core::log::debug(kTarget, "Querying Nerith API for topology");
  const json result = co_await call_method("nerith_api.get_topology");
  co_return parse_topology_edges(result);
}

awaitable<interaction::proprioception::ProprioceptionData> NerithApiProvider::get_proprioception() const {
  const json result = co_await call_method("nerith_api.get_proprioception");
  try {
    co_return core::serial::from_value<interaction::proprioception::ProprioceptionData>(result);
  } catch (const core::serial::ReadError& e) {
    throw DiscoveryError::parse_failed("proprioception data", e.what());
  }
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

}  // namespace orvane::discovery

namespace orvane::core::serial {
// The quoted names are the members expected in the JSON, so a C++ member can be renamed freely,
// while a changed string alters what is accepted from the peer.
template <> struct Record<discovery::GraphMetadata> {
  using G = discovery::GraphMetadata;
  static constexpr std::string_view name = "GraphMetadata";
  static constexpr auto fields =
      std::make_tuple(field("id", &G::id), field("name", &G::name), field("description", &G::description),
                      field("created_at", &G::created_at), field("modified_at", &G::modified_at),
                      field("node_count", &G::node_count), field("edge_count", &G::edge_count));
};
}  // namespace orvane::core::serial

namespace orvane::discovery {

void read_value(core::serial::Source& s, GraphMetadata& v) { core::serial::read_record(s, v); }

std::optional<GraphMetadata> read_graph_metadata(const json& v) {
  try {
    return core::serial::from_value<GraphMetadata>(v);
  } catch (const core::serial::ReadError&) {
    return std::nullopt;
  }
}

// Strict where the service list is lenient: a missing id or status, an unknown status word or an
// error that is neither text nor null rejects the whole value. Status words must match in case.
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

// The key is a parameter because graph calls name the graph "id" while cancel_execution sends
// "execution_id".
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
  // contains has to come first: operator[] on a const json requires that the key exists. id points
  // into result, which stays alive to the end of the coroutine.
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

// Returns the state given in the reply and does not poll for a later one.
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
  // An absent description is sent as an explicit null, not left out.
  params["description"] = description ? json(*description) : json();
  co_await provider_.call_method("nerith_api.update_graph_metadata", std::move(params));
  core::log::info(kGraphTarget, "✏️ Updated metadata of graph {} on Nerith API", id);
}

awaitable<std::vector<GraphMetadata>> NerithGraphClient::list_graphs() const {
  // Read as the answer arrives: each element is taken whole and read on its own, so one that
  // repeats a member or lacks one is skipped without losing the rest.
  std::optional<std::vector<GraphMetadata>> listed;
  const std::function<void(core::serial::Source&)> read = [&](core::serial::Source& s) {
    namespace serial = core::serial;
    listed.reset();
    if (s.peek() != serial::Kind::Map) return s.skip();
    s.map_begin("a map");
    while (s.map_next()) {
      const std::string key = s.string("a string");
      // The last "graphs" member wins: one that is not a list discards a list read earlier.
      if (key != "graphs" || s.peek() != serial::Kind::Seq) {
        if (key == "graphs") listed.reset();
        s.skip();
        continue;
      }
      std::vector<GraphMetadata> out;
      s.seq_begin("a sequence");
      while (s.seq_next()) {
        // buffer takes the whole element off the source before it is decoded, so a ReadError in
        // the middle leaves s at the next element. An error raised by buffer itself is outside the
        // try and ends the whole reading.
        const serial::Content element = s.buffer();
        try {
          serial::ContentSource from(element);
          GraphMetadata g;
          read_value(from, g);
          out.push_back(std::move(g));
        } catch (const serial::ReadError&) {
        }
      }
      listed = std::move(out);
    }
  };
  // Any DiscoveryError of the call, time-outs included, becomes invalid_provider_data with only
  // its text kept. The check on listed comes after the block so that its own error is not wrapped
  // as well.
  try {
    std::string method = "nerith_api.list_graphs";
    auto call = provider_.call_method(std::move(method), std::nullopt, read);
    co_await std::move(call);
  } catch (const DiscoveryError& e) {
    throw DiscoveryError::invalid_provider_data("Nerith API", fmt::format("Failed to list graphs: {}", e.what()));
  }
  if (!listed) throw DiscoveryError::expected_array(" (Nerith API graphs)");
  core::log::info(kGraphTarget, "📋 Listed {} graphs from Nerith API", listed->size());
  co_return std::move(*listed);
}

}  // namespace orvane::discovery
