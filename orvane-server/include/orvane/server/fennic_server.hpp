#pragma once
// The fennic binary-RPC listener: length-prefixed frames (at most 16 MiB), each a request
// envelope answered by a response envelope with the same request id. The seven operations
// answer from the service's own state: capabilities, health, versions, protocol endpoints,
// and fixed answers for discovery, rendering and metrics.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "orvane/ipc/fennic_types.hpp"

namespace orvane::server {

/// Requests of one connection being answered at once, at most.
inline constexpr std::size_t max_fennic_in_flight = 64;

class FennicServerError : public std::runtime_error {
 public:
  /// "transport bind failed: {text}"
  static FennicServerError bind(std::string_view text) {
    return FennicServerError("transport bind failed: " + std::string(text));
  }
  /// "io error: {text}"
  static FennicServerError io(std::string_view text) { return FennicServerError("io error: " + std::string(text)); }

 private:
  using std::runtime_error::runtime_error;
};

/// The answers of the seven operations; uptimes count from `started_at`.
class FennicHandler {
 public:
  explicit FennicHandler(std::chrono::steady_clock::time_point started_at) : started_at_(started_at) {}
  ipc::fennic::OrvaneRpcResponse answer(const ipc::fennic::OrvaneRpcRequest& request) const;

 private:
  std::chrono::steady_clock::time_point started_at_;
};

/// ORVANE_FENNIC_SOCKET, else "orvane.fennic.sock"; throws FennicServerError (Bind).
std::filesystem::path default_fennic_socket();

/// Binds `socket`, calls `on_bound`, and serves until `stop`; a bind failure throws
/// FennicServerError, a failed accept is logged and tried again.
boost::asio::awaitable<void> serve_fennic(std::filesystem::path socket, FennicHandler handler,
                                          boost::asio::any_io_executor executor, std::stop_token stop,
                                          std::function<void()> on_bound = {});

}  // namespace orvane::server
