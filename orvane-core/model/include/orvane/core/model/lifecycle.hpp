#pragma once
// The lifecycle of this service: its state, its lifecycle error, its health, and the traits the
// root type `Orvane` implements. Health follows the state alone: only `Running` is healthy.

#include "orvane/core/runtime/asio.hpp"

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace orvane::core {

enum class VeltanState : std::uint8_t { Created, Starting, Running, Stopping, Stopped, Failed };

/// "created", "starting", "running", "stopping", "stopped", "failed".
std::string_view to_string(VeltanState s) noexcept;
std::ostream& operator<<(std::ostream& os, VeltanState s);

class VeltanError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Configuration, Lifecycle, HealthCheck, Other };
  static VeltanError configuration(std::string text);  // "configuration error: {}"
  static VeltanError lifecycle(std::string text);      // "lifecycle error: {}"
  static VeltanError health_check(std::string text);   // "health check error: {}"
  static VeltanError other(std::string text);          // the text alone

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  VeltanError(Kind kind, std::string display, std::string detail);
  Kind kind_;
  std::string detail_;
};

/// The health of this service as it reports it.
struct HealthStatus {
  struct Healthy {
    bool operator==(const Healthy&) const = default;
  };
  struct Unhealthy {
    std::string reason;
    bool operator==(const Unhealthy&) const = default;
  };

  std::variant<Healthy, Unhealthy> value;

  HealthStatus() = default;
  HealthStatus(Healthy h) : value(h) {}
  HealthStatus(Unhealthy u) : value(std::move(u)) {}

  bool is_healthy() const noexcept { return std::holds_alternative<Healthy>(value); }
  /// The reason of `Unhealthy`, else null.
  const std::string* reason() const noexcept {
    const auto* u = std::get_if<Unhealthy>(&value);
    return u ? &u->reason : nullptr;
  }
  bool operator==(const HealthStatus&) const = default;
};

struct HealthReport {
  std::string name;
  HealthStatus status;

  HealthReport with_status(HealthStatus s) && {
    status = std::move(s);
    return std::move(*this);
  }
};

class VeltanHealth {
 public:
  virtual ~VeltanHealth() = default;
  virtual HealthStatus health_status() const = 0;
};

class VeltanLifecycle {
 public:
  virtual ~VeltanLifecycle() = default;
  /// Throw `VeltanError` on failure.
  virtual boost::asio::awaitable<void> start() = 0;
  virtual boost::asio::awaitable<void> stop() = 0;
};

/// This service itself.
class Orvane final : public VeltanHealth, public VeltanLifecycle {
 public:
  VeltanState state() const noexcept { return state_; }

  /// `Healthy` when running, else `Unhealthy` with "state: {}".
  HealthStatus health_status() const override;
  /// Starting, then Running.
  boost::asio::awaitable<void> start() override;
  /// Stopping, then Stopped.
  boost::asio::awaitable<void> stop() override;

 private:
  VeltanState state_ = VeltanState::Created;
};

}  // namespace orvane::core
