#pragma once
// One interaction event as subscribers receive it, and the push work item that carries events to
// one subscriber's callback socket.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::ipc {

/// JSON: {"event_type", "perspective_id" (left out when none), "targets", "timestamp"}.
struct InteractionEventNotification {
  std::string event_type;
  std::vector<std::string> targets;
  std::string timestamp;
  std::optional<std::uint64_t> perspective_id;
  friend bool operator==(const InteractionEventNotification&, const InteractionEventNotification&) = default;
};

void read_value(core::serial::Source& s, InteractionEventNotification& v);
void write_value(core::serial::Sink& s, const InteractionEventNotification& v);

/// One push: the events for one subscriber, shared with the subscribers' poll queues.
struct CallbackDispatch {
  std::string subscriber_id;
  std::string callback_method;
  std::vector<std::shared_ptr<const InteractionEventNotification>> events;
  /// A local socket path (beginning with "/") or "host:port"; none means poll only.
  std::optional<std::string> callback_socket;
};

}  // namespace orvane::ipc
