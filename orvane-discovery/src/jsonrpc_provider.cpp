/*
 * Talks JSON-RPC 2.0 to a provider over a Unix socket and finds such sockets. The request path
 * runs through call(), which does one exchange, checks the reply's envelope and returns its result
 * or throws a DiscoveryError. get_veltans adds retries on top, while get_topology and health_check
 * call it directly. discover() tries QUENMAR_URL first and then the standard paths, and accepts a
 * socket only after it has answered a probe.
 */
#include <utility>

#include "orvane/discovery/jsonrpc_provider.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "line_exchange.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/runtime/first_of.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::jsonrpc_provider::provider";
// The code that JSON-RPC 2.0 reserves for an unknown method; get_topology depends on it to decide
// whether to try its second method name.
constexpr std::int32_t kMethodNotFound = -32601;

// Uses the JSON library's type names: a text id gives "invalid type: string, expected u64", and an
// id of -1 gives "invalid type: number, expected u64".
std::string invalid_type(const json& v, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", v.type_name(), expected);
}

/// A method-not-found answer, told by its JSON-RPC code (or the standard message).
bool is_method_not_found(const DiscoveryError& e) {
  if (e.kind() != DiscoveryError::Kind::JsonRpc) return false;
  const auto* rpc = e.value<discovery_error::RpcError>();
  // The text is searched for anywhere in the message, since call() may have appended the error's
  // data to it.
  return e.rpc_code() == kMethodNotFound || (rpc && rpc->message.find("Method not found") != std::string::npos);
}

/// A candidate counts only once it answers `veltan.list` within the probe bound.
awaitable<bool> answers_probe(const std::filesystem::path& path) {
  try {
    // Uses the probe limit instead of the normal one so that a silent socket does not hold up
    // discovery. The result is not decoded, but an error reply makes call() throw and so counts as
    // no answer.
    JsonRpcProvider probe(path, JsonRpcProvider::probe_timeout);
    co_await probe.call("veltan.list", std::nullopt);
    co_return true;
  } catch (const DiscoveryError&) {
    co_return false;
  }
}
}  // namespace

std::string JsonRpcProvider::request_line(const std::string& method, const std::optional<json>& params,
                                          std::uint64_t id) {
  // Makes the same choices as call(): absent params become a JSON null and members keep their
  // declared order. Keep the two in step.
  std::string line = ipc::json_rpc_request_line({"2.0", method, params ? *params : json(), id}, ipc::MemberOrder::Declared);
  line.pop_back();
  return line;
}

awaitable<json> JsonRpcProvider::call(std::string method, std::optional<json> params) const {
  // Taken from a counter on the provider, so overlapping calls differ in id, and a retry goes out
  // under a new one.
  const std::uint64_t id = request_id_.fetch_add(1);
  core::log::debug(kTarget, "→ JSON-RPC request: {} (id={})", method, id);
  using F = detail::ExchangeFailure;
  ipc::JsonRpcReply reply;
  try {
    ipc::JsonRpcRequest request{"2.0", method, params ? std::move(*params) : json(), id};
    ipc::JsonRpcCallOptions options;
    options.order = ipc::MemberOrder::Declared;
    // The same limit is given to connecting, writing and reading separately, so a 2 s time-out can
    // let one call last about 6 s.
    reply = co_await detail::call_json_rpc(socket_path_, std::move(request), {timeout_, timeout_, timeout_},
                                           std::move(options));
  } catch (const F& f) {
    // A read time-out is reported by method, not by socket. `method` was copied into the request
    // rather than moved, so it is still intact here.
    detail::throw_discovery_error(f, socket_path_, DiscoveryError::write_timeout(socket_path_.string()),
                                  DiscoveryError::rpc_timeout(method));
  } catch (const ipc::JsonRpcWriteError& e) {
    throw DiscoveryError::json(e.what());
  } catch (const core::serial::ReadError& e) {
    throw DiscoveryError::parse_failed("JSON-RPC response", e.what());
  }
  core::log::debug(kTarget, "✓ Request sent");
  // The typed reading of the response: `jsonrpc` text, a u64 `id`, an `error` record when not null.
  auto refuse = [](std::string message) { return DiscoveryError::parse_failed("JSON-RPC response", std::move(message)); };
  // The envelope is checked before any error it carries, so an error reply whose id is null or not
  // an unsigned integer ends as a parse failure.
  if (!reply.jsonrpc) throw refuse("missing field `jsonrpc`");
  if (!reply.id) throw refuse("missing field `id`");
  if (!reply.id->is_number_unsigned()) throw refuse(invalid_type(*reply.id, "u64"));
  std::optional<ipc::JsonRpcError> error;
  if (reply.failure()) {
    try {
      error = reply.typed_error();
    } catch (const core::serial::ReadError& e) {
      throw refuse(e.what());
    }
  }
  const auto got = reply.id->get<std::uint64_t>();
  // Compared before the decoded error is thrown, so an error that belongs to another request is
  // not reported as this call's.
  if (got != id) throw DiscoveryError::request_id_mismatch(id, std::to_string(got));
  if (error) {
    // The record has no field for the error's data, so it is folded into the message: "busy" with
    // {"retry":5} becomes "busy (data: {"retry":5})". Null data adds nothing.
    std::string suffix = error->data && !error->data->is_null() ? fmt::format(" (data: {})", error->data->dump()) : std::string();
    throw DiscoveryError::json_rpc(error->message + suffix, error->code);
  }
  co_return std::move(reply.result);
}

awaitable<json> JsonRpcProvider::call_with_retry(std::string method, std::optional<json> params,
                                                 std::uint32_t max_attempts) const {
  // Holds the failure beyond the catch block, because co_await is not allowed inside a handler and
  // the pause has to come after it.
  std::optional<DiscoveryError> last;
  for (std::uint32_t n = 1; n <= max_attempts; ++n) {
    try {
      co_return co_await call(method, params);
    } catch (const DiscoveryError& e) {
      // A JSON-RPC error is an actual answer from the provider, so it goes straight to the caller;
      // the other discovery errors are retried.
      if (e.kind() == DiscoveryError::Kind::JsonRpc) throw;
      core::log::debug(kTarget, "RPC call failed (attempt {}/{}): {}", n, max_attempts, e.what());
      last = e;
    }
    // The pause doubles from 100 ms and is left out after the last attempt: three attempts wait
    // 100 ms and 200 ms. Capping the shift at 20 keeps it within the width of the unsigned
    // operand.
    if (n < max_attempts) co_await core::sleep_for(std::chrono::milliseconds(100) * (1u << std::min(n - 1, 20u)));
  }
  if (last) throw *last;
  // Reached when max_attempts is 0 and the loop never ran.
  throw DiscoveryError::retries_exhausted();
}

awaitable<std::vector<core::VeltanInfo>> JsonRpcProvider::get_veltans() const {
  core::log::debug(kTarget, "Calling veltan.list via JSON-RPC");
  const json result = co_await call_with_retry("veltan.list", std::nullopt, 3);
  std::vector<core::VeltanInfo> out;
  try {
    // Decoding sits outside the retries, so a result of the wrong shape fails at once as a parse
    // error.
    out = core::serial::from_value<std::vector<core::VeltanInfo>>(result);
  } catch (const std::exception& e) {
    throw DiscoveryError::parse_failed("veltans", e.what());
  }
  core::log::debug(kTarget, "✓ Received {} veltans", out.size());
  co_return out;
}

awaitable<std::vector<core::TopologyEdge>> JsonRpcProvider::get_topology() const {
  core::log::debug(kTarget, "Calling topology.get via JSON-RPC");
  json result;
  // The failure is carried out of the handler because the second method name needs a co_await of
  // its own.
  std::optional<DiscoveryError> failure;
  try {
    result = co_await call("topology.get", std::nullopt);
  } catch (const DiscoveryError& e) {
    failure = e;
  }
  if (failure && is_method_not_found(*failure)) {
    // Cleared so that success under the second name is not taken for the first call's failure.
    failure.reset();
    try {
      result = co_await call("get_topology", std::nullopt);
    } catch (const DiscoveryError& e) {
      failure = e;
    }
  }
  if (failure) {
    if (is_method_not_found(*failure)) {
      core::log::debug(kTarget, "Topology not supported by provider (graceful fallback)");
      // A provider that knows neither name yields an empty list, which callers cannot tell from a
      // topology without edges.
      co_return std::vector<core::TopologyEdge>{};
    }
    throw *failure;
  }
  std::vector<core::TopologyEdge> edges;
  try {
    edges = core::serial::from_value<std::vector<core::TopologyEdge>>(result);
  } catch (const std::exception& e) {
    throw DiscoveryError::parse_failed("topology", e.what());
  }
  core::log::debug(kTarget, "✓ Received {} edges", edges.size());
  co_return edges;
}

// Makes a single attempt and ignores the list it gets; an unhealthy provider shows as the
// exception from call(), not as a returned text.
awaitable<std::string> JsonRpcProvider::health_check() const {
  core::log::debug(kTarget, "Performing JSON-RPC health check");
  co_await call("veltan.list", std::nullopt);
  co_return fmt::format("JSON-RPC provider at {} is healthy", socket_path_.string());
}

ProviderMetadata JsonRpcProvider::get_metadata() const {
  return {"JSON-RPC Provider", fmt::format("unix://{}", socket_path_.string()), "jsonrpc-2.0",
          {"veltans", "devices", "topology"}};
}

std::vector<std::filesystem::path> JsonRpcProvider::get_standard_socket_paths() {
  namespace net = core::constants::network;
  const std::string names[] = {net::quenmar_device_management_socket_name(), net::quenmar_ui_socket_name(),
                               net::discovery_service_socket_name(), net::quenmar_legacy_socket_name()};
  std::vector<std::filesystem::path> out;
  // Directories form the outer loop, so an earlier directory takes precedence over an earlier
  // name. Two directories and four names give eight paths, and discover() takes the first that
  // answers.
  for (const auto& dir : net::socket_search_dirs()) {
    for (const auto& n : names) out.push_back(dir / fmt::format("{}.sock", n));
  }
  return out;
}

awaitable<void> JsonRpcProvider::test_connection(std::filesystem::path path) {
  using F = detail::ExchangeFailure;
  try {
    co_await detail::try_connect(path, probe_timeout);
  } catch (const F& f) {
    if (f.cause() == F::Cause::ConnectTimeout) throw DiscoveryError::connection_timeout(path.string());
    // Connect failures other than a time-out get the connection_refused code; the transport's own
    // text is kept as the cause.
    throw DiscoveryError::io(f.what(), std::make_error_code(std::errc::connection_refused));
  }
}

awaitable<JsonRpcProvider> JsonRpcProvider::discover() {
  namespace net = core::constants::network;
  core::log::info(kTarget, "🔍 Auto-discovering JSON-RPC providers on Unix sockets...");
  if (auto url = core::env::var("QUENMAR_URL"); url && url->starts_with("unix://")) {
    const std::filesystem::path path = url->substr(7);
    core::log::debug(kTarget, "Using QUENMAR_URL: {}", path.string());
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // A configured socket that is missing or silent is only warned about; the search goes on
      // with the standard paths.
      core::log::warn(kTarget, "❌ Socket specified in QUENMAR_URL not found: {}", path.string());
    } else if (co_await answers_probe(path)) {
      core::log::info(kTarget, "✅ Found JSON-RPC provider at {}", path.string());
      co_return JsonRpcProvider(path);
    } else {
      core::log::warn(kTarget, "❌ Socket specified in QUENMAR_URL did not answer: {}", path.string());
    }
  }
  for (const auto& path : get_standard_socket_paths()) {
    core::log::debug(kTarget, "Checking for socket at: {}", path.string());
    if (!detail::usable_candidate(path)) continue;
    if (co_await answers_probe(path)) {
      core::log::info(kTarget, "✅ Discovered JSON-RPC provider at {}", path.string());
      // Built afresh rather than reusing the probe, so the short probe limit does not carry over
      // to later calls.
      co_return JsonRpcProvider(path);
    }
  }
  throw DiscoveryError::no_json_rpc_providers(fmt::format(
      "Tried DH-1 search dirs ({} dirs) with socket names: {}, {}, {}, {}. Set "
      "QUENMAR_URL=unix:///path/to/socket or QUENMAR_SOCKET_DIR for custom path",
      net::socket_search_dirs().size(), net::quenmar_device_management_socket_name(), net::quenmar_ui_socket_name(),
      net::discovery_service_socket_name(), net::quenmar_legacy_socket_name()));
}

}  // namespace orvane::discovery
