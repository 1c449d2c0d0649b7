/*
 * Registers this program with a discovery service over a local socket and keeps the registration
 * alive with heartbeats. A record describes the program, a client sends it as JSON-RPC calls and
 * turns their failures into one exception type, and a manager ties both to a schedule. The manager
 * makes one attempt at startup; its heartbeat loop then either sends a heartbeat or, while
 * unregistered, registers again. Both share an atomic flag telling whether the service knows us.
 * Failures of the service are logged and the program goes on without it, with longer waits between
 * attempts.
 */
#include <utility>

#include "orvane/ipc/veltan_registration.hpp"

#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc_call.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/ipc/socket_path.hpp"

namespace asio = boost::asio;
using asio::awaitable;
namespace orvane::ipc {

namespace log = core::log;

namespace {
constexpr std::string_view target = "orvane_ipc::veltan_registration";
}

// The size is part of the type and must follow the list: with too few names the rest would be
// empty strings sent along with the others, and with too many the code does not compile.
const std::array<std::string_view, 42> orvane_capabilities = {
    "ui.render",
    "ui.visualization",
    "ui.graph",
    "ui.terminal",
    "ui.audio",
    "visualization.render",
    "visualization.render.stream",
    "visualization.render.grammar",
    "visualization.render.dashboard",
    "visualization.render.scene",
    "visualization.interact",
    "visualization.interact.subscribe",
    "visualization.provenance",
    "visualization.export",
    "visualization.validate",
    "graph.topology",
    "graph.builder",
    "interaction.subscribe",
    "interaction.poll",
    "sensor.stream.subscribe",
    "motor.set_panel",
    "motor.set_zoom",
    "motor.set_mode",
    "motor.fit_to_view",
    "motor.navigate",
    "motor.panel.update",
    "motor.notification",
    "modality.visual",
    "modality.audio",
    "modality.terminal",
    "modality.haptic",
    "modality.braille",
    "modality.description",
    "audio.synthesize",
    "capabilities.sensory",
    "capabilities.sensory.negotiate",
    "identity.get",
    "lifecycle.status",
    "health.check",
    "health.liveness",
    "health.readiness",
    "capabilities.list",
};

// ---- the record ----

namespace {
}  // namespace

VeltanRegistration VeltanRegistration::orvane() {
  VeltanRegistration r;
  r.name = "orvane";
  r.version = "1.7.0";
  r.endpoint = "/veltan/" + r.name;
  r.capabilities.assign(orvane_capabilities.begin(), orvane_capabilities.end());
  // nlohmann::json reads a list made up only of pairs that start with a string as an object, and
  // the inner lists of plain strings as arrays.
  r.metadata = nlohmann::json{
      {"description", "Universal representation system for Kelvaro"},
      {"ui_modes", {"desktop", "tui", "web", "headless"}},
      {"modalities", {"visual", "terminal", "audio", "haptic", "braille", "description", "gpu"}},
  };
  r.transports = nlohmann::json::object();
  // Asking for the path also creates the socket directory, and throws when that fails or the
  // family id guard objects. The transports then stay an empty object, not null.
  try {
    (*r.transports)["uds"] = core::env::utf8_lossy(get_orvane_socket_path().string());
  } catch (const SocketPathError&) {
    // Registered without a local socket: peers can still reach us over TCP if one is added.
  }
  return r;
}

// Callable only on an expiring record, as in orvane().with_tcp_endpoint(address, port): the record
// is changed and moved on to the caller.
VeltanRegistration VeltanRegistration::with_tcp_endpoint(const asio::ip::address& address, std::uint16_t port) && {
  if (!transports) transports = nlohmann::json::object();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  (*transports)["tcp"] = host + ":" + std::to_string(port);
  // Inside the function *this is an lvalue, so without the move the whole record would be copied.
  return std::move(*this);
}

// Absent transports or metadata are sent as null, not left out, so the members are the same for
// every record.
nlohmann::json VeltanRegistration::register_params() const {
  return nlohmann::json{
      {"name", name},
      {"endpoint", endpoint},
      {"capabilities", capabilities},
      {"version", version},
      {"transports", transports ? *transports : nlohmann::json(nullptr)},
      {"metadata", metadata ? *metadata : nlohmann::json(nullptr)},
  };
}

// ---- the client ----

namespace {

// DISCOVERY_SOCKET is used as given, without a check that it exists; a wrong path shows up when
// is_available() tries to connect.
std::string resolve_socket_path() {
  if (auto v = core::env::var("DISCOVERY_SOCKET")) return *v;
  const std::string name = core::constants::network::discovery_service_socket_name();
  return core::env::utf8_lossy(discover_veltan_socket(name).string());
}

// Gives each cause a standard error code, so that a caller can tell a timeout from a refused
// connection by code, not by text. Only Io keeps the code it came with.
VeltanRegistrationError from_exchange(const ExchangeError& e) {
  using C = ExchangeError::Cause;
  switch (e.cause()) {
    case C::Transport: return VeltanRegistrationError::io(std::make_error_code(std::errc::connection_refused), e.what());
    case C::Timeout: return VeltanRegistrationError::io(std::make_error_code(std::errc::timed_out), e.what());
    case C::TooLong: return VeltanRegistrationError::io(std::make_error_code(std::errc::message_size), e.what());
    case C::Io: break;
  }
  return VeltanRegistrationError::io(e.code(), e.what());
}

}  // namespace

// The path is settled here: a later change to the environment is not seen by an existing client.
RegistrationClient::RegistrationClient() : socket_path_(resolve_socket_path()) {}
RegistrationClient::RegistrationClient(std::string socket_path) : socket_path_(std::move(socket_path)) {}
// An atomic cannot be copied, so its value is read and passed on. The copy continues from the same
// number and then counts by itself, which makes ids unique within one client object only.
RegistrationClient::RegistrationClient(const RegistrationClient& other)
    : socket_path_(other.socket_path_), request_id_(other.request_id_.load()) {}
// Path and counter are copied in separate steps, so neither client may be in use by another thread
// meanwhile.
RegistrationClient& RegistrationClient::operator=(const RegistrationClient& other) {
  socket_path_ = other.socket_path_;
  request_id_.store(other.request_id_.load());
  return *this;
}

namespace {
// Tells whether something accepts connections at the path, within 100 ms; the connection is closed
// again with nothing sent. Refusal and timeout both give false. The path is taken by value so that
// it lives in the coroutine's frame.
awaitable<bool> probe(std::string path) {
  try {
    auto stream = co_await connect_within(core::TransportEndpoint::uds(path), std::chrono::milliseconds(100));
    stream.close();
    co_return true;
  } catch (const ExchangeError&) {
    co_return false;
  }
}
}  // namespace

awaitable<bool> RegistrationClient::is_available() const {
  co_return co_await on_strand(probe(socket_path_));
}

// Makes one call and returns its result. What cannot be written or read as JSON, what fails in the
// exchange and what the service answers with an error all leave as VeltanRegistrationError, the
// one type that the startup attempt and the heartbeat loop catch.
awaitable<nlohmann::json> RegistrationClient::send_request(std::string method, nlohmann::json params) const {
  JsonRpcReply reply;
  try {
    // The counter is atomic and can be advanced from this const method, so overlapping calls on
    // one client get different ids.
    JsonRpcRequest request{"2.0", std::move(method), std::move(params), request_id_.fetch_add(1)};
    JsonRpcCallOptions options;
    options.refuse_non_utf8 = true;
    options.non_object_is_empty = true;  // only an object's "error" refuses the call
    reply = co_await call_json_rpc(core::TransportEndpoint::uds(socket_path_), std::move(request),
                                   ExchangeLimits::all(core::constants::timeouts::default_rpc_timeout()),
                                   std::move(options));
  } catch (const JsonRpcWriteError& e) {
    throw VeltanRegistrationError::json(e.what());
  } catch (const ExchangeError& e) {
    throw from_exchange(e);
  } catch (const core::serial::ReadError& e) {
    throw VeltanRegistrationError::json(e.what());
  }
  // A null "error" beside a result is no error.
  if (const auto* err = reply.failure()) throw VeltanRegistrationError::service_error(*err);
  co_return std::move(reply.result);
}

awaitable<void> RegistrationClient::register_veltan(const VeltanRegistration& registration) const {
  std::string method = "ipc.register";  // named: g++ 12 mishandles converted temporaries in co_await
  // The result is ignored: returning without an exception is what counts as registered.
  co_await send_request(std::move(method), registration.register_params());
}

awaitable<void> RegistrationClient::heartbeat(std::string name) const {
  std::string method = "ipc.heartbeat";
  // The double braces make an object with one member, not an array.
  nlohmann::json params = {{"name", std::move(name)}};
  co_await send_request(std::move(method), std::move(params));
}

// ---- the schedule ----

HeartbeatSchedule::HeartbeatSchedule(Duration interval_)
    // An interval of 0 would send heartbeats back to back.
    : interval(std::max<Duration>(interval_, std::chrono::seconds(1))) {}

// The wait doubles with each failure in a row, up to 64 times the interval. With 30 s, one failure
// gives 60 s, three give 240 s, and six or more give 1920 s.
HeartbeatSchedule::Duration HeartbeatSchedule::next_delay() const {
  if (failures == 0) return interval;
  // The cap also keeps the shift within the width of the type, however long the service stays
  // away.
  const int shift = static_cast<int>(std::min<std::uint32_t>(failures, 6));
  const auto factor = Duration::rep{1} << shift;
  // Checked by division before multiplying, because signed overflow is undefined; a product too
  // large becomes the longest duration.
  if (interval.count() > std::numeric_limits<Duration::rep>::max() / factor) return Duration::max();
  return interval * factor;
}

// ---- the manager ----

namespace {

// Whole seconds, rounded towards zero: 1500 ms reads "1s".
std::string seconds_text(std::chrono::nanoseconds d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // dump() adds the quotes and escapes, so the items a and b come out as ["a", "b"].
    out += nlohmann::json(items[i]).dump();
  }
  return out + "]";
}

awaitable<void> timer_sleep(std::chrono::nanoseconds d, std::stop_token stop) {
  // next_delay() can return Duration::max(), and the current time plus that cannot be represented
  // as a deadline. Cut to a year, the sleep merely ends early and the loop makes its next attempt.
  co_await core::sleep_for(std::min<std::chrono::nanoseconds>(d, std::chrono::hours(24 * 365)), stop);
}

}  // namespace

RegistrationManager::RegistrationManager(VeltanRegistration registration)
    : RegistrationManager(std::move(registration), RegistrationClient(),
                          core::constants::timeouts::default_heartbeat_interval()) {}

RegistrationManager::RegistrationManager(VeltanRegistration registration, RegistrationClient client, Duration interval)
    : registration_(std::move(registration)),
      client_(std::move(client)),
      interval_(std::max<Duration>(interval, std::chrono::seconds(1))) {}

// Makes a single attempt; an absent service or a failed registration is logged, not thrown. It
// should finish before the heartbeat loop starts, since the loop reads the shared flag only once,
// at its beginning.
awaitable<void> RegistrationManager::register_on_startup() const {
  log::debug(target, "Checking if discovery service is available...");
  // The short probe comes first, so that startup does not go into a full call when nobody listens.
  if (!co_await client_.is_available()) {
    log::warn(target, "Discovery service not available at {}, continuing without registration", client_.socket_path());
    log::warn(target, "Veltan will operate standalone until discovery service becomes available");
    co_return;
  }
  log::info(target, "Discovery service available, registering veltan...");
  try {
    co_await client_.register_veltan(registration_);
    // Set only after the call has returned without an exception, so the flag never claims a
    // registration that failed.
    registered_->store(true);
    log::info(target, "✅ Successfully registered '{}' with discovery service", registration_.name);
    log::info(target, "Capabilities: {}", quoted_list(registration_.capabilities));
  } catch (const VeltanRegistrationError& e) {
    log::error(target, "Failed to register with discovery service: {}", e.what());
    log::warn(target, "Continuing without registration (standalone mode)");
  }
}

namespace {

// A coroutine starts only when it is first resumed, possibly after the manager is gone: the loop
// therefore takes its state as parameters, which are copied into the frame at the call.
awaitable<void> heartbeat_loop(RegistrationClient client, VeltanRegistration registration,
                               std::shared_ptr<std::atomic<bool>> shared_flag, HeartbeatSchedule::Duration interval,
                               RegistrationManager::Sleep sleep, std::stop_token stop) {
  // Read once. From here on the local copy decides what to send, and the shared flag is only
  // written to tell others.
  bool registered = shared_flag->load();
  HeartbeatSchedule schedule(interval);
  // An empty function selects the real timer. The lambda holds its own copy of the stop token and
  // stays in this frame while its sleep is pending.
  if (!sleep) sleep = [stop](HeartbeatSchedule::Duration d) { return timer_sleep(d, stop); };

  while (!stop.stop_requested()) {
    // Each round waits before it acts, so the first call comes a full interval after the start,
    // even when startup did not register.
    const auto backoff = schedule.next_delay();
    co_await sleep(backoff);
    // A stop may arrive during the sleep, and no further call should follow it. A call already
    // under way is not given the token and runs to its end or its time limit.
    if (stop.stop_requested()) break;
    try {
      if (registered) {
        log::debug(target, "Sending heartbeat to discovery service...");
        co_await client.heartbeat(registration.name);
      } else {
        log::debug(target, "Registering with discovery service...");
        // A successful registration stands in for the heartbeat of this round; heartbeats begin
        // with the next one.
        co_await client.register_veltan(registration);
        registered = true;
        shared_flag->store(true);
        log::info(target, "✅ Successfully registered '{}' with discovery service", registration.name);
      }
      // Must come before success(), while the count of the failures just ended can still be read.
      if (schedule.failures > 0) log::info(target, "Heartbeat recovered after {} consecutive failures", schedule.failures);
      schedule.success();
      log::debug(target, "✅ Heartbeat successful");
    } catch (const VeltanRegistrationError& e) {
      schedule.failure();
      // The backoff shown is the wait before this attempt, not the coming one: with an interval of
      // 30 s the first failure logs 30s, and the next wait is 60 s.
      log::warn(target, "Heartbeat failed (attempt {}): {} (backoff: {})", schedule.failures, e.what(),
                seconds_text(backoff));
      // The discovery service may have restarted without us: register again once it answers.
      registered = false;
      shared_flag->store(false);
    }
  }
}

}  // namespace

// Not a coroutine itself, so the members are copied during the call, while the manager still
// exists. The flag is copied as a shared pointer: the loop and the manager keep seeing the same
// value, and it outlives either of them.
awaitable<void> RegistrationManager::heartbeat_task(Sleep sleep, std::stop_token stop) const {
  return heartbeat_loop(client_, registration_, registered_, interval_, std::move(sleep), std::move(stop));
}

core::Task<void> RegistrationManager::spawn_heartbeat_task(core::Runtime& runtime, std::stop_token stop) const {
  // The empty first argument chooses the timer-based sleep, which gets the same stop token as the
  // loop.
  return runtime.spawn(heartbeat_task({}, std::move(stop)));
}

}  // namespace orvane::ipc
