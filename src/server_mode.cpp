#include "server_mode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/server/ipc_server.hpp"
#include "signal.hpp"

namespace orvane::server {
// How AppError shows the server's error.
std::string error_display(const IpcServerError& e) { return e.what(); }
std::string error_debug(const IpcServerError& e) {
  return std::string(e.kind_name()) + "(" + debug_form::quoted(e.detail()) + ")";
}
}  // namespace orvane::server

namespace orvane::server_mode {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane::server_mode";

boost::asio::awaitable<void> refresh_loop(DataHandle data) {
  const auto period = core::constants::timeouts::default_heartbeat_interval();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    try {
      co_await data->refresh();
    } catch (const AppError& e) {
      log::warn(kTarget, "periodic discovery refresh failed: {}", e.to_string());
    }
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace

boost::asio::awaitable<void> run(DataHandle data, std::optional<std::string> socket,
                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host,
                                 boost::asio::any_io_executor executor, std::function<void()> on_bound) {
  boost::asio::co_spawn(executor, refresh_loop(data), boost::asio::detached);

  std::shared_ptr<server::UnixSocketServer> ipc;
  try {
    std::optional<std::filesystem::path> path;
    if (socket) path = *socket;
    ipc = server::UnixSocketServer::new_with_socket(data->graph(), std::move(path));
  } catch (const server::IpcServerError& e) {
    throw AppError::typed(AppError::Kind::Ipc, e);
  }
  ipc->bind_host = bind_host;
  if (tcp_port) {
    ipc->tcp_port = tcp_port;
    ipc->handlers().tcp_enabled = true;
  }
  if (tcp_port) log::info(kTarget, "JSON-RPC server: UDS + TCP (no display)");
  else log::info(kTarget, "JSON-RPC server: IPC (no display)");

  auto winner = co_await core::first_of(
      [&](std::stop_token stop) -> boost::asio::awaitable<void> {
        try {
          co_await ipc->start(executor, stop, on_bound);
        } catch (const server::IpcServerError& e) {
          throw AppError::typed(AppError::Kind::Ipc, e);
        }
      },
      [&](std::stop_token stop) -> boost::asio::awaitable<void> { co_await signal::shutdown_signal(stop); });
  if (winner.index == 1) log::info(kTarget, "Server mode shut down gracefully");
}

}  // namespace orvane::server_mode
