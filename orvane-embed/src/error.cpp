/*
 * Turns states into text and builds the embedding's errors, pairing a full display text for what()
 * with the bare message and, for a refused transition, the state it was refused in.
 */
#include "orvane/embed/error.hpp"

#include <array>

#include <fmt/format.h>

namespace orvane::embed {

std::string_view state_text(RuntimeState s) noexcept {
  // In the order of the enumerators' values, which index it; a value past the end gives "Unknown".
  static constexpr std::array<std::string_view, 4> kNames = {"Created", "Running", "Paused", "Stopped"};
  const auto i = static_cast<std::size_t>(s);
  return i < kNames.size() ? kNames[i] : std::string_view("Unknown");
}

PlatformError::PlatformError(Kind kind, std::string display, std::string message, RuntimeState from)
    : std::runtime_error(std::move(display)), kind_(kind), message_(std::move(message)), from_(from) {}

PlatformError PlatformError::invalid_config(std::string message) {
  // Braced arguments are evaluated left to right, so the text is joined before `message` is moved
  // from. The factories below rely on this too.
  return {Kind::InvalidConfig, "invalid configuration: " + message, std::move(message)};
}
PlatformError PlatformError::transport(std::string message) {
  return {Kind::Transport, "transport error: " + message, std::move(message)};
}
PlatformError PlatformError::runtime(std::string message) {
  return {Kind::Runtime, "runtime error: " + message, std::move(message)};
}
// The stored message is just the action, such as "start".
PlatformError PlatformError::invalid_transition(std::string action, RuntimeState from) {
  std::string display = fmt::format("invalid state transition: cannot {} from {}", action, state_text(from));
  return {Kind::InvalidTransition, std::move(display), std::move(action), from};
}
PlatformError PlatformError::serialization(std::string message) {
  return {Kind::Serialization, "serialization error: " + message, std::move(message)};
}

}  // namespace orvane::embed
