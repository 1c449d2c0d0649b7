#pragma once
// The AI interaction adapter: an agent steers the window's selection and focus by sending
// interaction events whose type begins with "ai.". The IPC side queues them for the subscriber
// "ai-interaction-adapter"; each frame the adapter drains that queue into typed commands and the
// frame applies them to the interaction bridge's perspective.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orvane/core/runtime/async_rw_lock.hpp"

namespace orvane::viz {
class InteractionSubscriberRegistry;
}
namespace orvane::ui::viewer {
class PlendraInteractionBridge;
}
namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::app {

struct AiFocus {
  std::string target;
  bool operator==(const AiFocus&) const = default;
};
struct AiSelect {
  std::vector<std::string> targets;
  bool operator==(const AiSelect&) const = default;
};
struct AiDeselect {
  bool operator==(const AiDeselect&) const = default;
};
struct AiHighlight {
  std::vector<std::string> targets;
  std::uint64_t duration_ms = 0;
  bool operator==(const AiHighlight&) const = default;
};
struct AiNavigate {
  std::string destination;
  bool operator==(const AiNavigate&) const = default;
};
using AiInteractionCommand = std::variant<AiFocus, AiSelect, AiDeselect, AiHighlight, AiNavigate>;

/// `Focus { target: "x" }`, `Deselect`, ...
std::string debug_string(const AiInteractionCommand& command);

class AiAdapter {
 public:
  static constexpr std::string_view kSubscriberId = "ai-interaction-adapter";
  /// Commands kept waiting at most; beyond it the oldest go (a later selection replaces them).
  static constexpr std::size_t kMaxPending = 1024;
  /// Commands applied in one frame; the rest wait for the next.
  static constexpr std::size_t kPerFrame = 256;

  /// No commands, a registry of its own; connects to nothing.
  static AiAdapter new_deferred();

  /// Drains the events queued for `subscriber_id` in `registry` (whose lock the caller holds)
  /// and appends the commands they make. Types it does not know, and a focus or navigation
  /// without a target, are dropped.
  void poll(viz::InteractionSubscriberRegistry& registry);
  /// Takes up to `limit` commands, oldest first.
  std::vector<AiInteractionCommand> take(std::size_t limit = kPerFrame);
  const std::deque<AiInteractionCommand>& pending() const noexcept { return pending_; }
  std::uint64_t dropped() const noexcept { return dropped_; }

  /// Applies one command to the bridge's perspective: Focus focuses the object ("ai", target),
  /// Select replaces the selection, Deselect clears selection and focus; Highlight and Navigate
  /// change nothing. Without the bridge's perspective nothing changes.
  static void apply_command(viewer::PlendraInteractionBridge& bridge, const AiInteractionCommand& command);

  std::string subscriber_id{kSubscriberId};
  std::shared_ptr<core::AsyncRwLock<viz::InteractionSubscriberRegistry>> registry;

 private:
  std::deque<AiInteractionCommand> pending_;
  std::uint64_t dropped_ = 0;
};

}  // namespace orvane::ui::app
