#pragma once
// Follows the orchestration runtime's server-sent event stream: one task per consumer connects
// (within `connect_timeout`), reads the stream into ecosystem events while it keeps bringing bytes
// (`idle_timeout`), keeps the newest `max_events` of them within `max_held_bytes`, hands copies to the subscriber (at most `max_unsent` waiting, oldest
// dropped) and reconnects after an end or failure on the reconnect schedule; a connection that
// brought events starts the schedule afresh.

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/livelink/ecosystem_event.hpp"
#include "orvane/livelink/sleep.hpp"

namespace orvane::livelink {

enum class SseConnectionState : std::uint8_t { Disconnected, Connecting, Connected, Failed };

struct SseOptions {
  /// Bounds the connect and the response head only.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  /// An open stream that brings nothing, not even a keep-alive comment, for this long is closed
  /// and made again; its age does not matter.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  std::size_t max_events = 10'000;
  /// An event whose payload is longer is refused (one WARN per connection); the kept events
  /// hold at most `max_held_bytes` of payload, the oldest dropped first.
  std::size_t max_event_bytes = 64 * 1024;
  std::size_t max_held_bytes = 16 * 1024 * 1024;
  std::size_t max_unsent = 1'024;
  Sleep sleep{};  // timer_sleep when empty
};

class SseEventConsumer {
 public:
  explicit SseEventConsumer(std::string endpoint, SseOptions options = {});
  SseEventConsumer(SseEventConsumer&&) noexcept = default;
  SseEventConsumer& operator=(SseEventConsumer&&) noexcept = default;
  /// Stops reconnecting: a task left behind ends with its current connection.
  ~SseEventConsumer();
  /// `QUENMAR_SSE_ENDPOINT` (verbatim, also when empty), else the default web URL followed by
  /// "/api/v1/events/stream".
  static SseEventConsumer from_defaults(SseOptions options = {});

  const std::string& endpoint() const noexcept { return endpoint_; }

  /// Starts the connection task on `runtime`; false (nothing started) while one runs.
  bool start(core::Runtime& runtime);
  /// No further connection is made; the task ends at its next wait or when the stream ends.
  void stop();
  bool running() const noexcept;

  SseConnectionState state() const;
  /// The events kept, oldest first.
  std::vector<EcosystemEvent> events() const;
  /// A new subscription in place of the current one (whose receiver then sees the end).
  core::Receiver<EcosystemEvent> subscribe();
  void unsubscribe();
  /// Connections made so far (for tests and status displays).
  std::uint64_t connections() const noexcept;

  struct Shared;

 private:
  std::string endpoint_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::livelink
