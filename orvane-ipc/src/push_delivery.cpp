/*
 * Carries callback dispatches from a bounded channel to the sockets of their subscribers, each as
 * one line of JSON-RPC. A thread of its own runs an event loop, where one coroutine reads the
 * channel and sorts items into a lane per socket. Each busy lane has a coroutine that sends its
 * items in order, so a slow peer holds up only its own lane. Lane state has no lock, because the
 * loop and its lanes share the executor of that single thread. A failed push is logged and not
 * repeated. Once the channel closes, the loop waits for the lanes to empty before it ends.
 */
#include <utility>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/ipc/push_delivery.hpp"

#include <pthread.h>

#include <deque>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orvane/ipc/exchange.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace asio = boost::asio;
using asio::awaitable;

namespace orvane::ipc {

namespace log = core::log;

namespace {
constexpr std::string_view target = "orvane_ipc::push_delivery";
}

// ---- the queue ----

std::pair<PushSender, PushReceiver> make_push_channel(std::size_t capacity) {
  // A capacity of 0 becomes 1, so that there is room for at least the newest dispatch.
  return core::make_drop_oldest_channel<CallbackDispatch>(capacity == 0 ? 1 : capacity);
}

// ---- the thread ----

PushDeliveryThread& PushDeliveryThread::operator=(PushDeliveryThread&& o) noexcept {
  // Assigning to a std::thread that is still joinable ends the process through std::terminate, so
  // the old thread is let go first and runs on by itself.
  if (t_.joinable()) t_.detach();
  t_ = std::move(o.t_);
  return *this;
}
PushDeliveryThread::~PushDeliveryThread() {
  // Destruction does not wait for queued pushes; an owner that needs them attempted calls join()
  // first.
  if (t_.joinable()) t_.detach();
}
void PushDeliveryThread::join() {
  // Returns once the loop has drained its lanes, which needs the channel closed: joining while a
  // sender is still held would block. An empty or already joined handle returns at once.
  if (t_.joinable()) t_.join();
}

namespace {

void thread_body(PushReceiver receiver) {
  core::name_this_thread("orvane-push");
  std::unique_ptr<asio::io_context> io;
  try {
    // The hint 1 says that a single thread runs this context; other threads may still post to it.
    io = std::make_unique<asio::io_context>(1);
  } catch (const std::exception& e) {
    log::error(target, "push delivery: failed to build ostrun runtime: {}", e.what());
    return;  // the receiver goes with the body: the channel is closed
  }
  asio::co_spawn(*io, run_push_delivery_loop(std::move(receiver)), asio::detached);
  // Returns when no work is left, that is after the loop and its lanes have finished.
  io->run();
}

}  // namespace

// The caller gets a usable pair even when no thread can be started: the failure is logged and
// shows up later as failing sends.
std::pair<PushSender, PushDeliveryThread> spawn_push_delivery() {
  auto [tx, rx] = make_push_channel();
  try {
    std::thread t(thread_body, std::move(rx));
    return {std::move(tx), PushDeliveryThread(std::move(t))};
  } catch (const std::system_error& e) {
    log::error(target, "push delivery: failed to spawn thread: {}", e.what());
    // The receiver was dropped with the body that never ran: every send now fails.
    try {
      // A thread with an empty body gives join() something real to wait for; if that fails too,
      // the empty handle makes join() do nothing.
      return {std::move(tx), PushDeliveryThread(std::thread([] {}))};
    } catch (const std::system_error&) {
      return {std::move(tx), PushDeliveryThread()};
    }
  }
}

// ---- one push ----

std::string notification_line(const CallbackDispatch& item) {
  nlohmann::json events = nlohmann::json::array();
  // Events are held by pointer and dereferenced without a check, so none may be null.
  for (const auto& e : item.events) events.push_back(core::serial::to_value(*e));
  nlohmann::json params = nlohmann::json::object();
  params["events"] = std::move(events);
  params["subscriber_id"] = item.subscriber_id;
  nlohmann::json note = nlohmann::json::object();
  // There is no "id" member, which in JSON-RPC marks a notification: the peer sends no reply.
  note["jsonrpc"] = "2.0";
  note["method"] = item.callback_method;
  note["params"] = std::move(params);
  // dump() without an indent escapes line breaks inside strings, so the text stays on one line as
  // the framing needs. It throws on strings that are not valid UTF-8, which deliver_notification()
  // turns into a transport error.
  return note.dump();
}

core::TransportEndpoint parse_tcp_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    if (auto port = core::env::parse_unsigned<std::uint16_t>(text.substr(colon + 1)))
      return core::TransportEndpoint::tcp(std::string(text.substr(0, colon)), *port);
  }
  return core::TransportEndpoint::tcp(std::string(text), 0);
}

namespace {

/// `path` (already lexically normal) lies inside `dir`.
bool inside(const std::filesystem::path& path, std::filesystem::path dir) {
  dir = dir.lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();  // "/run/user/1000/" names the same directory
  // An empty or relative directory contains nothing, so an unusable setting cannot let paths
  // through.
  if (dir.empty() || !dir.is_absolute()) return false;
  auto p = path.begin();
  // Whole components are compared, not characters: "/run/user/10001/a.sock" is not inside
  // "/run/user/1000", though the text begins alike.
  for (const auto& part : dir) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  // Something must remain after the directory's own components: the directory itself does not
  // count as inside.
  return p != path.end();
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(std::string(host), ec);
  return !ec && addr.is_loopback();
}

}  // namespace

// Decides where a push may go. A leading slash means a Unix socket, which must lie under one of
// the two socket directories; other text is read as host and port and must be loopback. Nothing is
// returned for a refused address.
std::optional<core::TransportEndpoint> allowed_callback_endpoint(std::string_view callback_socket) {
  if (!callback_socket.empty() && callback_socket.front() == '/') {
    // Normalised before the comparison, so that "/run/user/1000/../../x" is judged as "/run/x".
    const std::filesystem::path path = std::filesystem::path(callback_socket).lexically_normal();
    for (const auto& part : path) {
      if (part == "..") return std::nullopt;
    }
    if (inside(path, core::platform_dirs::runtime_dir()) ||
        inside(path, core::constants::network::resolve_quenmar_socket_dir()))
      return core::TransportEndpoint::uds(path);
    return std::nullopt;
  }
  auto ep = parse_tcp_endpoint(callback_socket);
  auto& tcp = std::get<core::TransportEndpoint::Tcp>(ep.value);
  // make_address() takes "::1" but not "[::1]". The host is changed through a reference into the
  // endpoint, so the returned value has no brackets either.
  if (tcp.host.size() > 2 && tcp.host.front() == '[' && tcp.host.back() == ']')
    tcp.host = tcp.host.substr(1, tcp.host.size() - 2);
  if (!is_loopback_host(tcp.host)) return std::nullopt;
  return ep;
}

// The item is taken by reference and must outlive the whole send; run_lane() keeps it in its own
// frame. Failures of serialising, of the address check and of the exchange leave as
// TransportIoError.
awaitable<void> deliver_notification(std::string callback_socket, const CallbackDispatch& item) {
  std::string line;
  try {
    line = notification_line(item);
  } catch (const nlohmann::json::exception& e) {
    throw core::TransportIoError(std::make_error_code(std::errc::invalid_argument), e.what());
  }
  line.push_back('\n');
  auto endpoint = allowed_callback_endpoint(callback_socket);
  if (!endpoint)
    throw core::TransportIoError(std::make_error_code(std::errc::permission_denied),
                                 "callback endpoint not allowed (a socket in the runtime directory or a loopback "
                            "address is required)");
  ExchangeLimits limits{push_delivery_deadline, push_delivery_deadline, push_delivery_deadline, 0};
  try {
    co_await send_only(std::move(*endpoint), std::move(line), limits);
  } catch (const ExchangeError& e) {
    throw core::TransportIoError(e.code(), e.what());
  }
  log::debug(target, {{"subscriber", item.subscriber_id}, {"method", item.callback_method}, {"events", item.events.size()}},
             "pushed callback notification");
}

// ---- the loop ----

namespace {

// Held by shared_ptr, since the loop and the lanes each need it while suspended. A socket is in
// active exactly while a run_lane() exists for it, and running counts those coroutines.
struct LoopState {
  explicit LoopState(const asio::any_io_executor& ex) : idle(ex) {}
  std::map<std::string, std::deque<CallbackDispatch>> lanes;
  std::set<std::string> active;
  std::size_t running = 0;
  asio::steady_timer idle;  // woken when the last lane ends
};

awaitable<void> run_lane(std::shared_ptr<LoopState> st, std::string socket) {
  for (;;) {
    auto it = st->lanes.find(socket);
    if (it == st->lanes.end() || it->second.empty()) break;
    // Moved out before the wait, so the loop may drop the front of a full lane without touching
    // the item being sent.
    CallbackDispatch item = std::move(it->second.front());
    it->second.pop_front();
    try {
      co_await deliver_notification(socket, item);
    } catch (const std::system_error& e) {
      log::warn(target, {{"subscriber", item.subscriber_id}, {"socket", socket}, {"error", std::string(e.what())}},
                "push delivery failed — subscriber should fall back to poll");
    }
  }
  // Nothing suspends between finding the lane empty and these two erasures, so no item can slip
  // into a lane that is going away. A later item finds the socket inactive and starts a new lane.
  st->lanes.erase(socket);
  st->active.erase(socket);
  if (--st->running == 0) st->idle.cancel();
}

}  // namespace

awaitable<void> run_push_delivery_loop(PushReceiver receiver) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<LoopState>(ex);
  for (;;) {
    auto item = co_await receiver.recv();
    if (!item) break;
    if (!item->callback_socket) {
      log::trace(target, {{"subscriber", item->subscriber_id}}, "callback dispatch has no socket — skipping push (poll-only)");
      continue;
    }
    // Copied, because the item is moved into the lane further down.
    const std::string socket = *item->callback_socket;
    auto& lane = st->lanes[socket];
    // The limit covers waiting items only, as the one being sent has already left the lane.
    if (lane.size() >= push_lane_capacity) {
      log::warn(target, {{"subscriber", lane.front().subscriber_id}, {"socket", socket}},
                "push delivery lane full — dropped the oldest callback");
      lane.pop_front();
    }
    lane.push_back(std::move(*item));
    // Insertion succeeds only when no coroutine serves this socket; a second one would break the
    // order of delivery.
    if (st->active.insert(socket).second) {
      // Raised before the spawn, so the lane's own decrement can never come first.
      ++st->running;
      asio::co_spawn(ex, run_lane(st, socket), asio::detached);
    }
  }
  // Queued items are attempted before the loop ends.
  while (st->running > 0) {
    // This deadline is never reached: the wait ends when the last lane cancels the timer, and the
    // error goes into ec instead of being thrown. The count is then checked again.
    st->idle.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await st->idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  log::debug(target, "push delivery loop exiting (channel closed)");
}

}  // namespace orvane::ipc
