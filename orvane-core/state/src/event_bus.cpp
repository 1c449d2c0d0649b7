/*
 * Sets up the bus with a sender of kCapacity and shared state starting from zero.
 */
#include "orvane/core/state/event_bus.hpp"

namespace orvane::core {

EventBus::EventBus() : sender_(kCapacity), state_(std::make_shared<State>(std::uint64_t{0})) {}

}  // namespace orvane::core
