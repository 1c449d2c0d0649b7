#pragma once
// The state of an embedded runtime, its error and the events it hands to its host.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::embed {

enum class RuntimeState : std::uint8_t { Created, Running, Paused, Stopped };

/// The variant name: "Created", "Running", "Paused", "Stopped".
std::string_view state_text(RuntimeState s) noexcept;

/// Every failure of the embedded runtime; `what()` is its display text.
class PlatformError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { InvalidConfig, Transport, Runtime, InvalidTransition, Serialization };

  static PlatformError invalid_config(std::string message);  // "invalid configuration: {}"
  static PlatformError transport(std::string message);       // "transport error: {}"
  static PlatformError runtime(std::string message);         // "runtime error: {}"
  /// "invalid state transition: cannot {action} from {from}"
  static PlatformError invalid_transition(std::string action, RuntimeState from);
  static PlatformError serialization(std::string message);   // "serialization error: {}"

  Kind kind() const noexcept { return kind_; }
  /// The carried message; for InvalidTransition the action.
  const std::string& message() const noexcept { return message_; }
  /// InvalidTransition: the state the action was refused in.
  RuntimeState from() const noexcept { return from_; }

 private:
  PlatformError(Kind kind, std::string display, std::string message, RuntimeState from = RuntimeState::Created);
  Kind kind_;
  std::string message_;
  RuntimeState from_;
};

/// What the runtime tells its host: the state it has just entered.
struct PlatformEvent {
  struct StateChanged {
    RuntimeState state;
    bool operator==(const StateChanged&) const = default;
  };
  StateChanged state_changed;
  bool operator==(const PlatformEvent&) const = default;
};

}  // namespace orvane::embed
