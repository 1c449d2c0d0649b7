#pragma once
// The client of the orchestration runtime's device-management service: JSON-RPC 2.0 over a
// WebSocket, one text frame per message. Every call opens its own connection, bounded by the
// call's time-out from connect to the end of its closing; the event subscription keeps one
// connection, whose closing gets the call time-out too, and comes back after a drop on the live
// link's reconnect schedule.

#include <utility>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orvane/api/quenmar_error.hpp"
#include "orvane/core/runtime/channel.hpp"
#include "orvane/discovery/provider.hpp"
#include "orvane/livelink/quenmar.hpp"
#include "orvane/livelink/quenmar_records.hpp"
#include "orvane/livelink/sleep.hpp"

namespace orvane::api {

/// The method names the provider sends.
namespace quenmar_methods {
inline constexpr std::string_view kHealth = "health.check";
inline constexpr std::string_view kVeltans = "veltan.list";
inline constexpr std::string_view kDevices = "device.list";
inline constexpr std::string_view kNicheTemplates = "niche.templates";
inline constexpr std::string_view kDeployNiche = "niche.deploy";
inline constexpr std::string_view kAssignDevice = "device.assign";
inline constexpr std::string_view kSubscribe = "events.subscribe";
/// The notification that carries one pushed event as its params.
inline constexpr std::string_view kEvent = "events.notify";
}  // namespace quenmar_methods

struct QuenmarProviderOptions {
  /// From the start of the connect to the answer; a peer that says nothing fails the call then.
  std::chrono::milliseconds call_timeout{5000};
  /// The largest message read; a longer one fails the call (or drops the subscription).
  std::size_t max_frame_bytes = 1024 * 1024;
  /// The wait between subscription attempts, handed the subscription's stop (a timer when empty).
  livelink::StoppableSleep sleep;
};

struct QuenmarHealth {
  std::string status;            // "unknown" when the answer has no status text
  std::optional<bool> healthy;   // when the answer says so as a boolean
  bool operator==(const QuenmarHealth&) const = default;
};

/// One pushed event: an object with a single member named after the variant, holding the
/// variant's members: {"DeviceAdded":{"device":{...}}}, {"DeviceRemoved":{"device_id":"d"}},
/// {"NicheDeployed":{"niche_id":"n"}}, {"VeltanStatus":{"veltan_id":"v","status":"Degraded"}}.
/// Throws std::invalid_argument naming what was wrong.
livelink::QuenmarEvent read_quenmar_event(const nlohmann::json& value);

/// A state change of the subscription, for whoever shows the link's state.
enum class SubscriptionState : std::uint8_t { Connecting, Subscribed, Dropped };

struct SkippedRecords;

class QuenmarProvider {
 public:
  /// Keeps the endpoint as given; it is parsed on each call ("ws://host:port/path").
  explicit QuenmarProvider(std::string endpoint, QuenmarProviderOptions options = {});

  /// The provider at `derive_websocket_endpoint()` once its health check answers.
  static boost::asio::awaitable<QuenmarProvider> discover(QuenmarProviderOptions options = {});

  discovery::ProviderMetadata get_metadata() const { return livelink::quenmar_provider_metadata(endpoint_); }
  const std::string& endpoint() const noexcept { return endpoint_; }
  const QuenmarProviderOptions& options() const noexcept { return options_; }

  boost::asio::awaitable<QuenmarHealth> health_check() const;
  /// The listings. A record that does not read is left out with a WARN, and with a DEBUG at the
  /// listings after while it stays as it was; once it changes, or reads and fails again, a WARN.
  boost::asio::awaitable<std::vector<livelink::Veltan>> get_veltans_extended() const;
  boost::asio::awaitable<std::vector<livelink::Device>> get_devices() const;
  boost::asio::awaitable<std::vector<livelink::NicheTemplate>> get_niche_templates() const;
  /// The new niche's id as the runtime wrote it (any JSON type); Parse when it has none.
  boost::asio::awaitable<nlohmann::json> deploy_niche(const livelink::NicheTemplate& niche) const;
  boost::asio::awaitable<void> assign_device(std::string device_id, std::string veltan_id) const;

  /// One call: the answer's `result`. Throws QuenmarClientError: ConnectionFailed (no connection
  /// or handshake), Io (a time-out, a drop, a frame over the cap), Parse (no JSON), JsonRpc (an
  /// error answer), NoResult.
  boost::asio::awaitable<nlohmann::json> call(std::string_view method, nlohmann::json params) const;

  /// Where `subscribe_events` hands its events.
  livelink::EventStream& event_stream() noexcept { return events_; }
  /// `subscribe_events_with_sender` with the event stream's sender; returns at once without one.
  boost::asio::awaitable<void> subscribe_events(std::stop_token stop = {});
  /// Subscribes and hands every pushed event to `sender` until `stop` (which also ends a wait
  /// between attempts) or until the sender's channel is closed. A drop, a refused subscription, garbage or a frame over the cap ends the
  /// connection (nothing of it is kept) and the next attempt waits
  /// `reconnect_delay_after_failures`. Events that cannot be read are skipped: a WARN for the
  /// first of a run, and one with the run's count when it ends.
  boost::asio::awaitable<void> subscribe_events_with_sender(
      core::DropOldestSender<livelink::QuenmarEvent> sender, std::stop_token stop = {},
      std::function<void(SubscriptionState)> on_state = {}) const;

 private:
  std::string endpoint_;
  QuenmarProviderOptions options_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id_;
  // The records the listings skipped, so that one that stays unreadable is warned about once.
  std::shared_ptr<SkippedRecords> skipped_;
  livelink::EventStream events_;
};

}  // namespace orvane::api
