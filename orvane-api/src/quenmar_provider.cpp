/*
 * Runs JSON-RPC calls and the event subscription over Beast WebSocket streams. A call takes a
 * fresh id and goes through open, write_message, read_answer, close_quietly and result_of in that
 * order; the public requests shape its result. The subscription opens in the same way, then lifts
 * the expiry and keeps reading messages until it is stopped, its channel closes or the connection
 * fails. The transport steps take errors as codes and throw them through failure(). Copies of a
 * provider share the id counter and the memory of skipped records.
 */
#include "orvane/api/quenmar_provider.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/ipc/http_client.hpp"

namespace orvane::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using livelink::QuenmarEvent;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "orvane_api::quenmar_provider";
// The longest an answered call waits for its closing; a nearer deadline shortens it.
constexpr auto kCloseGrace = std::chrono::milliseconds(250);

// The link's transport. The WebSocket's closing handshake ends by waiting on the bare socket for
// the runtime to drop TCP, outside the stream's expiry; the teardown below closes the socket at
// `teardown_by` instead, so a runtime that breaks the protocol or closes and then holds the
// connection cannot keep a call or the subscription waiting.
struct LinkStream : beast::tcp_stream {
  using beast::tcp_stream::tcp_stream;
  // No bound until open() sets the call's deadline.
  Clock::time_point teardown_by = Clock::time_point::max();
  // A bound counted from the start of the teardown, for a connection whose end is not known
  // beforehand. With both set, the earlier one wins.
  std::optional<std::chrono::milliseconds> teardown_within;
};

// Beast finds this overload by argument-dependent lookup when it tears down the link. It runs a
// timer beside Beast's own teardown, and the handler is called from that teardown's completion,
// whether it ended by itself or because the timer closed the socket.
template <class Handler>
void async_teardown(beast::role_type role, LinkStream& s, Handler&& handler) {
  const auto now = Clock::now();
  // With `teardown_by` at its maximum and `teardown_within` at 5000 ms, the cut comes 5 s from
  // now.
  const auto by = s.teardown_within ? std::min(s.teardown_by, now + *s.teardown_within) : s.teardown_by;
  // The timer and the flag are shared because this function returns before either completion runs.
  auto timer = std::make_shared<asio::steady_timer>(s.get_executor(), by);
  auto cut = std::make_shared<bool>(false);
  timer->async_wait([timer, cut, &s](boost::system::error_code ec) {
    // An error here means the wait was cancelled because the teardown finished first, so the
    // socket is left alone.
    if (ec) return;
    *cut = true;
    // Closing the socket makes the pending teardown complete, and that completion calls the
    // handler.
    beast::close_socket(s.socket());
  });
  // Keeps the completion on the executor the handler is bound to, falling back to the stream's.
  auto ex = asio::get_associated_executor(handler, s.get_executor());
  // Passing the bare socket picks Beast's own teardown; passing `s` would come back to this
  // overload.
  websocket::async_teardown(
      role, s.socket(),
      asio::bind_executor(ex, [timer, cut, h = std::forward<Handler>(handler)](boost::system::error_code ec) mutable {
        // The pending wait holds a reference to its own timer; the cancel completes the wait and
        // so releases both.
        timer->cancel();
        // Cut short here, the closing itself went as it should: the read reports why it closed.
        std::move(h)(*cut ? boost::system::error_code{} : ec);
      }));
}

using Ws = websocket::stream<LinkStream>;

// The host and port are what gets resolved and connected to; the host header and path go into the
// handshake.
struct WsTarget {
  std::string host, port, host_header, path;
};

WsTarget parse_endpoint(const std::string& endpoint) {
  constexpr std::string_view kScheme = "ws://";
  if (!std::string_view(endpoint).starts_with(kScheme))
    throw QuenmarClientError::connection_failed("not a ws:// endpoint: " + endpoint);
  try {
    const auto url = ipc::HttpUrl::parse("http://" + endpoint.substr(kScheme.size()));
    return {url.host, std::to_string(url.port), url.host_header(), url.target};
  } catch (const std::exception& e) {
    throw QuenmarClientError::connection_failed("invalid endpoint " + endpoint + ": " + e.what());
  }
}

// The error of a failed step; `connected` tells a connection never made from one that broke.
QuenmarClientError failure(boost::system::error_code ec, const QuenmarProviderOptions& o, bool connected) {
  // The order of the tests decides the kind. A time-out is tested before `connected`, so it is Io
  // even when the connection was never made.
  if (ec == beast::error::timeout) return QuenmarClientError::io(fmt::format("no answer within {} ms", o.call_timeout.count()));
  if (ec == websocket::error::message_too_big)
    return QuenmarClientError::io(fmt::format("message over {} bytes", o.max_frame_bytes));
  // Tested before the category test below, since this code belongs to the same category and would
  // otherwise be reported as a protocol breach.
  if (ec == websocket::error::closed) return QuenmarClientError::io("the runtime closed the connection");
  if (!connected) return QuenmarClientError::connection_failed(ec.message());
  if (ec.category() == websocket::make_error_code(websocket::error::bad_opcode).category())
    return QuenmarClientError::io("the runtime broke the WebSocket protocol: " + ec.message());
  return QuenmarClientError::io(ec.message());
}

// Connects and shakes hands by `deadline`, which also bounds the connection's teardown.
asio::awaitable<void> open(Ws& ws, const WsTarget& t, const QuenmarProviderOptions& o, Clock::time_point deadline) {
  boost::system::error_code ec;
  auto& lowest = beast::get_lowest_layer(ws);
  // A fixed point in time, not a span renewed at each step: with 5000 ms, a connect that took 1200
  // ms leaves 3800 ms for the rest.
  lowest.expires_at(deadline);
  lowest.teardown_by = deadline;
  tcp::resolver resolver(ws.get_executor());
  // The resolver has no expiry of its own.
  asio::steady_timer resolving(ws.get_executor(), deadline);
  bool resolve_timed_out = false;
  resolving.async_wait([&](boost::system::error_code e) {
    if (e) return;
    // Set before the cancel, so that the resumed coroutine can tell its own time-out from other
    // resolver errors.
    resolve_timed_out = true;
    resolver.cancel();
  });
  auto found = co_await resolver.async_resolve(t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
  resolving.cancel();
  // Comes before the test of `ec`: the cancelled resolve reports an aborted operation, which would
  // otherwise be thrown as ConnectionFailed.
  if (resolve_timed_out) throw failure(beast::error::timeout, o, false);
  if (ec) throw failure(ec, o, false);
  co_await beast::get_lowest_layer(ws).async_connect(found, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw failure(ec, o, false);
  ws.read_message_max(0);  // read_message enforces the cap itself, the same way whatever the peer does next
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "orvane"); }));
  co_await ws.async_handshake(t.host_header, t.path, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw failure(ec, o, false);
}

// One whole message, read by the strict reader. Past the cap nothing more is read and the
// connection is left to be dropped.
asio::awaitable<json> read_message(Ws& ws, const QuenmarProviderOptions& o) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  // The body has to run before the test, because until the first read the stream still counts the
  // previous message as done.
  do {
    // Also keeps the limit below at 1 or more; Beast takes a limit of 0 as leave to choose its own
    // size.
    if (buffer.size() > o.max_frame_bytes) throw failure(websocket::error::message_too_big, o, true);
    // Asks for one byte past the cap, so an overlong message shows itself. With a cap of 1048576
    // and an empty buffer the limit is 1048577; a message of exactly the cap still passes.
    co_await ws.async_read_some(buffer, o.max_frame_bytes + 1 - buffer.size(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw failure(ec, o, true);
  } while (!ws.is_message_done());
  // Catches the message whose last byte is the one past the cap: it ends the loop before the test
  // at the top runs again.
  if (buffer.size() > o.max_frame_bytes) throw failure(websocket::error::message_too_big, o, true);
  const std::string text = beast::buffers_to_string(buffer.data());
  try {
    co_return std::move(core::serial::read_json<core::serial::JsonValue>(text).get());
  } catch (const std::exception& e) {
    throw QuenmarClientError::parse(e.what());
  }
}

asio::awaitable<void> write_message(Ws& ws, const std::string& text, const QuenmarProviderOptions& o) {
  boost::system::error_code ec;
  // The buffer only points at the text, so the caller's string must stay alive until the write is
  // done.
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw failure(ec, o, true);
}

// Reads until the answer to `id`; notifications and other answers on the way are passed over.
asio::awaitable<json> read_answer(Ws& ws, std::uint64_t id, const QuenmarProviderOptions& o) {
  // Has no bound of its own: a runtime that keeps sending other messages is cut off by the
  // stream's expiry, which makes read_message throw.
  for (;;) {
    json message = co_await read_message(ws, o);
    if (!message.is_object()) continue;
    const auto it = message.find("id");
    // The id must come back as an unsigned JSON number; for id 7, an answer with "id":"7" is
    // passed over.
    if (it != message.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == id) co_return message;
  }
}

asio::awaitable<void> close_quietly(Ws& ws) {
  if (!ws.is_open()) co_return;
  auto& lowest = beast::get_lowest_layer(ws);
  // An answer 3 s before the deadline leaves 250 ms for the closing; one 100 ms before it leaves
  // 100 ms.
  const auto by = std::min(lowest.teardown_by, Clock::now() + kCloseGrace);
  // The expiry bounds the exchange of close frames, and `teardown_by` the wait on the socket after
  // it, so both are set.
  lowest.expires_at(by);
  lowest.teardown_by = by;
  boost::system::error_code ec;
  // The error code is dropped on purpose: the answer is already in hand, and a failed closing must
  // not fail the call.
  co_await ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

// The unreadable records of the last listing of each kind, by name, with a digest of their
// text: a listing every few seconds warns about a record once, and again only once it changed.
struct SkippedRecords {
  // Guards the map, because copies of a provider share this object and their listings may overlap.
  std::mutex m;
  std::map<std::string, std::map<std::string, std::size_t, std::less<>>, std::less<>> by_listing;

  // True when the last listing of this kind had the same name with the same digest; a changed text
  // counts as unknown.
  bool known(std::string_view listing, const std::string& name, std::size_t digest) {
    std::lock_guard lock(m);
    const auto l = by_listing.find(listing);
    if (l == by_listing.end()) return false;
    const auto r = l->second.find(name);
    return r != l->second.end() && r->second == digest;
  }
  // Records that read now, or left the listing, are forgotten.
  void listed(std::string_view listing, std::map<std::string, std::size_t, std::less<>> unread) {
    std::lock_guard lock(m);
    // Replaces the whole map of that listing instead of merging into it, which is what makes the
    // forgetting work.
    by_listing.insert_or_assign(std::string(listing), std::move(unread));
  }
};

namespace {

// The `result` of an answer, or the error it carries.
json result_of(const json& answer) {
  // An "error" member that is null counts as no error, so an answer carrying it beside a result
  // still succeeds.
  if (auto error = livelink::parse_jsonrpc_error(answer); error && !error->is_null()) {
    // The fallback is the error's own JSON. {"code":-32601,"message":"no such method"} becomes "no
    // such method (-32601)", without an integer code the message stands alone, and a bare string
    // keeps its quotes.
    std::string message = error->dump();
    if (error->is_object()) {
      const auto m = error->find("message");
      const auto c = error->find("code");
      if (m != error->end() && m->is_string())
        message = c != error->end() && c->is_number_integer() ? fmt::format("{} ({})", m->get<std::string>(), c->get<std::int64_t>())
                                                               : m->get<std::string>();
    }
    throw QuenmarClientError::json_rpc(std::move(message));
  }
  auto result = livelink::parse_jsonrpc_result(answer);
  if (!result) throw QuenmarClientError::no_result();
  return std::move(*result);
}

// Keeps the readable records in their order. Just std::invalid_argument marks a record as
// unreadable; another exception from `read` ends the whole listing. `what` serves both as the word
// in the messages and as the key under which the skipped records are remembered.
template <class T>
std::vector<T> read_list(const json& result, T (*read)(const json&), std::string_view what, SkippedRecords& skipped) {
  if (!result.is_array()) throw QuenmarClientError::parse(fmt::format("invalid type: {}, expected a list of {}", result.type_name(), what));
  std::vector<T> out;
  out.reserve(result.size());
  std::map<std::string, std::size_t, std::less<>> unread;
  // One record that does not read costs only itself: the rest of the listing still shows.
  for (std::size_t i = 0; i < result.size(); ++i) {
    const json& item = result[i];
    try {
      out.push_back(read(item));
    } catch (const std::invalid_argument& e) {
      const auto id = item.is_object() ? item.find("id") : item.end();
      // A record with a text id is named by it, as `d1` in backquotes; without one, the fourth
      // record is named "at position 3".
      const std::string name = id != item.end() && id->is_string() ? "`" + id->get<std::string>() + "`"
                                                                  : fmt::format("at position {}", i);
      // Hashes the whole record, so a change in a member unrelated to the failure also brings a
      // new WARN. The value is compared within this process alone.
      const std::size_t digest = std::hash<std::string>{}(item.dump());
      // Compares with the previous listing, since `listed` stores the new map after the loop.
      if (skipped.known(what, name, digest)) core::log::debug(kTarget, "Still skipping a record of the {} listing {}: {}", what, name, e.what());
      else core::log::warn(kTarget, "Skipped a record of the {} listing {}: {}", what, name, e.what());
      unread.emplace(name, digest);
    }
  }
  // Called with an empty map too, which clears the memory once the whole listing reads.
  skipped.listed(what, std::move(unread));
  return out;
}

// Returns a reference into `v`, which must outlive its use. The exception type matters: read_list
// and the event loop catch std::invalid_argument to skip one item.
const json& member(const json& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end()) throw std::invalid_argument(fmt::format("missing field `{}`", key));
  return *it;
}

std::string text_member(const json& v, const char* key) {
  const json& f = member(v, key);
  if (!f.is_string()) throw std::invalid_argument(fmt::format("invalid type: {}, expected a string for `{}`", f.type_name(), key));
  return f.get<std::string>();
}

// Unreadable events in a row: the first is a WARN, the rest DEBUG, and the run's end one WARN
// with the count, so a runtime that sends nothing else cannot flood the log.
class UnreadableRun {
 public:
  UnreadableRun() = default;
  // A copy would report the same run a second time when it is destroyed.
  UnreadableRun(const UnreadableRun&) = delete;
  UnreadableRun& operator=(const UnreadableRun&) = delete;
  // Reports a run that is still open when the connection ends, including when an exception leaves
  // the read loop.
  ~UnreadableRun() { end(); }
  void skipped(const char* why) {
    if (count_++ == 0) core::log::warn(kTarget, "Event stream: unreadable event skipped: {}", why);
    else core::log::debug(kTarget, "Event stream: unreadable event skipped: {}", why);
  }
  void end() noexcept {
    // A run of one was already reported by its own WARN. A run of five gives one WARN, four DEBUG
    // lines and then this line with the count 5.
    if (count_ > 1) core::log::warn(kTarget, "Event stream: {} unreadable events skipped in a row", count_);
    // The reset makes a second call do nothing, so the destructor may follow an explicit end.
    count_ = 0;
  }

 private:
  std::uint64_t count_ = 0;
};

std::string_view event_name(const QuenmarEvent& e) {
  // Indexed by the variant's alternative, so the names must stay in the order of QuenmarEvent's
  // alternatives.
  constexpr std::string_view kNames[] = {"DeviceAdded", "DeviceRemoved", "NicheDeployed", "VeltanStatus"};
  return kNames[e.index()];
}

}  // namespace

QuenmarEvent read_quenmar_event(const json& value) {
  // Exactly one member is required, which is why begin() below can be read without a test; {}
  // fails as "a map of 0 members".
  if (!value.is_object() || value.size() != 1)
    throw std::invalid_argument(fmt::format("invalid type: {}, expected enum QuenmarEvent",
                                            value.is_object() ? "a map of " + std::to_string(value.size()) + " members"
                                                              : std::string(value.type_name())));
  const auto it = value.begin();
  const std::string& name = it.key();
  const json& body = it.value();
  // Tested before the name, so {"Other":1} is reported for its number and not as an unknown
  // variant.
  if (!body.is_object())
    throw std::invalid_argument(fmt::format("invalid type: {}, expected struct variant QuenmarEvent::{}", body.type_name(), name));
  if (name == "DeviceAdded") return livelink::DeviceAdded{livelink::read_device(member(body, "device"))};
  if (name == "DeviceRemoved") return livelink::DeviceRemoved{text_member(body, "device_id")};
  if (name == "NicheDeployed") return livelink::NicheDeployed{text_member(body, "niche_id")};
  if (name == "VeltanStatus") return livelink::VeltanStatus{text_member(body, "veltan_id"), text_member(body, "status")};
  throw std::invalid_argument(fmt::format(
      "unknown variant `{}`, expected one of `DeviceAdded`, `DeviceRemoved`, `NicheDeployed`, `VeltanStatus`", name));
}

// The counter and the skipped records sit behind shared pointers because an atomic and a mutex
// cannot be copied, while a provider can. Ids start at 1.
QuenmarProvider::QuenmarProvider(std::string endpoint, QuenmarProviderOptions options)
    : endpoint_(std::move(endpoint)),
      options_(std::move(options)),
      next_id_(std::make_shared<std::atomic<std::uint64_t>>(1)),
      skipped_(std::make_shared<SkippedRecords>()) {}

asio::awaitable<QuenmarProvider> QuenmarProvider::discover(QuenmarProviderOptions options) {
  QuenmarProvider provider(livelink::derive_websocket_endpoint(), std::move(options));
  auto health = provider.health_check();  // named: g++ 12 mishandles temporaries in co_await
  // A failed health check throws from here, so the caller gets a provider only after an answer.
  // The coroutine refers to `provider`, which stays in this frame meanwhile.
  const QuenmarHealth answered = co_await std::move(health);
  core::log::info(kTarget, "Orchestration runtime at {} answers: {}", provider.endpoint(), answered.status);
  co_return provider;
}

// The method name is a view read once the coroutine runs, so its text must live until then; the
// constants in quenmar_methods do.
asio::awaitable<json> QuenmarProvider::call(std::string_view method, json params) const {
  const std::uint64_t id = next_id_->fetch_add(1);
  // Parsed before a socket exists, so a malformed endpoint fails without touching the network.
  const WsTarget target = parse_endpoint(endpoint_);
  const std::string request = livelink::build_jsonrpc_request(method, std::move(params), id).dump();
  Ws ws(co_await asio::this_coro::executor);
  // One deadline for the whole call: connect, handshake, request, answer and closing.
  co_await open(ws, target, options_, Clock::now() + options_.call_timeout);
  co_await write_message(ws, request, options_);
  // If this or an earlier step throws, the closing is skipped and the stream's destructor drops
  // the connection.
  const json answer = co_await read_answer(ws, id, options_);
  // Comes before result_of, so a call answered with an error still closes its connection in the
  // normal way.
  co_await close_quietly(ws);
  core::log::debug(kTarget, "{} answered by {}", method, endpoint_);
  co_return result_of(answer);
}

asio::awaitable<QuenmarHealth> QuenmarProvider::health_check() const {
  const json answer = co_await call(quenmar_methods::kHealth, json::object());
  co_return QuenmarHealth{livelink::health_response_status(answer), livelink::health_response_healthy(answer)};
}

asio::awaitable<std::vector<livelink::Veltan>> QuenmarProvider::get_veltans_extended() const {
  const json answer = co_await call(quenmar_methods::kVeltans, json::object());
  // Each listing passes its own word here; two sharing one would overwrite each other's skipped
  // records.
  co_return read_list(answer, &livelink::read_veltan, "veltans", *skipped_);
}

asio::awaitable<std::vector<livelink::Device>> QuenmarProvider::get_devices() const {
  const json answer = co_await call(quenmar_methods::kDevices, json::object());
  co_return read_list(answer, &livelink::read_device, "devices", *skipped_);
}

asio::awaitable<std::vector<livelink::NicheTemplate>> QuenmarProvider::get_niche_templates() const {
  const json answer = co_await call(quenmar_methods::kNicheTemplates, json::object());
  co_return read_list(answer, &livelink::read_niche_template, "niche templates", *skipped_);
}

asio::awaitable<json> QuenmarProvider::deploy_niche(const livelink::NicheTemplate& niche) const {
  const json answer = co_await call(quenmar_methods::kDeployNiche, livelink::build_deploy_niche_params(niche));
  // Points into `answer`, so the id is copied out by the co_return before the answer goes away.
  const json* id = livelink::extract_niche_id_from_response(answer);
  if (!id) throw QuenmarClientError::parse("missing field `niche_id`");
  co_return *id;
}

asio::awaitable<void> QuenmarProvider::assign_device(std::string device_id, std::string veltan_id) const {
  (void)co_await call(quenmar_methods::kAssignDevice, livelink::build_assign_device_params(device_id, veltan_id));
}

asio::awaitable<void> QuenmarProvider::subscribe_events(std::stop_token stop) {
  if (!events_.sender()) co_return;
  co_await subscribe_events_with_sender(*events_.sender(), std::move(stop));
}

// Makes one connection per pass of the outer loop. QuenmarClientError is the one exception turned
// into a retry, and that includes an endpoint that does not parse; others leave the coroutine.
asio::awaitable<void> QuenmarProvider::subscribe_events_with_sender(core::DropOldestSender<QuenmarEvent> sender,
                                                                    std::stop_token stop,
                                                                    std::function<void(SubscriptionState)> on_state) const {
  const auto tell = [&](SubscriptionState s) {
    if (on_state) on_state(s);
  };
  const auto ended = [&] { return stop.stop_requested() || sender.is_closed(); };
  auto ex = co_await asio::this_coro::executor;
  // Counts the connections lost or refused since the last successful subscription. The first
  // attempt does not wait; after three refusals the wait is the one for 3, and a drop after a
  // success starts again at 1.
  std::uint32_t failures = 0;
  while (!ended()) {
    if (failures > 0) {
      const auto delay = livelink::reconnect_delay_after_failures(failures);
      core::log::debug(kTarget, "Event stream: reconnecting in {}s", delay.count());
      if (options_.sleep) co_await options_.sleep(delay, stop);
      else co_await livelink::timer_sleep(delay, stop);
      // A stop can end the sleep early, and the channel can close during it, so both are asked
      // again before connecting.
      if (ended()) break;
    }
    tell(SubscriptionState::Connecting);
    // Shared because the close posted by a stop may run after this pass has let go of the stream.
    auto ws = std::make_shared<Ws>(ex);
    // A stop closes the connection on its own executor, which ends the read below.
    std::stop_callback on_stop(stop, [ws] { asio::post(ws->get_executor(), [ws] { beast::get_lowest_layer(*ws).close(); }); });
    // Tells a refused subscription from a dropped one in the WARN below.
    bool subscribed = false;
    try {
      const std::uint64_t id = next_id_->fetch_add(1);
      const std::string request =
          livelink::build_jsonrpc_request(quenmar_methods::kSubscribe, livelink::build_subscribe_events_params(), id).dump();
      co_await open(*ws, parse_endpoint(endpoint_), options_, Clock::now() + options_.call_timeout);
      co_await write_message(*ws, request, options_);
      // Events pushed before this answer are passed over by read_answer and do not reach the
      // sender.
      const json answer = co_await read_answer(*ws, id, options_);
      (void)result_of(answer);
      // Events come when they come; only a closing is bounded from here on.
      beast::get_lowest_layer(*ws).expires_never();
      // The opening deadline would be long past by the time the connection closes, and the
      // teardown would then be cut at once.
      beast::get_lowest_layer(*ws).teardown_by = Clock::time_point::max();
      beast::get_lowest_layer(*ws).teardown_within = options_.call_timeout;
      subscribed = true;
      failures = 0;
      core::log::info(kTarget, "Event stream: subscribed at {}", endpoint_);
      tell(SubscriptionState::Subscribed);
      UnreadableRun unreadable;  // ended with the connection too
      while (!ended()) {
        // A frame that is not JSON throws here and costs the connection; valid JSON that is not a
        // readable event is skipped below and the reading goes on.
        const json message = co_await read_message(*ws, options_);
        if (!message.is_object()) continue;
        const auto method = message.find("method");
        // Other notifications and late answers are ignored without counting as unreadable events.
        if (method == message.end() || *method != quenmar_methods::kEvent) continue;
        const auto params = message.find("params");
        try {
          // Missing params are read as null, which read_quenmar_event refuses, so such a
          // notification counts as unreadable.
          QuenmarEvent event = read_quenmar_event(params == message.end() ? json() : *params);
          // A readable event ends the run, so the WARN with the count comes before this event is
          // sent on.
          unreadable.end();
          core::log::debug(kTarget, "Event stream: {}", event_name(event));
          // A failed send ends the reading of this connection; the outer loop then asks `ended`
          // whether to stop.
          if (!sender.send(std::move(event)).ok()) break;
        } catch (const std::invalid_argument& e) {
          unreadable.skipped(e.what());
        }
      }
    } catch (const QuenmarClientError& e) {
      // A stop closes the socket and shows up here as an I/O error. It is not a drop, so neither
      // the WARN nor the Dropped state follows.
      if (ended()) break;
      core::log::warn(kTarget, "Event stream {}: {}", subscribed ? "dropped" : "not subscribed", e.what());
    }
    tell(SubscriptionState::Dropped);
    // Holds at the maximum: wrapping round to 0 would skip the wait before the next attempt.
    if (failures < UINT32_MAX) ++failures;
  }
}

}  // namespace orvane::api
