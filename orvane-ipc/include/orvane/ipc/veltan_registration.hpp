#pragma once
// Registration with the discovery service: the record this program announces
// (`VeltanRegistration`), the client of the discovery service's "ipc.register" and
// "ipc.heartbeat" calls (`RegistrationClient`), and the registration lifecycle with its heartbeat
// and back-off (`RegistrationManager`).

#include <utility>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "orvane/ipc/veltan_registration_error.hpp"

namespace orvane::core {
class Runtime;
template <class T> class Task;
}  // namespace orvane::core

namespace orvane::ipc {

/// The 42 capability names this program announces, in their fixed order (also announced to the
/// coordination service).
extern const std::array<std::string_view, 42> orvane_capabilities;

struct VeltanRegistration {
  std::string name;
  std::string version;
  std::string endpoint;
  std::vector<std::string> capabilities;
  /// An object keyed by transport kind ("uds", "tcp"), each value a text.
  std::optional<nlohmann::json> transports;
  /// An object: "description", "ui_modes", "modalities".
  std::optional<nlohmann::json> metadata;

  /// This program's record, its own IPC socket under "uds" (an empty "transports" object when
  /// that path cannot be determined).
  static VeltanRegistration orvane();
  /// Sets "tcp" to "{address}:{port}", IPv6 addresses in brackets ("[::1]:9000").
  VeltanRegistration with_tcp_endpoint(const boost::asio::ip::address& address, std::uint16_t port) &&;

  /// The "params" object of "ipc.register".
  nlohmann::json register_params() const;
};

class RegistrationClient {
 public:
  using Duration = std::chrono::nanoseconds;

  /// DISCOVERY_SOCKET, else the discovery service's socket found by its name.
  RegistrationClient();
  explicit RegistrationClient(std::string socket_path);
  /// A copy holds the same path and a new counter starting at this one's current value.
  RegistrationClient(const RegistrationClient& other);
  RegistrationClient& operator=(const RegistrationClient& other);

  const std::string& socket_path() const noexcept { return socket_path_; }
  /// The id the next request will carry.
  std::uint64_t next_request_id() const noexcept { return request_id_.load(); }

  /// True when a connection opens within 100 ms; nothing is sent.
  boost::asio::awaitable<bool> is_available() const;
  /// One "ipc.register" call (the C++ keyword keeps the call from its plain name).
  boost::asio::awaitable<void> register_veltan(const VeltanRegistration& registration) const;
  /// One "ipc.heartbeat" call.
  boost::asio::awaitable<void> heartbeat(std::string name) const;
  /// One request on a connection of its own; the result (null when absent), or
  /// VeltanRegistrationError. An answer whose "error" member is present and not null is a
  /// ServiceError. Connect, write and read each have the RPC time-out; answers longer than
  /// 16 MiB are refused.
  boost::asio::awaitable<nlohmann::json> send_request(std::string method, nlohmann::json params) const;

 private:
  std::string socket_path_;
  mutable std::atomic<std::uint64_t> request_id_{1};
};

/// The heartbeat's schedule: the interval after a success, doubled per consecutive failure up
/// to 64 intervals, saturating instead of overflowing.
struct HeartbeatSchedule {
  using Duration = std::chrono::nanoseconds;

  Duration interval;
  std::uint32_t failures = 0;

  explicit HeartbeatSchedule(Duration interval_);
  Duration next_delay() const;
  void success() { failures = 0; }
  void failure() {
    if (failures != UINT32_MAX) ++failures;
  }
};

class RegistrationManager {
 public:
  using Duration = std::chrono::nanoseconds;
  /// Waits for the given time; tests pass their own clock.
  using Sleep = std::function<boost::asio::awaitable<void>(Duration)>;

  /// The client from RegistrationClient(), the interval from default_heartbeat_interval.
  explicit RegistrationManager(VeltanRegistration registration);
  RegistrationManager(VeltanRegistration registration, RegistrationClient client, Duration interval);

  /// One registration attempt; failures are logged and swallowed.
  boost::asio::awaitable<void> register_on_startup() const;

  /// The heartbeat loop, until `stop` is triggered (it then ends at once, also mid-sleep with
  /// the default sleep): it owns copies of what it needs, taken now. While the program is not
  /// registered (the discovery service was away at start-up, refused us, or lost us in a
  /// restart, which a failed heartbeat suggests) a cycle registers instead of beating.
  boost::asio::awaitable<void> heartbeat_task(Sleep sleep = {}, std::stop_token stop = {}) const;
  /// Starts `heartbeat_task` on the runtime.
  core::Task<void> spawn_heartbeat_task(core::Runtime& runtime, std::stop_token stop = {}) const;

  const RegistrationClient& client() const noexcept { return client_; }
  Duration interval() const noexcept { return interval_; }
  bool registered() const noexcept { return registered_->load(); }

 private:
  VeltanRegistration registration_;
  RegistrationClient client_;
  Duration interval_;
  std::shared_ptr<std::atomic<bool>> registered_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace orvane::ipc
