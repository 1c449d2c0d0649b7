/*
 * Moves an Orvane through its states and reports them as names, as health and as log lines, and
 * builds the typed errors. start() and stop() are coroutines whose bodies run once awaited or
 * spawned, so a bare call changes nothing. health_status() reads the same state_ and counts only
 * Running as healthy.
 */
#include "orvane/core/model/lifecycle.hpp"

#include <array>
#include <ostream>

#include "orvane/core/log/log.hpp"

namespace orvane::core {

namespace {
// Indexed by the numeric value of VeltanState in to_string, so the order here must match the
// enum's.
constexpr std::array<std::string_view, 6> kStates = {"created", "starting", "running", "stopping", "stopped", "failed"};
constexpr std::string_view kTarget = "orvane_core";
}  // namespace

std::string_view to_string(VeltanState s) noexcept { return kStates[static_cast<std::size_t>(s)]; }
std::ostream& operator<<(std::ostream& os, VeltanState s) { return os << to_string(s); }

VeltanError::VeltanError(Kind kind, std::string display, std::string detail)
    : std::runtime_error(std::move(display)), kind_(kind), detail_(std::move(detail)) {}

VeltanError VeltanError::configuration(std::string text) {
  // The display text carries the prefix and the detail stays bare: "no port" gives "configuration
  // error: no port" and "no port".
  return VeltanError(Kind::Configuration, "configuration error: " + text, text);
}
VeltanError VeltanError::lifecycle(std::string text) {
  return VeltanError(Kind::Lifecycle, "lifecycle error: " + text, text);
}
VeltanError VeltanError::health_check(std::string text) {
  return VeltanError(Kind::HealthCheck, "health check error: " + text, text);
}
VeltanError VeltanError::other(std::string text) { return VeltanError(Kind::Other, text, text); }

HealthStatus Orvane::health_status() const {
  if (state_ == VeltanState::Running) return HealthStatus::Healthy{};
  return HealthStatus::Unhealthy{"state: " + std::string(to_string(state_))};
}

boost::asio::awaitable<void> Orvane::start() {
  state_ = VeltanState::Starting;
  log::info(kTarget, "Orvane starting");
  state_ = VeltanState::Running;
  log::info(kTarget, "Orvane running");
  co_return;
}

boost::asio::awaitable<void> Orvane::stop() {
  state_ = VeltanState::Stopping;
  log::info(kTarget, "Orvane stopping");
  state_ = VeltanState::Stopped;
  log::info(kTarget, "Orvane stopped");
  co_return;
}

}  // namespace orvane::core
