// The viewers' queues and the WebSocket frame sender, which serves frames through the web
// mode's HTTP server (its Host and Origin checks, its connection caps and deadlines).

#include "frame_hub.hpp"

#include <sodium.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/web/server.hpp"

namespace orvane::ui::display {

namespace net = boost::asio;
namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane_ui::display::senders";

SenderSettings from_env(const char* port_var, std::uint16_t port, const char* host_var, const char* secret_var) {
  SenderSettings s;
  s.port = core::env::number<std::uint16_t>(port_var).value_or(port);
  // An empty host counts as unset and leaves the default of SenderSettings in place.
  if (auto host = core::env::var(host_var); host && !host->empty()) s.bind_host = *host;
  // A missing secret becomes the empty string, which start_websocket_sender refuses to start with.
  s.secret = core::env::var(secret_var).value_or("");
  return s;
}

}  // namespace

SenderSettings SenderSettings::websocket_from_env() {
  return from_env("WEBSOCKET_PORT", 8765, "WEBSOCKET_BIND_HOST", "WEBSOCKET_TOKEN");
}
SenderSettings SenderSettings::vnc_from_env() { return from_env("VNC_PORT", 5900, "VNC_BIND_HOST", "VNC_PASSWORD"); }

std::unique_ptr<FrameSender> FrameSender::start(Kind kind, net::any_io_executor executor, SenderSettings settings,
                                                std::string& error) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. It has to run before secret_matches uses the library.
  if (sodium_init() < 0) {
    error = "the random number source is not available";
    return nullptr;
  }
  return kind == Kind::WebSocket ? detail::start_websocket_sender(std::move(executor), std::move(settings), error)
                                 : detail::start_vnc_sender(std::move(executor), std::move(settings), error);
}

namespace detail {

bool secret_matches(std::string_view given, std::string_view secret) {
  // Digests of equal length, so that neither the length nor the first difference shows.
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()), given.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
  // sodium_memcmp takes the same time wherever the digests differ, which memcmp does not promise.
  const bool same = sodium_memcmp(a, b, sizeof a) == 0;
  sodium_memzero(a, sizeof a);
  sodium_memzero(b, sizeof b);
  // An unset secret matches nothing, not even an empty text. The test comes after the comparison,
  // so both cases do the same work.
  return same && !secret.empty();
}

void warn_if_exposed(std::string_view kind, const std::string& host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec || address.is_loopback()) return;
  log::warn(kTarget, "⚠️ The {} display listens on {} port {}: other machines can reach this screen", kind, host, port);
}

// ---- viewer queues ----

ViewerQueue::ViewerQueue(net::any_io_executor executor, bool latest_only, std::size_t max_bytes, std::string name)
    : executor_(executor), wake_(executor), closed_wake_(executor), latest_only_(latest_only), max_bytes_(max_bytes), name_(std::move(name)) {}

// The work is posted, so the caller does not wait and the queue's state is touched on its executor
// alone; `self` keeps the queue alive until then. With a limit of 20,000,000 bytes, two unsent
// frames of 8,294,400 fit, and a third would make 24,883,200 and drops the viewer.
void ViewerQueue::offer(std::shared_ptr<const Frame> frame) {
  net::post(executor_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
    if (self->closed_) return;
    if (self->latest_only_) {
      self->frames_.clear();
    } else if (self->bytes_ + frame->rgba.size() > self->max_bytes_) {
      log::warn(kTarget, "Display viewer {} is too slow: dropped with {} bytes of frames waiting (at most {})", self->name_,
                self->bytes_ + frame->rgba.size(), self->max_bytes_);
      // closed_ is set along with dropped_, so frames posted later return at once and both waiting
      // coroutines find the end when their timers are cancelled.
      self->dropped_ = self->closed_ = true;
      self->frames_.clear();
      self->wake_.cancel();
      self->closed_wake_.cancel();
      return;
    }
    if (!self->latest_only_) self->bytes_ += frame->rgba.size();
    self->frames_.push_back(std::move(frame));
    self->wake_.cancel();
  });
}

net::awaitable<std::shared_ptr<const Frame>> ViewerQueue::next(std::stop_token stop) {
  auto self = shared_from_this();
  // A stop can be requested from another thread, so the callback posts to the executor through
  // close instead of touching the queue. A stop therefore closes the queue for good; it does not
  // merely end this wait.
  std::stop_callback on_stop(stop, [self] { net::post(self->executor_, [self] { self->close(); }); });
  // A cancelled timer says only that something changed, so the state is read again after each
  // wake: closed first, then a waiting frame.
  for (;;) {
    if (closed_ || stop.stop_requested()) co_return nullptr;
    if (!frames_.empty()) {
      auto f = std::move(frames_.front());
      frames_.pop_front();
      co_return f;
    }
    // With no expiry in reach, the wait ends by cancellation from offer or close. Setting the
    // expiry also cancels a wait already in progress, so there must be just one waiter at a time.
    wake_.expires_at(net::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await wake_.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

// Leaves bytes_ as it is, like next: the frame counts as waiting until sent is called for it.
std::shared_ptr<const Frame> ViewerQueue::try_take() {
  if (closed_ || frames_.empty()) return nullptr;
  auto f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

void ViewerQueue::sent(const Frame& frame) {
  // In latest-only mode nothing was added, so nothing is taken off. The min keeps the unsigned
  // count from wrapping below zero.
  if (!latest_only_) bytes_ -= std::min(bytes_, frame.rgba.size());
}

// The queue is not yet closed when this returns; that happens when the posted handler runs.
void ViewerQueue::close() {
  net::post(executor_, [self = shared_from_this()] {
    self->closed_ = true;
    self->frames_.clear();
    self->wake_.cancel();
    self->closed_wake_.cancel();
  });
}

// Waits on a timer of its own, because offer cancels wake_ for each frame it queues. A stop ends
// the wait here without closing the queue.
net::awaitable<void> ViewerQueue::until_closed(std::stop_token stop) {
  auto self = shared_from_this();
  std::stop_callback on_stop(stop, [self] { net::post(self->executor_, [self] { self->closed_wake_.cancel(); }); });
  while (!closed_ && !stop.stop_requested()) {
    closed_wake_.expires_at(net::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await closed_wake_.async_wait(net::redirect_error(net::use_awaitable, ec));
  }
}

// ---- hub ----

std::shared_ptr<ViewerQueue> FrameHub::join(net::any_io_executor executor, bool latest_only, std::size_t max_bytes,
                                            std::string name) {
  // One lock covers the count, the insertion and the first offer. Two joins cannot both take the
  // last place, and a frame published meanwhile is queued after the stored one, not before it.
  std::lock_guard lock(mutex_);
  if (viewers_.size() >= max_viewers_) return nullptr;
  auto v = std::make_shared<ViewerQueue>(std::move(executor), latest_only, max_bytes, std::move(name));
  viewers_.push_back(v);
  if (latest_) v->offer(latest_);
  return v;
}

void FrameHub::leave(const std::shared_ptr<ViewerQueue>& viewer) {
  std::lock_guard lock(mutex_);
  // Frees the viewer's place for the next join; a viewer that is not listed changes nothing.
  std::erase(viewers_, viewer);
}

void FrameHub::publish(std::shared_ptr<const Frame> frame) {
  std::lock_guard lock(mutex_);
  // Kept even when nobody watches, so that the next viewer to join gets a picture without waiting
  // for a new frame.
  latest_ = frame;
  // Viewers share the one frame, and offer only posts, so the lock is not held while a queue does
  // its work.
  for (const auto& v : viewers_) v->offer(frame);
}

void FrameHub::close_all() {
  std::lock_guard lock(mutex_);
  // The viewers stay in the list; serve_viewer takes its own out when it ends.
  for (const auto& v : viewers_) v->close();
}

std::size_t FrameHub::viewers() const {
  std::lock_guard lock(mutex_);
  return viewers_.size();
}

// ---- WebSocket ----

namespace {

// The message: width and height as 32-bit big-endian numbers, then the RGBA rows.
std::string frame_message(const Frame& f) {
  std::string m(8 + f.rgba.size(), '\0');
  // The highest byte goes first: a width of 1920 is sent as 00 00 07 80 and a height of 1080 as 00
  // 00 04 38. A frame of that size makes a message of 8,294,408 bytes.
  for (int i = 0; i < 4; ++i) {
    m[i] = static_cast<char>(f.width >> (24 - 8 * i));
    m[4 + i] = static_cast<char>(f.height >> (24 - 8 * i));
  }
  std::copy(f.rgba.begin(), f.rgba.end(), m.begin() + 8);
  return m;
}

// Looks for one item in a comma-separated header, ignoring case and surrounding blanks.
// "keep-alive, Upgrade" contains "upgrade", while "upgrades" does not match. A missing header
// counts as no match.
bool has_token(std::optional<std::string_view> list, std::string_view token) {
  if (!list) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (web::ascii_iequal(item, token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// What the server takes for a WebSocket handshake.
bool asks_upgrade(const web::Request& req) {
  return req.version >= 11 && req.method == "GET" && has_token(req.headers.get("connection"), "upgrade") &&
         has_token(req.headers.get("upgrade"), "websocket");
}

net::awaitable<void> serve_viewer(web::WebSocket& ws, std::shared_ptr<FrameHub> hub, SenderSettings settings) {
  // join has the final say on the limit. False makes the queue keep the frames in order, so
  // max_queued_bytes applies.
  auto viewer = hub->join(ws.executor(), false, settings.max_queued_bytes, "websocket");
  if (!viewer) co_return;  // the hub filled up since the upgrade was granted
  log::info(kTarget, "🖥️ WebSocket display viewer connected ({} now)", hub->viewers());
  // Viewers have nothing to say; reading notices their close. A drop ends the wait for a write
  // that does not move: stopping the read cancels the socket's operations. Whichever ends first
  // ends all three.
  co_await core::first_of(
      ws.stop(),
      [&](std::stop_token stop) -> net::awaitable<void> {
        while (co_await ws.read(stop)) {
        }
      },
      [&](std::stop_token stop) -> net::awaitable<void> {
        while (auto frame = co_await viewer->next(stop)) {
          std::string message = frame_message(*frame);
          const auto started = std::chrono::steady_clock::now();
          if (!co_await ws.send_binary(std::move(message))) {
            // The server cuts a write that takes nothing for the time-out; a viewer that closed fails at once.
            const auto took = std::chrono::steady_clock::now() - started;
            if (took >= settings.io_timeout)
              log::warn(kTarget,
                        "WebSocket display viewer too slow: a frame's write took no bytes for {} ms, {} bytes of "
                        "frames waiting: dropped",
                        settings.io_timeout.count(), viewer->waiting_bytes());
            break;
          }
          // Called after the write is done, so a frame still on its way out counts towards the
          // queue's limit.
          viewer->sent(*frame);
        }
      },
      [&](std::stop_token stop) { return viewer->until_closed(stop); });
  // Closing releases the frames still queued and makes offers already posted return early; leaving
  // then frees the place before the count is logged.
  viewer->close();
  hub->leave(viewer);
  log::info(kTarget, "🖥️ WebSocket display viewer gone ({} left)", hub->viewers());
}

class WebSocketSender final : public FrameSender {
 public:
  WebSocketSender(net::any_io_executor executor, SenderSettings settings)
      : hub_(std::make_shared<FrameHub>(settings.max_viewers)) {
    web::Router router;
    // The handler captures the hub pointer and a copy of the settings, as it goes on running after
    // the constructor's arguments are gone.
    router.get("/", [hub = hub_, settings](web::Request& req) -> net::awaitable<web::Response> {
      const auto token = req.query_param("token");
      // The token is checked before anything else, so a request without it gets 401 whether or not
      // the display is full.
      if (!token || !secret_matches(*token, settings.secret)) co_return web::text_response(401, "Unauthorized");
      // Gives an early 503 while a status can still be sent. Several requests may pass it
      // together, which is why join counts again.
      if (hub->viewers() >= settings.max_viewers) co_return web::text_response(503, "Too many viewers");
      // Answered here, so that the access line shows the status sent.
      if (!asks_upgrade(req)) {
        web::Response r = web::text_response(426, "WebSocket upgrade required");
        r.headers.set("upgrade", "websocket");
        co_return r;
      }
      web::Response r = web::empty_response(101);
      r.websocket = [hub, settings](web::WebSocket& ws) { return serve_viewer(ws, hub, settings); };
      r.websocket_message_limit = 4u << 10;
      co_return r;
    });
    web::ServerLimits limits;
    // Eight connections more than there are viewer places leave room to answer further requests
    // with 401 or 503 while every place is taken.
    limits.max_connections = settings.max_viewers + 8;
    limits.max_streams = settings.max_viewers;
    limits.request_slots = 4;
    limits.write_timeout = settings.io_timeout;
    limits.head_timeout = settings.io_timeout;
    limits.drain = std::chrono::milliseconds(1000);
    web::LayerOptions layers;
    layers.log_target = std::string(kTarget);
    auto address = web::parse_socket_address(settings.bind_host.find(':') != std::string::npos
                                                 ? "[" + settings.bind_host + "]:" + std::to_string(settings.port)
                                                 : settings.bind_host + ":" + std::to_string(settings.port));
    // Leaves the constructor by exception; start_websocket_sender turns it into the error text.
    if (!address) throw std::invalid_argument("invalid bind address " + settings.bind_host);
    server_ = std::make_unique<web::HttpServer>(executor, *address,
                                                web::Pipeline(std::make_shared<web::Router>(std::move(router)), layers),
                                                limits);
    port_ = server_->local_address().port;
    // Comes last, once the server exists. The handler holds its own reference to the promise and
    // sets it whether serve returned or threw, so stop does not wait in vain after a failure.
    net::co_spawn(executor, server_->serve(stop_.get_token()), [p = done_](std::exception_ptr) { p->set_value(); });
  }
  ~WebSocketSender() override { stop(); }

  void send(std::shared_ptr<const Frame> frame) override { hub_->publish(std::move(frame)); }
  std::size_t viewers() const override { return hub_->viewers(); }
  std::uint16_t port() const override { return port_; }
  // The order matters: the stop request and the closed queues let serve finish, the wait sees it
  // finish, and only then is the server it runs on destroyed. Calling this on the executor's only
  // thread would block the very work it waits for.
  void stop() override {
    // A second call must return here, because a promise gives out its future only once. The flag
    // is a plain bool, so calls must not overlap.
    if (stopped_) return;
    stopped_ = true;
    stop_.request_stop();
    hub_->close_all();
    done_->get_future().wait();
    server_.reset();
  }

 private:
  std::shared_ptr<FrameHub> hub_;
  std::unique_ptr<web::HttpServer> server_;
  std::stop_source stop_;
  std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<FrameSender> start_websocket_sender(net::any_io_executor executor, SenderSettings settings,
                                                    std::string& error) {
  // With an empty secret secret_matches would refuse every viewer, so the start fails with a
  // reason instead.
  if (settings.secret.empty()) {
    error = "WEBSOCKET_TOKEN is not set: the WebSocket display does not start without a token";
    return nullptr;
  }
  try {
    // The settings are passed as a copy because the log lines below still need the host.
    auto s = std::make_unique<WebSocketSender>(std::move(executor), settings);
    log::info(kTarget, "🖥️ WebSocket display on ws://{}:{}/?token=***", settings.bind_host, s->port());
    warn_if_exposed("WebSocket", settings.bind_host, s->port());
    return s;
  } catch (const std::exception& e) {
    error = std::string("WebSocket display not started: ") + e.what();
    return nullptr;
  }
}

}  // namespace detail
}  // namespace orvane::ui::display
