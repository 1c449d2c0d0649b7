/*
 * Finds a service that offers a named capability by asking a list of methods in order and taking
 * the first hit. discover_capability sets one deadline for the whole question and gives each
 * method to run_until, which waits for it no longer than that; run selects the function behind the
 * method. A method that throws is logged and passed over, so the next one still gets its turn.
 * Capability answers from sockets, TCP and HTTP are reduced to lists of names, which
 * service_matches_capability compares with the request. Questions do not change the finder itself.
 */
#include "orvane/livelink/universal_discovery.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/net/mesh_relay.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/error.hpp"
#include "orvane/discovery/mdns_provider.hpp"
#include "orvane/discovery/unix_socket_provider.hpp"
#include "orvane/ipc/http_client.hpp"
#include "orvane/ipc/json_rpc_call.hpp"
#include "orvane/livelink/discovery_config.hpp"

namespace orvane::livelink {

namespace {

using boost::asio::awaitable;
using discovery::DiscoveryError;
using nlohmann::json;
namespace log = core::log;

constexpr std::string_view kTarget = "orvane_ui::universal_discovery";
// A discovery file is a short list written by hand.
constexpr std::uintmax_t kMaxConfigBytes = 1u << 20;
// Bounds of one HTTP or TCP capabilities question.
constexpr std::chrono::seconds kQueryTimeout{2};
using Clock = std::chrono::steady_clock;

// What is left of a question's time for one more query, within the bound of one query.
Clock::duration query_time(Clock::time_point deadline) {
  // Never zero: a zero bound would mean none.
  return std::clamp<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1), kQueryTimeout);
}

// Gives nullopt for a file that is missing, not regular, too large or cannot be opened. An empty
// file is a success with an empty string.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Keeps directories and pipes out; opening a pipe could block.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  if (size > kMaxConfigBytes) {
    log::warn(kTarget, "Discovery file {} is larger than {} bytes, ignoring it", path.string(), kMaxConfigBytes);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The file may change after its size was taken. No more than that size is read, and gcount cuts
  // the text to what actually came.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Judges by the prefix alone, so "/run/a.sock" is jsonrpc; an unknown scheme leaves the protocol
// open.
std::optional<std::string> protocol_of(std::string_view endpoint) {
  if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) return "http";
  if (endpoint.starts_with("/") || endpoint.starts_with("unix://") || endpoint.starts_with("tcp://")) return "jsonrpc";
  return std::nullopt;
}

// "tcp://host:port" as a transport endpoint; the host may be a bracketed IPv6 literal.
std::optional<core::TransportEndpoint> tcp_endpoint(std::string_view text) {
  if (!text.starts_with("tcp://")) return std::nullopt;
  text.remove_prefix(6);
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string host(text.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Parsing as 16 bits refuses ports above 65535; zero is refused separately.
  const auto port = core::env::parse_unsigned<std::uint16_t>(text.substr(colon + 1));
  if (!port || *port == 0) return std::nullopt;
  return core::TransportEndpoint::tcp(std::move(host), *port);
}

// shown only labels error messages; the connection uses endpoint. The catch for ReadError must
// stay ahead of the general one, or an unreadable reply would be reported as an I/O failure.
awaitable<std::vector<std::string>> capabilities_over(core::TransportEndpoint endpoint, std::string shown,
                                                     Clock::duration time = kQueryTimeout) {
  ipc::JsonRpcReply reply;
  try {
    // Arguments named: g++ 12 mishandles converted temporaries in co_await.
    ipc::JsonRpcRequest request{"2.0", "capabilities.list", json::object(), 1};
    const ipc::ExchangeLimits limits = ipc::ExchangeLimits::all(time);
    reply = co_await ipc::call_json_rpc(std::move(endpoint), std::move(request), limits);
  } catch (const core::serial::ReadError& e) {
    throw DiscoveryError::parse_failed("capabilities response", e.what());
  } catch (const std::exception& e) {
    throw DiscoveryError::io(shown + ": " + e.what());
  }
  // An error in the reply is reported before the lack of a result, which keeps the server's own
  // message and code.
  if (reply.failure()) throw DiscoveryError::json_rpc(reply.error_message("error"), reply.error_code());
  if (!reply.has_result) throw DiscoveryError::no_result(" (capabilities.list)");
  co_return extract_capabilities_from_rpc_result(reply.result);
}

}  // namespace

std::string_view to_string(DiscoveryMethod m) noexcept {
  switch (m) {
    case DiscoveryMethod::Environment: return "environment";
    case DiscoveryMethod::ConfigFile: return "config";
    case DiscoveryMethod::DiscoveryService: return "discovery-service";
    case DiscoveryMethod::UnixSocket: return "unix-socket";
    case DiscoveryMethod::Mdns: return "mdns";
    case DiscoveryMethod::Http: return "http";
    case DiscoveryMethod::ServiceMesh: return "service-mesh";
  }
  return "unknown";
}

// What the user set, then what the operator wrote down, then the registry, then a look at every
// socket: cheapest and most deliberate first. mDNS and HTTP reach beyond this host and are asked
// for explicitly.
UniversalDiscovery::UniversalDiscovery()
    : UniversalDiscovery({DiscoveryMethod::Environment, DiscoveryMethod::ConfigFile, DiscoveryMethod::DiscoveryService,
                          DiscoveryMethod::UnixSocket}) {}

UniversalDiscovery::UniversalDiscovery(std::vector<DiscoveryMethod> methods)
    : UniversalDiscovery(std::move(methods), Options{}) {}

UniversalDiscovery::UniversalDiscovery(std::vector<DiscoveryMethod> methods, Options options)
    : methods_(std::move(methods)), options_(std::move(options)) {}

// nullopt covers both that nobody offers the capability and that time ran out; the log tells them
// apart. Exceptions thrown by a method do not reach the caller.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::discover_capability(std::string capability) const {
  const auto deadline = Clock::now() + options_.question_timeout;
  for (DiscoveryMethod m : methods_) {
    // Tested before each method, so methods late in the list may not be asked at all.
    if (Clock::now() >= deadline) {
      log::debug(kTarget, "No answer for '{}' within {} ms; {} and the rest not asked", capability,
                 options_.question_timeout.count(), to_string(m));
      co_return std::nullopt;
    }
    // A timeout thrown by run_until is caught here as well; the deadline test at the top of the
    // next pass then ends the question.
    try {
      if (auto found = co_await run_until(m, capability, deadline)) {
        log::info(kTarget, "🔍 Found '{}' via {}: {}", capability, to_string(m), found->endpoint);
        co_return found;
      }
    } catch (const std::exception& e) {
      log::debug(kTarget, "Discovery via {} failed for '{}': {}", to_string(m), capability, e.what());
    }
  }
  log::debug(kTarget, "No service found for capability '{}'", capability);
  co_return std::nullopt;
}

// Only the HTTP method receives the deadline, because it asks several endpoints in turn and has to
// divide the remaining time among them.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::run(DiscoveryMethod m, std::string capability,
                                                                    Clock::time_point deadline) const {
  switch (m) {
    case DiscoveryMethod::Environment: co_return discover_via_environment(capability);
    case DiscoveryMethod::ConfigFile: co_return discover_via_config(capability);
    case DiscoveryMethod::DiscoveryService: co_return co_await query_discovery_service(std::move(capability));
    case DiscoveryMethod::UnixSocket: co_return co_await discover_via_unix_socket(std::move(capability));
    case DiscoveryMethod::Mdns: co_return co_await discover_via_mdns(std::move(capability));
    case DiscoveryMethod::Http: co_return co_await http_until(std::move(capability), deadline);
    case DiscoveryMethod::ServiceMesh: co_return co_await query_service_mesh(std::move(capability));
  }
  co_return std::nullopt;
}

// The methods that stand on other providers have only those providers' bounds per query, so the
// question waits for them no longer than its deadline; one still running then goes on by itself on
// a copy of this finder and ends at its own bounds, its answer dropped.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::run_until(DiscoveryMethod m, std::string capability,
                                                                          Clock::time_point deadline) const {
  // These two read only the environment and local files and do not suspend, so they need no
  // separate coroutine.
  if (m == DiscoveryMethod::Environment || m == DiscoveryMethod::ConfigFile) co_return co_await run(m, capability, deadline);
  // Shared by the waiting coroutine and the completion handler. It is held by shared_ptr because
  // the handler may run after the waiter has given up and left.
  struct Outcome {
    std::mutex m;
    std::optional<DiscoveredService> found;
    std::exception_ptr error;
    // Serves both to wake the waiter and as the mark that an answer was stored.
    std::stop_source done;
  };
  auto outcome = std::make_shared<Outcome>();
  // Captures nothing and takes everything as parameters: parameters are kept in the coroutine
  // frame, while captures would stay in the lambda object, which can be gone before the coroutine
  // ends.
  auto task = [](std::shared_ptr<const UniversalDiscovery> self, DiscoveryMethod m, std::string capability,
                 Clock::time_point deadline) -> awaitable<std::optional<DiscoveredService>> {
    co_return co_await self->run(m, std::move(capability), deadline);
  };
  // Named, not temporaries: g++ 12 mishandles temporaries around co_await.
  auto ex = co_await boost::asio::this_coro::executor;
  // The copy keeps the methods and options alive for a task that outlasts this call.
  auto self = std::make_shared<const UniversalDiscovery>(*this);
  auto running = task(std::move(self), m, capability, deadline);
  boost::asio::co_spawn(ex, std::move(running),
                        [outcome](std::exception_ptr e, std::optional<DiscoveredService> found) {
                          {
                            std::lock_guard lock(outcome->m);
                            outcome->error = e;
                            outcome->found = std::move(found);
                          }
                          // Comes after the results are stored, so whoever sees the stop also sees
                          // them. It is outside the lock because request_stop runs the registered
                          // callbacks on this thread, and the waiter needs the same mutex.
                          outcome->done.request_stop();
                        });
  (void)co_await core::sleep_for(deadline - Clock::now(), outcome->done.get_token());
  bool answered = false;
  std::exception_ptr error;
  std::optional<DiscoveredService> found;
  {
    std::lock_guard lock(outcome->m);
    // Asks the stop source, not the outcome of the sleep, so an answer that lands just as the time
    // runs out still counts.
    answered = outcome->done.stop_requested();
    error = outcome->error;
    found = std::move(outcome->found);
  }
  // The error carries the time allowed for the whole question, not the part that was left for this
  // method.
  if (!answered)
    throw DiscoveryError::discovery_timeout(std::chrono::duration_cast<std::chrono::nanoseconds>(options_.question_timeout));
  // Brings the task's exception into this coroutine, where discover_capability can log it and move
  // on.
  if (error) std::rethrow_exception(error);
  co_return found;
}

// The variable name is built from the capability: "ui.render" is looked up as
// ORVANE_UI_RENDER_ENDPOINT. An empty value counts as not set.
std::optional<DiscoveredService> UniversalDiscovery::discover_via_environment(std::string_view capability) const {
  std::string name = "ORVANE_";
  // toupper is undefined for negative values, so the character goes through unsigned char first.
  for (char c : capability)
    name += (c == '.' || c == '-') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  name += "_ENDPOINT";
  const char* raw = std::getenv(name.c_str());
  if (raw && !core::env::is_valid_utf8(raw)) {
    log::warn(kTarget, "⚠️ {} is not valid UTF-8, passing it over: {}", name, core::env::utf8_lossy(raw));
    return std::nullopt;
  }
  auto value = core::env::var(name);
  if (!value || value->empty()) return std::nullopt;
  // The variable supplies nothing but an endpoint, so the capability doubles as the service name
  // and the capability list stays empty.
  return DiscoveredService{std::string(capability), std::string(capability), *value, protocol_of(*value), {},
                           DiscoveryMethod::Environment};
}

// Files are tried in the order of discovery_config_paths. One that cannot be read or parsed is
// passed over, but the first that parses decides, even if it has no matching entry.
std::optional<DiscoveredService> UniversalDiscovery::discover_via_config(std::string_view capability) const {
  for (const auto& path : discovery_config_paths()) {
    const auto text = read_small_file(path);
    if (!text) continue;
    std::vector<ConfigServiceEntry> entries;
    try {
      entries = parse_config_services(*text);
    } catch (const DiscoveryConfigError& e) {
      log::warn(kTarget, "⚠️ Discovery file {} not read: {}", path.string(), e.what());
      continue;
    }
    for (auto& e : entries)
      if (capability_matches(e.capability, capability)) {
        // A protocol stated in the file wins over one guessed from the endpoint. It is worked out
        // here because e.endpoint is moved away in the next statement.
        auto protocol = e.protocol ? e.protocol : protocol_of(e.endpoint);
        return DiscoveredService{std::move(e.name), std::string(capability), std::move(e.endpoint), std::move(protocol),
                                 {std::move(e.capability)}, DiscoveryMethod::ConfigFile};
      }
    // The first file that reads is the operator's list; a later one is not consulted.
    return std::nullopt;
  }
  return std::nullopt;
}

// The capability is turned into a service type before the search, and the first service found
// under that type is taken without comparing its capabilities.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::discover_via_mdns(std::string capability) const {
  std::string type = mdns_service_type_for_capability(capability);
  const std::chrono::nanoseconds timeout = core::constants::timeouts::default_discovery_timeout();
  auto found = co_await discovery::MdnsVisualizationProvider::discover_for_service(std::move(type), timeout);
  if (found.empty()) co_return std::nullopt;
  auto meta = found.front().get_metadata();
  co_return DiscoveredService{std::move(meta.name), std::move(capability), found.front().endpoint(), "http",
                              std::move(meta.capabilities), DiscoveryMethod::Mdns};
}

// Called on its own, the HTTP method gets a fresh deadline of a full question_timeout.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::discover_via_http(std::string capability) const {
  co_return co_await http_until(std::move(capability), Clock::now() + options_.question_timeout);
}

// Endpoints are asked one after another, and the first whose capabilities match is returned, with
// its URL also serving as the name.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::http_until(std::string capability,
                                                                           Clock::time_point deadline) const {
  for (const auto& url : options_.http_endpoints) {
    if (Clock::now() >= deadline) {
      log::debug(kTarget, "HTTP endpoint {} and the rest not asked: no time left", url);
      break;
    }
    // Caught per endpoint, so one that is down or answers badly does not keep the others from
    // being asked.
    try {
      // Each query gets what is left of the deadline, from 1 ms up to 2 seconds: with 5 seconds
      // left it may take 2, with half a second left only that.
      auto caps = co_await query_endpoint(url, query_time(deadline));
      if (service_matches_capability(caps, capability))
        co_return DiscoveredService{url, std::move(capability), url, "http", std::move(caps), DiscoveryMethod::Http};
    } catch (const std::exception& e) {
      log::debug(kTarget, "HTTP endpoint {} not asked: {}", url, e.what());
    }
  }
  co_return std::nullopt;
}

// With no socket_dirs configured, the provider is built with its own defaults. Discovery finishes
// before any matching starts, and the first match in its order wins.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::discover_via_unix_socket(std::string capability) const {
  const discovery::UnixSocketProvider provider = options_.socket_dirs.empty()
                                                     ? discovery::UnixSocketProvider()
                                                     : discovery::UnixSocketProvider(options_.socket_dirs);
  auto veltans = co_await provider.discover();
  for (auto& v : veltans)
    if (service_matches_capability(v.capabilities, capability))
      co_return DiscoveredService{std::move(v.name), std::move(capability), std::move(v.endpoint), "jsonrpc",
                                  std::move(v.capabilities), DiscoveryMethod::UnixSocket};
  co_return std::nullopt;
}

awaitable<std::optional<DiscoveredService>> UniversalDiscovery::query_discovery_service(std::string capability) const {
  const auto client = discovery::DiscoveryServiceClient::discover();
  auto veltans = co_await client.discover_by_capability(capability);
  // The service chose by its own rule; the first one it lists that says what it offers must
  // pass ours too.
  for (auto& v : veltans) {
    // An entry that lists no capabilities is accepted on the service's own choice; one that lists
    // some must also match here.
    if (!v.capabilities.empty() && !service_matches_capability(v.capabilities, capability)) continue;
    // Must be taken before v.endpoint is moved into the result.
    auto protocol = protocol_of(v.endpoint);
    co_return DiscoveredService{std::move(v.name), std::move(capability), std::move(v.endpoint), std::move(protocol),
                                std::move(v.capabilities), DiscoveryMethod::DiscoveryService};
  }
  co_return std::nullopt;
}

// Without a configured relay there is nobody to ask and the result is nullopt. The relay is
// returned only if its own capability list matches the request.
awaitable<std::optional<DiscoveredService>> UniversalDiscovery::query_service_mesh(std::string capability) const {
  const auto relay = core::mesh_relay_config();
  if (!relay) co_return std::nullopt;
  std::string shown;
  std::vector<std::string> caps;
  if (const auto* uds = std::get_if<core::TransportEndpoint::Uds>(&relay->relay.value)) {
    shown = uds->path.string();
    caps = co_await query_unix_socket(uds->path);
  } else if (const auto* tcp = std::get_if<core::TransportEndpoint::Tcp>(&relay->relay.value)) {
    shown = "tcp://" + (tcp->host.find(':') != std::string::npos ? "[" + tcp->host + "]" : tcp->host) + ":" +
            std::to_string(tcp->port);
    caps = co_await capabilities_over(relay->relay, shown);
  } else {
    co_return std::nullopt;  // a relay behind a relay is not followed
  }
  if (!service_matches_capability(caps, capability)) co_return std::nullopt;
  co_return DiscoveredService{"mesh-relay", std::move(capability), std::move(shown), "jsonrpc", std::move(caps),
                              DiscoveryMethod::ServiceMesh};
}

// The provider gets an empty directory list because it is used only to probe the one path given.
awaitable<std::vector<std::string>> UniversalDiscovery::query_unix_socket(std::filesystem::path path) const {
  const discovery::UnixSocketProvider provider(std::vector<std::filesystem::path>{});
  const auto answer = co_await provider.probe_socket(std::move(path));
  co_return extract_capabilities_from_rpc_result(answer);
}

awaitable<std::vector<std::string>> UniversalDiscovery::query_generic_endpoint(std::string endpoint) const {
  co_return co_await query_endpoint(std::move(endpoint), kQueryTimeout);
}

// Chooses the transport by prefix and throws invalid_url if none fits. time bounds the TCP and
// HTTP queries; a socket probe keeps the provider's own bounds.
awaitable<std::vector<std::string>> UniversalDiscovery::query_endpoint(std::string endpoint, Clock::duration time) const {
  if (endpoint.starts_with("unix://") || endpoint.starts_with("/")) {
    std::filesystem::path path = endpoint.starts_with("/") ? endpoint : endpoint.substr(7);
    co_return co_await query_unix_socket(std::move(path));
  }
  if (auto tcp = tcp_endpoint(endpoint)) co_return co_await capabilities_over(std::move(*tcp), endpoint, time);
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
    throw DiscoveryError::invalid_url(endpoint);
  ipc::HttpResponse response;
  try {
    const ipc::LocalHttpClient client =
        ipc::LocalHttpClient::with_timeout(std::chrono::duration_cast<ipc::LocalHttpClient::Duration>(time));
    response = co_await client.get(endpoint);
  } catch (const std::exception& e) {
    throw DiscoveryError::http(e.what());
  }
  // Kept outside both try blocks, so a bad status keeps its own error kind and is not rewrapped as
  // an HTTP or JSON failure.
  if (!response.is_success()) throw DiscoveryError::provider_error_status(response.status, endpoint);
  // Covers both the parsing of the body and the extraction, so a valid document of the wrong shape
  // that makes the extraction throw is reported as a JSON error too.
  try {
    auto value = std::move(response).json<core::serial::JsonValue>();
    co_return extract_capabilities_from_rpc_result(value.get());
  } catch (const std::exception& e) {
    throw DiscoveryError::json(e.what());
  }
}

}  // namespace orvane::livelink
