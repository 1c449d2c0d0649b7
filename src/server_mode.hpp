#pragma once
// The `server` mode: the JSON-RPC server beside the periodic topology refresh, until the first
// listener fails or the console interrupt arrives.

#include "orvane/core/runtime/asio.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "data_service/data_service.hpp"
#include "orvane/core/config/config_types.hpp"

namespace orvane::handlers {
class RpcHandlers;
}
namespace orvane::server {
class IpcServerError;
// How AppError shows the server's error.
std::string error_display(const IpcServerError& e);
std::string error_debug(const IpcServerError& e);
}  // namespace orvane::server

namespace orvane::server_mode {

/// A window in the same process: it shares its state with the method handlers and decides when
/// the server stops.
struct WindowShare {
  /// Runs once on the method handlers before they serve: the window's state goes in (its motor
  /// channel among it, so the server drains none of its own), the push sender comes out.
  std::function<void(handlers::RpcHandlers&)> wire;
  /// Requested when the window has closed; the server then stops. It watches no signal itself
  /// (the window's loop does).
  std::stop_token stop;
  /// Which methods change what the window shows, and what runs after each of their answers.
  std::function<bool(std::string_view method)> shows;
  std::function<void()> changed;
};

/// Throws AppError (Ipc) when the JSON-RPC server cannot be built or bound; returns normally
/// after the interrupt (or, with a window, once it closed). `on_bound` runs once the listeners
/// are bound.
boost::asio::awaitable<void> run(DataHandle data, std::optional<std::string> socket,
                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host,
                                 boost::asio::any_io_executor executor, std::function<void()> on_bound = {},
                                 std::optional<WindowShare> window = std::nullopt);

}  // namespace orvane::server_mode
