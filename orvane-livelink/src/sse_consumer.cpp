/*
 * Follows a server-sent-event endpoint in a background coroutine and keeps the newest parsed
 * events for callers to read. start spawns consume_loop, which calls follow_once for each
 * connection and waits longer after repeated failures. follow_once feeds the stream to an
 * SseBlockReader, whose callback parses each payload and passes it to Shared::deliver. The
 * consumer and the loop both own Shared, so the loop can outlive the consumer, whose destructor
 * only asks it to stop.
 */
#include <utility>

#include "orvane/livelink/sse.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/ipc/http_client.hpp"
#include "orvane/livelink/sse_reader.hpp"

namespace orvane::livelink {

namespace log = core::log;
constexpr const char* kTarget = "orvane::livelink::sse";

boost::asio::awaitable<void> timer_sleep(std::chrono::seconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<void> timer_sleep(std::chrono::seconds delay, std::stop_token stop) {
  (void)co_await core::sleep_for(delay, std::move(stop));
}

// Doubles from one second: 1, 2, 3 and 6 failures give 1, 2, 4 and 32 seconds, and the 64 of the
// seventh is cut to 60. Capping the exponent at 16 keeps the shift within the 64-bit width for
// large counts.
std::chrono::seconds reconnect_delay_after_failures(std::uint32_t failures) noexcept {
  if (failures == 0) return std::chrono::seconds(0);
  const std::uint32_t exponent = std::min<std::uint32_t>(failures - 1, 16);
  return std::chrono::seconds(std::min<std::uint64_t>(std::uint64_t{1} << exponent, 60));
}

// m guards state, events, event_bytes, held_bytes and sender. The flags and the counter are
// atomics, and options is set in the constructor before a loop can exist, so it is read without
// the lock.
struct SseEventConsumer::Shared {
  SseOptions options;
  mutable std::mutex m;
  SseConnectionState state = SseConnectionState::Disconnected;
  std::deque<EcosystemEvent> events;
  std::deque<std::size_t> event_bytes;  // the payload size of each kept event
  // The sum of event_bytes. Both queues must be pushed and popped together for it to stay right.
  std::size_t held_bytes = 0;
  std::optional<core::DropOldestSender<EcosystemEvent>> sender;
  std::atomic<bool> running{false};
  // A request to the loop, whereas running says whether a loop exists.
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> connections{0};

  void set_state(SseConnectionState s) {
    std::lock_guard lock(m);
    state = s;
  }
  // The subscriber gets its copy first, because the event is then moved into the queue.
  void deliver(EcosystemEvent event, std::size_t bytes) {
    std::lock_guard lock(m);
    if (sender) (void)sender->send(event);  // a receiver that is gone is no failure
    events.push_back(std::move(event));
    event_bytes.push_back(bytes);
    held_bytes += bytes;
    // Drops the oldest events until both limits hold, but the byte limit leaves the newest one
    // even if it alone is too big. With a limit of 100 bytes, events of 60 and 50 make 110, so the
    // 60 goes and 50 remain.
    while (events.size() > options.max_events || (held_bytes > options.max_held_bytes && events.size() > 1)) {
      held_bytes -= event_bytes.front();
      event_bytes.pop_front();
      events.pop_front();
    }
  }
};

namespace {

// Gives "404 Not Found" for a known code and the bare number for one without a reason phrase.
std::string status_text(std::uint16_t status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return reason.empty() || reason == "<unknown-status>" ? std::to_string(status)
                                                       : std::to_string(status) + " " + std::string(reason);
}

// One connection; whether it brought any event.
boost::asio::awaitable<bool> follow_once(const std::string& endpoint, SseEventConsumer::Shared& shared) {
  shared.set_state(SseConnectionState::Connecting);
  log::info(kTarget, "SSE: connecting to {}", endpoint);
  // Counted before the outcome is known, so failed attempts are included.
  shared.connections.fetch_add(1);
  const auto client = ipc::LocalHttpClient::with_timeout(shared.options.connect_timeout);
  ipc::HttpStream stream;
  ipc::LocalHttpClient::Headers headers;
  headers.emplace_back("Accept", "text/event-stream");
  try {
    stream = co_await client.get_stream(endpoint, std::move(headers));
  } catch (const std::exception& e) {
    log::debug(kTarget, "SSE: connection failed (Quenmar may not be running): {}", e.what());
    shared.set_state(SseConnectionState::Failed);
    co_return false;
  }
  if (!stream.is_success()) {
    log::warn(kTarget, "SSE: server returned {}", status_text(stream.status()));
    shared.set_state(SseConnectionState::Failed);
    co_return false;
  }
  shared.set_state(SseConnectionState::Connected);
  log::info(kTarget, "SSE: connected to {}", endpoint);

  // Set only by an event that parsed. A connection that opens but brings none returns false, and
  // consume_loop keeps lengthening its wait.
  bool any = false;
  bool refused_one = false;
  // The callback runs inside reader.feed, so capturing locals by reference is sound. Its payload
  // view points into the reader's buffer and must not be kept after the call.
  SseBlockReader reader([&](std::string_view payload) {
    if (payload.size() > shared.options.max_event_bytes) {
      if (!refused_one)
        log::warn(kTarget, "SSE: refused an event of {} bytes (more than {})", payload.size(),
                  shared.options.max_event_bytes);
      // Limits the warning to one per connection; later oversized events are refused silently.
      refused_one = true;
      return;
    }
    const std::string text = core::env::utf8_lossy(payload);
    if (auto event = parse_sse_data(core::env::trim(text))) {
      any = true;
      shared.deliver(std::move(*event), payload.size());
    }
  });
  // The last count seen. The reader only counts dropped blocks, so they are noticed by comparing
  // after each feed, and the first one is logged.
  std::uint64_t dropped = 0;
  try {
    while (auto piece = co_await stream.next(shared.options.idle_timeout)) {
      reader.feed(*piece);
      if (reader.dropped_blocks() != dropped) {
        if (dropped == 0) log::warn(kTarget, "SSE: dropped an event block over {} bytes", SseBlockReader::max_block_bytes);
        dropped = reader.dropped_blocks();
      }
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "SSE: stream error: {}", e.what());
    shared.set_state(SseConnectionState::Failed);
    co_return any;
  }
  shared.set_state(SseConnectionState::Disconnected);
  log::info(kTarget, "SSE: stream ended");
  co_return any;
}

// endpoint and shared are by value so that the coroutine frame owns them. Done clears running
// however the coroutine ends, which is what lets start succeed again.
boost::asio::awaitable<void> consume_loop(std::string endpoint, std::shared_ptr<SseEventConsumer::Shared> shared) {
  struct Done {
    SseEventConsumer::Shared& s;
    ~Done() { s.running.store(false); }
  } done{*shared};
  std::uint32_t failures = 0;
  while (!shared->stopped.load()) {
    const bool brought_events = co_await follow_once(endpoint, *shared);
    // The count goes up again just below, so even after a fruitful connection the loop waits one
    // second before reconnecting.
    if (brought_events) failures = 0;
    // Asked again here so that a stop made during the connection does not have to sit through the
    // delay.
    if (shared->stopped.load()) break;
    if (failures < UINT32_MAX) ++failures;
    const auto delay = reconnect_delay_after_failures(failures);
    log::debug(kTarget, "SSE: reconnecting in {}s", delay.count());
    if (shared->options.sleep) co_await shared->options.sleep(delay);
    else co_await timer_sleep(delay);
  }
}

}  // namespace

SseEventConsumer::SseEventConsumer(std::string endpoint, SseOptions options)
    : endpoint_(std::move(endpoint)), shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

SseEventConsumer SseEventConsumer::from_defaults(SseOptions options) {
  auto endpoint = core::env::var("QUENMAR_SSE_ENDPOINT");
  if (!endpoint) endpoint = core::constants::network::default_web_url() + "/api/v1/events/stream";
  return SseEventConsumer(std::move(*endpoint), std::move(options));
}

// Only one loop at a time: the exchange lets a single caller through, and start returns false
// until the earlier loop has really ended. stopped is cleared only after that, since clearing it
// earlier could revive a loop that was told to stop.
bool SseEventConsumer::start(core::Runtime& runtime) {
  if (shared_->running.exchange(true)) return false;
  shared_->stopped.store(false);
  try {
    (void)runtime.spawn(consume_loop(endpoint_, shared_));
  } catch (...) {
    // No loop exists to clear the flag if the spawn failed.
    shared_->running.store(false);
    throw;
  }
  return true;
}

// shared_ is null in a consumer that has been moved from.
SseEventConsumer::~SseEventConsumer() {
  if (shared_) shared_->stopped.store(true);
}

// Only raises the flag. The loop looks at it between connections and after its delay, so running()
// can stay true for a while.
void SseEventConsumer::stop() { shared_->stopped.store(true); }
bool SseEventConsumer::running() const noexcept { return shared_->running.load(); }
std::uint64_t SseEventConsumer::connections() const noexcept { return shared_->connections.load(); }

SseConnectionState SseEventConsumer::state() const {
  std::lock_guard lock(shared_->m);
  return shared_->state;
}

// Returns a copy, oldest event first, so the caller needs no lock.
std::vector<EcosystemEvent> SseEventConsumer::events() const {
  std::lock_guard lock(shared_->m);
  return {shared_->events.begin(), shared_->events.end()};
}

// There is one subscriber at a time: a new call replaces the earlier sender. Events already kept
// are not sent to the new receiver.
core::Receiver<EcosystemEvent> SseEventConsumer::subscribe() {
  auto [sender, receiver] = core::make_drop_oldest_channel<EcosystemEvent>(shared_->options.max_unsent);
  std::lock_guard lock(shared_->m);
  shared_->sender = std::move(sender);
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(receiver);
}

void SseEventConsumer::unsubscribe() {
  std::lock_guard lock(shared_->m);
  shared_->sender.reset();
}

}  // namespace orvane::livelink
