#include <utility>

#include "orvane/ipc/fennic_client.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context_guard.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/ipc/fennic_codec.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace orvane::ipc {

namespace log = core::log;

namespace {
constexpr std::string_view target = "orvane_ipc::fennic_client";
}

// ---- errors and addresses ----

FennicClientError FennicClientError::connection(std::string m) { return {Kind::Connection, "Connection failed: " + m, m}; }
// The factories pass on the bare message beside the prefixed text, so the detail stays available
// without stripping the prefix.
FennicClientError FennicClientError::rpc(std::string m) { return {Kind::Rpc, "RPC call failed: " + m, m}; }
FennicClientError FennicClientError::serialization(std::string m) {
  return {Kind::Serialization, "Serialization failed: " + m, m};
}
FennicClientError FennicClientError::configuration(std::string m) {
  return {Kind::Configuration, "Configuration error: " + m, m};
}
FennicClientError FennicClientError::timeout(std::string m) { return {Kind::Timeout, "Timeout: " + m, m}; }

// IPv6 addresses contain colons themselves, so brackets keep the port apart: ::1 with port 80
// gives [::1]:80, the form socket_address_literal reads back.
std::string SocketAddress::to_string() const {
  return ip.is_v6() ? fmt::format("[{}]:{}", ip.to_string(), port) : fmt::format("{}:{}", ip.to_string(), port);
}

namespace {

/// Decimal digits only, at most 65535.
std::optional<std::uint16_t> strict_port(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // v is at most 65535 before each multiplication, so the largest intermediate is 655359 and 32
  // bits cannot overflow. Leading zeros pass: 0080 gives 80.
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

std::optional<asio::ip::address_v4> ipv4(std::string_view s) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address_v4(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

/// A complete socket-address literal: "a.b.c.d:port" or "[v6]:port".
std::optional<SocketAddress> socket_address_literal(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    // Searching for the pair ]: skips the colons inside the address. In [::1]:80 the bracket is at
    // index 4, so the address is the 3 characters from index 1 and the port starts at index 6.
    const auto close = s.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    boost::system::error_code ec;
    auto a = asio::ip::make_address_v6(std::string(s.substr(1, close - 1)), ec);
    auto port = strict_port(s.substr(close + 2));
    if (ec || !port) return std::nullopt;
    return SocketAddress{a, *port};
  }
  const auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto a = ipv4(s.substr(0, colon));
  auto port = strict_port(s.substr(colon + 1));
  if (!a || !port) return std::nullopt;
  return SocketAddress{*a, *port};
}

/// The port as an unsigned 16-bit number, one leading '+' allowed, with the integer parser's
/// description of a fault.
std::uint16_t parse_port(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const char* fault = nullptr;
  std::uint32_t v = 0;
  // A lone plus sign leaves no digits although the text is not empty, so it is reported as an
  // invalid digit.
  if (digits.empty()) fault = text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
  for (char c : digits) {
    // The first fault met wins: 99999x is reported as too large, because the fifth digit passes
    // 65535 before the x is reached.
    if (fault) break;
    if (c < '0' || c > '9') fault = "invalid digit found in string";
    else if ((v = v * 10 + static_cast<std::uint32_t>(c - '0')) > 65535) fault = "number too large to fit in target type";
  }
  if (fault) throw FennicClientError::configuration(fmt::format("Invalid port '{}': {}", text, fault));
  return static_cast<std::uint16_t>(v);
}

}  // namespace

SocketAddress FennicClient::parse_endpoint(std::string_view endpoint) {
  constexpr std::string_view prefix = "fennic://";
  if (endpoint.substr(0, prefix.size()) != prefix)
    throw FennicClientError::configuration(
        fmt::format("Invalid fennic endpoint (expected fennic://host:port): {}", endpoint));
  const std::string_view rest = endpoint.substr(prefix.size());
  if (auto addr = socket_address_literal(rest)) {
    log::debug(target, "✅ Parsed fennic endpoint as IP address: {}", addr->to_string());
    return *addr;
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos)
    throw FennicClientError::configuration(fmt::format("Invalid fennic endpoint (missing port): {}", rest));
  const std::string_view host = rest.substr(0, colon);
  // The port is parsed before the host is looked at, so when both are wrong the error names the
  // port.
  const std::uint16_t port = parse_port(rest.substr(colon + 1));
  asio::ip::address_v4 ip;
  if (host == "localhost" || host == "localhost.localdomain") {
    log::debug(target, "🔍 Resolved localhost to 127.0.0.1");
    ip = asio::ip::address_v4::loopback();
  } else if (auto a = ipv4(host)) {
    ip = *a;
  } else {
    constexpr std::string_view reason = "invalid IPv4 address syntax";
    log::warn(target, "Cannot resolve hostname '{}': {}. Use IP address or set up DNS/hosts entry.", host, reason);
    throw FennicClientError::configuration(
        fmt::format("Invalid hostname or IP '{}': {}. fennic requires IP addresses or 'localhost'. Use env vars like "
                    "GPU_RENDERER_ENDPOINT to configure.",
                    host, reason));
  }
  SocketAddress addr{ip, port};
  log::debug(target, "✅ Resolved fennic endpoint: {} → {}", rest, addr.to_string());
  return addr;
}

// ---- the connection ----

namespace detail {

// Ties a TCP stream to the strand it is used on and the context both belong to. open hands it out
// as a shared pointer, while the shutdown hook holds a weak one and so does not prolong its life.
struct FennicConnection {
  explicit FennicConnection(asio::strand<asio::any_io_executor> s)
      : context(&asio::query(s.get_inner_executor(), asio::execution::context)), strand(std::move(s)) {}
  // Must stay declared before strand: members are initialised in declaration order, and the
  // constructor queries s for its context before moving s into strand.
  asio::execution_context* context;
  // Both are dropped when their context shuts down.
  std::optional<asio::strand<asio::any_io_executor>> strand;
  // Empty until open_on_strand has connected, and again after the context's shutdown; call_method
  // takes an empty stream as a sign to reconnect.
  std::optional<core::TransportStream> stream;
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// The result is at least 1 ns even when the deadline has passed, so the next step gets a limit
// that expires at once instead of a zero or negative one.
Duration remaining(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  return left.count() > 0 ? std::chrono::duration_cast<Duration>(left) : Duration(1);
}

awaitable<std::shared_ptr<detail::FennicConnection>> open_on_strand(std::shared_ptr<detail::FennicConnection> conn,
                                                                    SocketAddress addr, Duration limit) {
  try {
    conn->stream.emplace(co_await connect_within(core::TransportEndpoint::tcp(addr.ip.to_string(), addr.port), limit));
  } catch (const ExchangeError& e) {
    // A timeout keeps its own kind, so callers can tell it from a failed connection; other causes
    // get the address put in front of the message.
    if (e.cause() == ExchangeError::Cause::Timeout) throw FennicClientError::timeout(e.what());
    throw FennicClientError::connection(fmt::format("{}: {}", addr.to_string(), e.what()));
  }
  co_return conn;
}

awaitable<std::shared_ptr<detail::FennicConnection>> open(SocketAddress addr, Duration limit) {
  auto conn = std::make_shared<detail::FennicConnection>(asio::make_strand(co_await asio::this_coro::executor));
  std::weak_ptr<detail::FennicConnection> weak = conn;
  // The stream and the strand depend on services of their context, so they have to be released
  // while it shuts down and not after it is gone. A connection freed earlier is skipped, because
  // its weak pointer no longer locks.
  detail::at_context_shutdown(*conn->context, weak, [weak] {
    if (auto c = weak.lock()) {
      c->stream.reset();
      c->strand.reset();
    }
  });
  // Copied out first because conn is moved in the call below and the order in which arguments are
  // evaluated is unspecified; reading conn->strand there could meet a null pointer.
  auto strand = *conn->strand;
  co_return co_await asio::co_spawn(strand, open_on_strand(std::move(conn), addr, limit), use_awaitable);
}

/// Writes the framed request and reads the framed answer, each step within the time left.
awaitable<fennic::OrvaneRpcResponse> exchange(std::shared_ptr<detail::FennicConnection> conn, std::vector<std::uint8_t> frame,
                                              std::uint64_t id, std::size_t case_index, Clock::time_point deadline,
                                              Duration limit) {
  // conn sits by value in the coroutine frame, which keeps the connection object alive across the
  // suspensions below.
  auto& stream = *conn->stream;
  boost::system::error_code ec;
  const std::string_view op = fennic::request_name(case_index);
  auto check = [&](Deadline& d, const char* what) {
    // The timer is looked at before ec, because an operation cut short by the deadline can end
    // with an error code too and would then be reported as an rpc failure. The text shows the
    // configured limit, not the time that was left.
    if (d.disarm()) throw FennicClientError::timeout(fmt::format("{} timed out after {}", op, duration_text(limit)));
    if (ec == asio::error::eof) throw FennicClientError::rpc(fmt::format("connection closed while {}", what));
    if (ec) throw FennicClientError::rpc(fmt::format("{} while {}", ec.message(), what));
  };
  {
    Deadline d(stream, remaining(deadline));
    co_await asio::async_write(stream, asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
    check(d, "sending the request");
  }
  std::array<std::uint8_t, 4> header{};
  std::vector<std::uint8_t> payload;
  {
    Deadline d(stream, remaining(deadline));
    co_await asio::async_read(stream, asio::buffer(header), asio::redirect_error(use_awaitable, ec));
    check(d, "reading the answer");
    std::size_t n = 0;
    try {
      n = fennic::frame_length(header);
    } catch (const fennic::DecodeError& e) {
      throw FennicClientError::rpc(e.what());
    }
    // frame_length has already refused anything above max_frame_len, so a corrupt header cannot
    // ask for more memory than that.
    payload.resize(n);
    co_await asio::async_read(stream, asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
    check(d, "reading the answer");
  }
  fennic::ResponseEnvelope env;
  try {
    // A payload that cannot be decoded gives a Serialization error, whereas a bad length header
    // gives an Rpc error.
    env = fennic::decode_response(payload);
  } catch (const fennic::DecodeError& e) {
    throw FennicClientError::serialization(e.what());
  }
  // With one exchange at a time the next frame has to answer this request. Another id means the
  // two sides are out of step, and the throw makes call_method drop the connection.
  if (env.request_id != id)
    throw FennicClientError::rpc(fmt::format("answer for request {} received for request {}", env.request_id, id));
  // The typed getters use a fixed variant index and depend on this check. An answer of case 2
  // arriving for version_get, which is case 3, gives the message "answer of case 2 to
  // OrvaneRpc.version_get".
  if (env.response.index() != case_index)
    throw FennicClientError::rpc(fmt::format("answer of case {} to {}", env.response.index(), op));
  // A member of a local is not moved implicitly by co_return, so without std::move the whole
  // answer would be copied.
  co_return std::move(env.response);
}

}  // namespace

// ---- the client ----

FennicClient::FennicClient(std::string endpoint) {
  log::debug(target, "Creating fennic client for endpoint: {}", endpoint);
  // Has to run before endpoint is moved into endpoint_. A malformed endpoint throws a
  // Configuration error out of the constructor.
  addr_ = parse_endpoint(endpoint);
  endpoint_ = std::move(endpoint);
  timeout_ = core::constants::timeouts::default_rpc_timeout();
  connection_ = std::make_shared<Slot>();
}

std::string FennicClient::debug_string() const {
  // Dumping the endpoint as JSON puts it in quotes and escapes control characters, which keeps the
  // output on one line.
  return fmt::format("FennicClient {{ endpoint: {}, addr: {}, timeout: {}, connection: <connection> }}",
                     nlohmann::json(endpoint_).dump(), addr_.to_string(), duration_text(timeout_));
}

// Replaces the connection even when the present one still works. The slot is cleared before
// opening, so a failed open leaves it empty and the next call_method tries again.
awaitable<void> FennicClient::connect() const {
  auto slot = connection_;
  auto guard = co_await slot->write();
  *guard = nullptr;
  *guard = co_await open(addr_, timeout_);
}

awaitable<fennic::OrvaneRpcResponse> FennicClient::call_method(fennic::OrvaneRpcRequest request) const {
  auto slot = connection_;  // the coroutine keeps the slot alive
  // Taken before the lock is awaited, so time spent queueing behind other calls counts: with a
  // timeout of 10 s and 4 s in the queue, 6 s are left for opening and exchanging.
  const auto deadline = Clock::now() + timeout_;
  const std::uint64_t id = next_id_->fetch_add(1);
  // Noted before request is moved into the envelope; exchange compares it with the index of the
  // answer.
  const std::size_t case_index = request.index();
  std::vector<std::uint8_t> frame;
  try {
    // Encoding comes before the lock, so a request too large for a frame fails without touching
    // the connection or delaying other calls.
    frame = fennic::frame(fennic::encode_request({id, std::move(request)}));
  } catch (const fennic::DecodeError& e) {
    throw FennicClientError::serialization(e.what());
  }
  auto guard = co_await slot->write();
  // A connection made under another execution context (or dropped with it) is not reused.
  auto* here = &asio::query(co_await asio::this_coro::executor, asio::execution::context);
  // Comparing contexts alone is not enough: a new context may sit at the address of a destroyed
  // one, and then the empty stream shows that the connection is dead.
  if (*guard && ((*guard)->context != here || !(*guard)->stream)) *guard = nullptr;
  if (!*guard) *guard = co_await open(addr_, remaining(deadline));
  auto conn = *guard;
  try {
    co_return co_await asio::co_spawn(*conn->strand,
                                      exchange(conn, std::move(frame), id, case_index, deadline, timeout_), use_awaitable);
  } catch (...) {
    *guard = nullptr;  // the stream's state is unknown: the next call opens a new one
    throw;
  }
}

// The requests are named locals: g++ 12 mishandles temporaries of class type inside a
// co_await expression.
awaitable<std::vector<std::string>> FennicClient::get_capabilities() const {
  fennic::OrvaneRpcRequest req{fennic::request::CapabilitiesList{}};
  auto res = co_await call_method(std::move(req));
  // The index has to equal the position of CapabilitiesList in the request variant, since exchange
  // accepts an answer only at the request's own index. Both variants must therefore list their
  // cases in the same order, and the numbers in the getters below follow it.
  co_return std::get<0>(std::move(res));
}
awaitable<std::vector<fennic::VeltanEndpoint>> FennicClient::discover_capability(std::string capability) const {
  fennic::OrvaneRpcRequest req{fennic::request::DiscoveryFindCapability{std::move(capability)}};
  auto res = co_await call_method(std::move(req));
  co_return std::get<1>(std::move(res));
}
awaitable<fennic::HealthStatus> FennicClient::health() const {
  fennic::OrvaneRpcRequest req{fennic::request::HealthCheck{}};
  auto res = co_await call_method(std::move(req));
  co_return std::get<2>(std::move(res));
}
awaitable<fennic::VersionInfo> FennicClient::version() const {
  fennic::OrvaneRpcRequest req{fennic::request::VersionGet{}};
  auto res = co_await call_method(std::move(req));
  co_return std::get<3>(std::move(res));
}
awaitable<std::vector<fennic::ProtocolInfo>> FennicClient::protocols() const {
  fennic::OrvaneRpcRequest req{fennic::request::ProtocolsList{}};
  auto res = co_await call_method(std::move(req));
  co_return std::get<4>(std::move(res));
}
awaitable<fennic::RenderResponse> FennicClient::render_graph(fennic::RenderRequest request) const {
  // The request is moved from here to the encoder, so its data is not copied on the way.
  fennic::OrvaneRpcRequest req{fennic::request::UiRenderGraph{std::move(request)}};
  auto res = co_await call_method(std::move(req));
  co_return std::get<5>(std::move(res));
}
awaitable<fennic::VeltanMetrics> FennicClient::get_metrics() const {
  fennic::OrvaneRpcRequest req{fennic::request::MetricsGet{}};
  auto res = co_await call_method(std::move(req));
  co_return std::get<6>(std::move(res));
}

}  // namespace orvane::ipc
