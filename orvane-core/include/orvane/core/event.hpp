#pragma once
// The rendering engine's event vocabulary and the bus that carries it: a broadcast channel that
// keeps the last 1000 events for every subscriber (a subscriber further behind is told how many
// it lost), beside a small shared state behind an asynchronous reader-writer lock.

#include <utility>  // before any Asio header

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/core/async_rw_lock.hpp"
#include "orvane/core/broadcast.hpp"

namespace orvane::core {

namespace events {
struct VeltanDiscovered {
  std::string veltan_id;
  std::vector<std::string> capabilities;
};
struct StateUpdate {
  std::string key;
  nlohmann::json value;
};
struct GraphUpdated {
  std::vector<std::string> node_ids;
};
struct SelectionChanged {
  std::set<std::string> selected;
};
struct ViewChanged {
  std::string view;
};
struct Interaction {
  std::string kind;
  nlohmann::json payload;
};
struct UserInteraction {
  std::string action;
  std::string target;
};
struct ModalityStarted {
  std::string modality;
};
struct ModalityStopped {
  std::string modality;
};
struct AwakeningStage {
  std::string stage;
};
struct AwakeningText {
  std::string text;
};
struct AwakeningVisual {
  std::string effect;
  nlohmann::json params;
};
struct AwakeningAudio {
  std::string cue;
  nlohmann::json params;
};
struct Shutdown {};
}  // namespace events

using EngineEvent =
    std::variant<events::VeltanDiscovered, events::StateUpdate, events::GraphUpdated, events::SelectionChanged,
                 events::ViewChanged, events::Interaction, events::UserInteraction, events::ModalityStarted,
                 events::ModalityStopped, events::AwakeningStage, events::AwakeningText, events::AwakeningVisual,
                 events::AwakeningAudio, events::Shutdown>;

class EventBus {
 public:
  static constexpr std::size_t kCapacity = 1000;
  using State = AsyncRwLock<std::uint64_t>;

  /// No subscriber yet: sending fails until someone subscribes.
  EventBus();

  /// Sees every event sent from now on.
  BroadcastReceiver<EngineEvent> subscribe() const { return sender_.subscribe(); }
  /// Copies the event to every subscriber; with none, fails with `NoReceivers` and drops it.
  SendResult<EngineEvent> send(EngineEvent event) { return sender_.send(std::move(event)); }
  std::size_t subscriber_count() const { return sender_.receiver_count(); }

  /// The shared state, zero at creation; holders may await while holding it.
  const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  BroadcastSender<EngineEvent> sender_;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::core
