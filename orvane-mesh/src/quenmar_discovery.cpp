/*
 * Finds the Quenmar socket and asks it over JSON-RPC which providers offer a capability.
 * QuenmarBackend::from_env picks the endpoint; query then sends one request through QuenmarClient,
 * reads the reply into ResponseWire and maps the provider records to VeltanEndpoint values. Errors
 * are translated at each layer: the client throws transport errors, the backend turns them into
 * DiscoveryError. The result stays buffered until the envelope has been read, so an error reply is
 * recognised before any provider is parsed.
 */
#include "orvane/mesh/quenmar_discovery.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc_call.hpp"
#include "path_text.hpp"

namespace orvane::mesh::quenmar {

namespace {
// The response as read: the result is kept buffered so that provider records inside it are read
// by the same strict rules (a key twice is an error) as the envelope.
struct Buffered {
  std::optional<core::serial::Content> value;  // none: absent or null
};
// Private twin of JsonRpcResponse that differs in its result, which is still unparsed content.
// from_wire turns it into the public form; query works on it directly.
struct ResponseWire {
  std::string jsonrpc;
  Buffered result;
  std::optional<JsonRpcError> error;
  std::uint64_t id = 0;
};

// buffer takes the whole value without interpreting it, between the begin and end of the option.
// The reset makes null clear an earlier value if the same object is read into again.
void read_value(core::serial::Source& s, Buffered& v) {
  if (s.option_begin()) {
    v.value = s.buffer();
    s.option_end();
  } else {
    v.value.reset();
  }
}
}  // namespace

}  // namespace orvane::mesh::quenmar

namespace orvane::core::serial {
using namespace orvane::mesh::quenmar;

template <> struct Record<JsonRpcRequest> {
  static constexpr std::string_view name = "JsonRpcRequest";
  static constexpr auto fields =
      std::make_tuple(field("jsonrpc", &JsonRpcRequest::jsonrpc), field("method", &JsonRpcRequest::method),
                      field("params", &JsonRpcRequest::params), field("id", &JsonRpcRequest::id));
};
// Just the message is kept from an error object, and query classifies errors by that text.
template <> struct Record<JsonRpcError> {
  static constexpr std::string_view name = "JsonRpcError";
  static constexpr auto fields = std::make_tuple(field("message", &JsonRpcError::message));
};
// Carries the public type's name, because this struct stands for that type on the wire.
template <> struct Record<ResponseWire> {
  static constexpr std::string_view name = "JsonRpcResponse";
  static constexpr auto fields = std::make_tuple(
      field("jsonrpc", &ResponseWire::jsonrpc), field("result", &ResponseWire::result, kDefault),
      field("error", &ResponseWire::error), field("id", &ResponseWire::id));
};
// These are the flat provider records as sent: health is plain text and the two endpoints are
// separate keys. to_veltan_endpoint gives them their structured form.
template <> struct Record<QuenmarVeltan> {
  static constexpr std::string_view name = "QuenmarVeltan";
  static constexpr auto fields = std::make_tuple(
      field("id", &QuenmarVeltan::id), field("capabilities", &QuenmarVeltan::capabilities),
      field("fennic_endpoint", &QuenmarVeltan::fennic_endpoint),
      field("jsonrpc_endpoint", &QuenmarVeltan::jsonrpc_endpoint), field("health", &QuenmarVeltan::health));
};

}  // namespace orvane::core::serial

namespace orvane::mesh::quenmar {

namespace serial = core::serial;

namespace {
constexpr std::string_view kTarget = "orvane_core::quenmar_discovery::backend";

void read_value(serial::Source& s, ResponseWire& v) { serial::read_record(s, v); }

// ReadError passes through here on purpose: call turns it into a transport error, query into a
// DiscoveryError.
ResponseWire read_wire(std::string_view text) { return serial::read_json<ResponseWire>(text); }

JsonRpcResponse from_wire(ResponseWire w) {
  JsonRpcResponse r;
  r.jsonrpc = std::move(w.jsonrpc);
  // An absent or null result leaves r.result unset, so callers can tell it from a real value.
  if (w.result.value) r.result = types::JsonValue(serial::content_to_value(*w.result.value));
  r.error = std::move(w.error);
  r.id = w.id;
  return r;
}

// The error_code overload of status keeps a missing or unreadable path from throwing. ec is filled
// by the left operand before the right one tests it, so the order of the two matters.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(p, ec)) && !ec;
}

// One request goes out per exchange and its reply runs to the end of the stream, so the fixed id 1
// has no other request to be confused with.
std::string request_text(std::string method, types::JsonValue params) {
  return ipc::json_rpc_request_line({"2.0", std::move(method), std::move(params.get()), 1}, ipc::MemberOrder::Declared);
}
}  // namespace

void write_value(serial::Sink& s, const JsonRpcRequest& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, JsonRpcError& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, QuenmarVeltan& v) { serial::read_record(s, v); }
// Goes through ResponseWire like read_response, so both ways of reading give the same result.
void read_value(serial::Source& s, JsonRpcResponse& v) {
  ResponseWire w;
  serial::read_record(s, w);
  v = from_wire(std::move(w));
}

std::string to_json(const JsonRpcRequest& request) { return serial::write_json(request); }

JsonRpcResponse read_response(std::string_view text) { return from_wire(read_wire(text)); }

// Splits capability texts of the form domain.operation. "storage.put" gives domain "storage" and
// operation "put"; "storage" and "a.b.c" go whole into the domain, with the operation left at its
// default.
VeltanEndpoint to_veltan_endpoint(const QuenmarVeltan& v) {
  VeltanEndpoint e;
  e.id = v.id;
  for (const auto& text : v.capabilities) {
    Capability c;
    const auto dot = text.find('.');
    // Requires exactly one dot: the second search starts just after the first dot and must find
    // nothing.
    if (dot != std::string::npos && text.find('.', dot + 1) == std::string::npos) {
      c.domain = text.substr(0, dot);
      c.operation = text.substr(dot + 1);
    } else {
      c.domain = text;
    }
    // The text form carries no version, so a fixed one is filled in.
    c.version = "1.0.0";
    e.capabilities.push_back(std::move(c));
  }
  e.endpoints.fennic = v.fennic_endpoint;
  e.endpoints.jsonrpc = v.jsonrpc_endpoint;
  // The comparison is exact, so unknown, empty or differently capitalised text counts as
  // Unhealthy.
  e.health = v.health == "healthy"    ? VeltanHealth::Healthy
             : v.health == "degraded" ? VeltanHealth::Degraded
                                      : VeltanHealth::Unhealthy;
  return e;
}

// The arguments are taken by value because the coroutine frame must own them while it is
// suspended.
boost::asio::awaitable<std::string> QuenmarClient::call_raw(std::string method, types::JsonValue params) {
  // The reply ends with the stream; every step is bounded and the reply is capped.
  const ipc::ExchangeLimits limits{limit_, limit_, limit_, kMaxReplyBytes};
  std::string request;
  try {
    // The line is built before the exchange starts, so a request that cannot be written opens no
    // connection.
    request = request_text(std::move(method), std::move(params));
  } catch (const ipc::JsonRpcWriteError& e) {
    // Text that is not UTF-8 is never sent to a peer.
    throw core::TransportIoError(std::make_error_code(std::errc::invalid_argument), e.what());
  }
  try {
    co_return co_await ipc::exchange(endpoint_, std::move(request), limits, ipc::ReplyForm::ToEnd);
  } catch (const ipc::ExchangeError& e) {
    // The most specific cause is used first: the wrapped transport error, then the exchange's own
    // code. An error with neither is reported as message_size.
    if (e.transport_error) throw e.transport_error->into_io_error();
    const std::error_code code = e.code() ? e.code() : std::make_error_code(std::errc::message_size);
    throw core::TransportIoError(code, e.what());
  }
}

boost::asio::awaitable<JsonRpcResponse> QuenmarClient::call(std::string method, types::JsonValue params) {
  const std::string reply = co_await call_raw(std::move(method), std::move(params));
  try {
    co_return read_response(reply);
  } catch (const serial::ReadError& e) {
    throw core::TransportIoError(std::make_error_code(std::errc::invalid_argument), e.what());
  }
}

// Tries the explicit path, then the runtime directory, then the legacy location, and takes the
// first that exists. Existence is all that is tested; whether something answers there shows at the
// first query.
QuenmarBackend QuenmarBackend::from_env() {
  // An explicit path that does not exist is logged and passed over, so a stale setting does not
  // block discovery.
  if (auto explicit_path = core::env::var("QUENMAR_NERITH_API_SOCKET")) {
    if (path_exists(*explicit_path)) return QuenmarBackend(core::TransportEndpoint::uds(*explicit_path));
    core::log::debug(kTarget, "QUENMAR_NERITH_API_SOCKET={} but socket not found, trying discovery", *explicit_path);
  }
  const std::string name = core::constants::network::quenmar_socket_name();
  const auto runtime = core::platform_dirs::runtime_dir() / (name + ".sock");
  if (path_exists(runtime)) return QuenmarBackend(core::TransportEndpoint::uds(detail::path_text(runtime)));
  const auto legacy = core::constants::network::quenmar_legacy_socket();
  if (path_exists(legacy)) return QuenmarBackend(core::TransportEndpoint::uds(detail::path_text(legacy)));
  throw DiscoveryError::backend_unavailable(
      "Quenmar Nerith API socket not found. Set QUENMAR_NERITH_API_SOCKET env var or start Quenmar.");
}

std::string QuenmarBackend::derive_websocket_url() {
  if (auto v = core::env::var("QUENMAR_WS_ENDPOINT")) return *v;
  return core::constants::network::ws_url("topology");
}

boost::asio::awaitable<std::vector<VeltanEndpoint>> QuenmarBackend::query(const CapabilityQuery& q) {
  nlohmann::json params = nlohmann::json::object();
  params["domain"] = q.domain;
  // An unset option is sent as an explicit null, so the three keys are present in each request.
  params["operation"] = q.operation ? nlohmann::json(*q.operation) : nlohmann::json(nullptr);
  params["version_req"] = q.version_req ? nlohmann::json(*q.version_req) : nlohmann::json(nullptr);
  // Copied before the first suspension, so the not-found branch does not need the caller's q after
  // the wait.
  const std::string domain = q.domain;

  QuenmarClient client(endpoint, limit);
  std::string reply;
  try {
    reply = co_await client.call_raw("discovery.query_capability", types::JsonValue(std::move(params)));
  } catch (const std::system_error& e) {
    throw DiscoveryError::communication(e.what());
  }
  ResponseWire wire;
  try {
    wire = read_wire(reply);
  } catch (const serial::ReadError& e) {
    throw DiscoveryError::communication(e.what());
  }
  // The error is tested before the result, so a reply holding both counts as failed. The match is
  // case-sensitive: "capability not found" gives not_found, "Not found" gives a communication
  // error.
  if (wire.error) {
    if (wire.error->message.find("not found") != std::string::npos) throw DiscoveryError::not_found(domain);
    throw DiscoveryError::communication(wire.error->message);
  }
  // A null result is a failure, whereas an empty list is a valid answer and returns no endpoints.
  if (!wire.result.value) throw DiscoveryError::communication("No result in response");
  std::vector<QuenmarVeltan> providers;
  try {
    serial::ContentSource src(*wire.result.value);
    // The list is read as a whole, so one malformed provider fails the query instead of being
    // skipped.
    serial::read_value(src, providers);
  } catch (const serial::ReadError& e) {
    throw DiscoveryError::communication(std::string("Parse error: ") + e.what());
  }
  std::vector<VeltanEndpoint> out;
  out.reserve(providers.size());
  for (const auto& p : providers) out.push_back(to_veltan_endpoint(p));
  co_return out;
}

}  // namespace orvane::mesh::quenmar
