#pragma once
// The orchestration runtime's device-management link: its records, the pure functions that
// build every request and read every answer, its event-stream record and the choice of endpoint.
// The network operations wait for their method names to be fixed.

#include <optional>
#include <string>
#include <utility>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/discovery/provider.hpp"
#include "orvane/livelink/quenmar_records.hpp"

namespace orvane::livelink {

/// Holds where received events go: a sender whose queue drops its oldest value when full.
class EventStream {
 public:
  /// Replaces (and so releases) the current sender.
  void set_event_sender(core::DropOldestSender<QuenmarEvent> sender) { sender_ = std::move(sender); }
  const std::optional<core::DropOldestSender<QuenmarEvent>>& sender() const noexcept { return sender_; }

 private:
  std::optional<core::DropOldestSender<QuenmarEvent>> sender_;
};

// ---- the provider's description and endpoint ----

/// "Device Management Provider", the endpoint, "json-rpc+websocket" and its four capabilities.
discovery::ProviderMetadata quenmar_provider_metadata(std::string endpoint);
/// `QUENMAR_WS_ENDPOINT` unchanged when set (also empty), else the default events URL.
std::string derive_websocket_endpoint();

}  // namespace orvane::livelink
