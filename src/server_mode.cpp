#include "server_mode.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "error.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/platform_metrics.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport_endpoint.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/server/fennic_server.hpp"
#include "orvane/server/ipc_server.hpp"
#include "orvane/server/protocol_negotiation.hpp"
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

// The binary-RPC and negotiation listeners' paths, each logged as its endpoint before the
// JSON-RPC server is built; a failure ends the mode.
std::filesystem::path fennic_path() {
  std::filesystem::path path;
  try {
    path = server::default_fennic_socket();
  } catch (const server::FennicServerError& e) {
    log::error(kTarget, "fennic server init: {}", e.what());
    throw AppError::other(std::string("fennic server init: ") + e.what());
  }
  log::info(kTarget, "fennic: {} (C2)", core::to_string(core::TransportEndpoint::uds(path)));
  return path;
}

std::filesystem::path negotiation_path() {
  std::filesystem::path path;
  try {
    path = server::default_negotiate_socket();
  } catch (const server::NegotiateServerError& e) {
    log::error(kTarget, "G65 negotiate server init: {}", e.what());
    throw AppError::other(std::string("G65 negotiate server init: ") + e.what());
  }
  log::info(kTarget, "G65 negotiate: {} (Phase 3)", core::to_string(core::TransportEndpoint::uds(path)));
  return path;
}

// A listener that cannot bind is logged and ends the mode before it is made known; once bound,
// a failed accept is logged and the listener goes on, as the JSON-RPC listener does.
boost::asio::awaitable<void> fennic_listener(std::filesystem::path path, boost::asio::any_io_executor executor,
                                             std::stop_token stop, std::function<void()> on_bound) {
  try {
    co_await server::serve_fennic(path, server::FennicHandler(std::chrono::steady_clock::now()), executor, stop,
                                  std::move(on_bound));
  } catch (const server::FennicServerError& e) {
    log::error(kTarget, "fennic server error: {}", e.what());
    throw AppError::other(e.what());
  }
}

boost::asio::awaitable<void> negotiation_listener(std::filesystem::path path, boost::asio::any_io_executor executor,
                                                  std::stop_token stop, std::function<void()> on_bound) {
  try {
    co_await server::serve_negotiation(path, executor, stop, std::move(on_bound));
  } catch (const server::NegotiateServerError& e) {
    log::error(kTarget, "G65 negotiate server error: {}", e.what());
    throw AppError::other(e.what());
  }
}

}  // namespace

boost::asio::awaitable<void> run(DataHandle data, std::optional<std::string> socket,
                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host,
                                 boost::asio::any_io_executor executor, std::function<void()> on_bound,
                                 std::optional<WindowShare> window) {
  boost::asio::co_spawn(executor, refresh_loop(data), boost::asio::detached);
  const std::filesystem::path fennic = fennic_path();
  const std::filesystem::path negotiate = negotiation_path();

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
  // The method table over the server's gate. Without a window the motor channel is drained here.
  auto rpc = std::make_shared<handlers::RpcHandlers>(data->graph(), ipc->family_id());
  rpc->callback_tx = ipc->handlers().callback_tx;
  rpc->tcp_enabled = tcp_port.has_value();
  // Renders take a processor each: no more of them than the process may run on, at most four.
  boost::asio::thread_pool render_pool(std::clamp<std::size_t>(core::platform_metrics::available_cpu_count(), 1, 4));
  rpc->blocking = handlers::pool_runner(render_pool.get_executor());
  // On every way out, before anything here is freed: the server stops (its loops and its pool of
  // large requests stand still, their threads joined, but remain), then the renders in hand end
  // and hand their answers to those stopped loops. The render pool, the handlers and the server
  // are freed after it, in that order: none of them is gone while work on another still runs.
  struct StopInOrder {
    server::UnixSocketServer& ipc;
    boost::asio::thread_pool& renders;
    ~StopInOrder() {
      ipc.stop();
      renders.stop();
      renders.join();
    }
  } stop_in_order{*ipc, render_pool};
  if (window) {
    window->wire(*rpc);
  } else {
    auto [motor_tx, motor_rx] = handlers::make_motor_channel();
    rpc->motor_tx = std::move(motor_tx);
    boost::asio::co_spawn(executor, handlers::drain_motor_commands(std::move(motor_rx)), boost::asio::detached);
    if (tcp_port) log::info(kTarget, "JSON-RPC server: UDS + TCP (no display)");
    else log::info(kTarget, "JSON-RPC server: IPC (no display)");
  }
  if (window && window->changed) handlers::install_into(ipc->handlers(), rpc, window->shows, window->changed);
  else handlers::install_into(ipc->handlers(), rpc);

  // The mode is bound, and made known, only once all three listeners are: a mode whose binary-RPC
  // or negotiation socket is held by another process ends without registering.
  auto unbound = std::make_shared<std::atomic<int>>(3);
  const std::function<void()> one_bound = [unbound, on_bound] {
    if (unbound->fetch_sub(1) == 1 && on_bound) on_bound();
  };
  auto winner = co_await core::first_of(
      [&](std::stop_token stop) -> boost::asio::awaitable<void> {
        try {
          co_await ipc->start(executor, stop, one_bound);
        } catch (const server::IpcServerError& e) {
          throw AppError::typed(AppError::Kind::Ipc, e);
        }
      },
      [&](std::stop_token stop) -> boost::asio::awaitable<void> {
        if (!window) {
          co_await signal::shutdown_signal(stop);
          co_return;
        }
        // Until the window closes or another branch ends the wait.
        std::stop_source either;
        std::stop_callback on_close(window->stop, [&either] { either.request_stop(); });
        std::stop_callback on_end(stop, [&either] { either.request_stop(); });
        co_await core::sleep_for(std::chrono::hours(24 * 365 * 100), either.get_token());
      },
      [&](std::stop_token stop) { return fennic_listener(fennic, executor, std::move(stop), one_bound); },
      [&](std::stop_token stop) { return negotiation_listener(negotiate, executor, std::move(stop), one_bound); });
  if (winner.index == 1 && !window) log::info(kTarget, "Server mode shut down gracefully");
}

}  // namespace orvane::server_mode
