/*
 * Turns a parsed command and the configuration into a running mode. dispatch_async checks the
 * command's alternatives one by one, settles the options of the matching one through the helpers
 * above it and awaits that mode until it ends. The web and server modes also get callbacks that
 * start setup::make_known as a detached coroutine on the runtime's executor, so addresses are
 * announced after binding and without holding up the mode.
 */
#include "dispatch.hpp"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "bootstrap.hpp"
#include "cli_mode.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "error.hpp"
#include "headless_mode.hpp"
#include "server_mode.hpp"
#include "tui_mode.hpp"
#include "web_mode.hpp"
#include "setup.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane::dispatch {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::dispatch";
}

std::string resolve_bind(std::optional<std::string> bind, std::optional<std::uint16_t> port,
                         const core::IpAddress& configured_host, std::uint16_t configured_port) {
  if (bind) return std::move(*bind);
  if (port) return fmt::format("127.0.0.1:{}", *port);
  return core::socket_addr_string(configured_host, configured_port);
}

core::IpAddress parse_ipc_bind_host(const std::optional<std::string>& host) {
  if (host) {
    if (auto parsed = core::IpAddress::parse(*host)) return *parsed;
  }
  return core::IpAddress::v4(127, 0, 0, 1);
}

// A launcher endpoint of the UDS or TCP kind decides alone, and the command-line options are then
// ignored. Otherwise the subcommand's options go before the global ones.
ServerTransport resolve_server_transport(const std::optional<core::TransportEndpoint>& launcher,
                                         std::optional<std::string> sub_socket,
                                         std::optional<std::uint16_t> sub_port,
                                         std::optional<std::string> global_socket,
                                         std::optional<std::uint16_t> global_port,
                                         const std::optional<std::string>& sub_bind) {
  if (launcher) {
    const std::string shown = core::to_string(*launcher);
    if (const auto* uds = std::get_if<core::TransportEndpoint::Uds>(&launcher->value)) {
      log::info(kTarget, {{"transport", shown}}, "using launcher-injected UDS transport");
      // No port is set, so the host is only there to fill the field.
      return ServerTransport{core::env::utf8_lossy(uds->path.native()), std::nullopt, core::IpAddress::v4(127, 0, 0, 1)};
    }
    if (const auto* tcp = std::get_if<core::TransportEndpoint::Tcp>(&launcher->value)) {
      log::info(kTarget, {{"transport", shown}}, "using launcher-injected TCP transport");
      return ServerTransport{std::nullopt, tcp->port, parse_ipc_bind_host(tcp->host)};
    }
    log::warn(kTarget, {{"transport", shown}}, "mesh_relay transport not supported for server bind, falling back to CLI");
  }
  ServerTransport t;
  // Socket and port are chosen independently, so they can come from different levels: a global
  // socket together with a subcommand port of 9000 yields both transports.
  t.socket = sub_socket ? std::move(sub_socket) : std::move(global_socket);
  t.tcp_port = sub_port ? sub_port : global_port;
  t.bind_host = parse_ipc_bind_host(sub_bind);
  return t;
}

// Command-line values go before configured ones, each option judged on its own; the scenario and
// the worker count come from the command line alone.
WebConfig merge_web_config(const cli::commands::Web& web, const core::Config& config) {
  WebConfig w;
  w.bind = resolve_bind(web.bind, web.port, config.network.web_bind, config.network.web_port);
  if (web.docroot) w.docroot = web.docroot;
  else if (config.web.docroot) w.docroot = core::env::utf8_lossy(config.web.docroot->native());
  // "filesystem" is the option's default, so it never overrides a configured backend.
  w.backend = web.backend == "filesystem" ? config.web.backend : web.backend;
  // The two flags are joined with "or", here and for spa, so the command line can switch them on
  // but not switch off what the configuration enables.
  w.strip_sources = web.strip_sources || config.web.strip_sources;
  // Presence is tested, not the value, so an explicit 0 still overrides the configuration.
  w.cache_ttl = web.cache_ttl ? *web.cache_ttl : config.web.cache_ttl_secs;
  w.spa = web.spa || config.web.spa;
  // An empty list counts as not given, and a non-empty one replaces the configured origins instead
  // of adding to them.
  w.allowed_origins = web.allowed_origins.empty() ? config.web.allowed_origins : web.allowed_origins;
  w.scenario = web.scenario;
  w.workers = web.workers;
  return w;
}

}  // namespace orvane::dispatch

namespace orvane::dispatch {

namespace {

// Gives the log a form that tells an unset option from a set one: "Some(8080)" or "None".
std::string optional_debug(const std::optional<std::uint16_t>& port) {
  return port ? fmt::format("Some({})", *port) : "None";
}

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_form::quoted(*text)) : "None";
}

// Takes the command and configuration by reference, so the caller must keep both alive until this
// coroutine ends; dispatch_async does so by awaiting it. The runtime may be null: then nothing is
// announced and the IPC task runs on the current executor.
boost::asio::awaitable<void> dispatch_web(const cli::commands::Web& web, const core::Config& config,
                                          std::optional<std::string> global_socket, DataHandle data,
                                          core::Runtime* runtime) {
  WebConfig w = merge_web_config(web, config);
  log::info(kTarget,
            {{"mode", "web"},
             {"bind", w.bind},
             {"docroot", optional_debug(w.docroot)},
             {"backend", w.backend},
             {"ipc", web.ipc},
             {"ipc_port", optional_debug(web.ipc_port)},
             {"workers", w.workers},
             {"strip_sources", w.strip_sources},
             {"cache_ttl", w.cache_ttl},
             {"spa", w.spa},
             {"allowed_origins", debug_form::of(w.allowed_origins)}},
            "Launching web UI server (Pure Tessik!)");
  // Made known only once bound, naming only what is served: the IPC socket and port once the IPC
  // listeners are bound, else no listener once HTTP listens.
  const auto make_known = [runtime](bool listener, std::optional<std::uint16_t> port,
                                    std::optional<std::string> socket) {
    // The callbacks are plain functions that cannot await, so the announcement is spawned as its
    // own coroutine.
    if (runtime) {
      boost::asio::co_spawn(runtime->executor(),
                            setup::make_known(*runtime, listener, port, core::IpAddress::v4(127, 0, 0, 1), std::move(socket)),
                            boost::asio::detached);
    }
  };
  // Only one side announces: with IPC on, the callback of its listeners does, and the HTTP
  // callback further down stays empty.
  if (web.ipc) {
    // The IPC listeners run beside HTTP; their failure is reported and HTTP serves on.
    auto ipc_task = [](DataHandle d, std::optional<std::string> socket, std::optional<std::uint16_t> port,
                       boost::asio::any_io_executor ex, std::function<void()> on_bound) -> boost::asio::awaitable<void> {
      // The lambda captures nothing and takes all it needs as parameters, which are stored in the
      // coroutine's frame. Captures would live in the lambda object, which is gone after this
      // block while the task still runs. Errors are caught here because nobody awaits the detached
      // task.
      try {
        co_await server_mode::run(std::move(d), std::move(socket), port, core::IpAddress::v4(127, 0, 0, 1), ex,
                                  std::move(on_bound));
      } catch (const std::exception& e) {
        log::error(kTarget, "IPC server error (web+ipc mode): {}", e.what());
      }
    };
    auto ex = runtime ? runtime->executor() : co_await boost::asio::this_coro::executor;
    // Copies the socket path before the spawn below moves global_socket away; swapping the two
    // steps would announce an emptied path.
    std::function<void()> on_bound = [make_known, port = web.ipc_port, socket = global_socket] {
      make_known(true, port, socket);
    };
    boost::asio::co_spawn(ex, ipc_task(data, std::move(global_socket), web.ipc_port, ex, std::move(on_bound)),
                          boost::asio::detached);
    log::info(kTarget, "🔌 IPC server co-started alongside web (OV-4 dual-port mode)");
  }
  w.compositions = bootstrap::discover_compositions();
  web_mode::Plugins plugins;
  plugins.runtime = runtime;
  std::function<void(const std::string&)> on_listening;
  if (!web.ipc) on_listening = [make_known](const std::string&) { make_known(false, std::nullopt, std::nullopt); };
  // Named first: g++ 12 mishandles temporaries made inside a co_await expression.
  auto serving = web_mode::run(std::move(w), std::move(data), std::move(plugins), {}, std::move(on_listening));
  co_await std::move(serving);
}

}  // namespace

// The input is taken by value and so lives in this coroutine's frame while the mode runs. The
// pointers from get_if and the references passed to dispatch_web point into it. Members may be
// moved out because each branch returns afterwards.
boost::asio::awaitable<void> dispatch_async(DispatchInput in) {
  if (auto* tui = std::get_if<cli::commands::Tui>(&in.command)) {
    log::info(kTarget, {{"mode", "tui"}, {"refresh_rate", tui->refresh_rate}}, "Launching terminal UI mode (Pure Tessik!)");
    co_await tui_mode::run(tui->scenario, tui->refresh_rate, std::move(in.data), *in.runtime);
    co_return;
  }
  if (auto* web = std::get_if<cli::commands::Web>(&in.command)) {
    co_await dispatch_web(*web, in.config, std::move(in.global_socket), std::move(in.data), in.runtime);
    co_return;
  }
  if (auto* headless = std::get_if<cli::commands::Headless>(&in.command)) {
    // The subcommand's port goes before the global one, and either leads resolve_bind to a
    // loopback address unless a bind text is given.
    const auto port = headless->port ? headless->port : in.global_port;
    std::string bind =
        resolve_bind(headless->bind, port, in.config.network.headless_bind, in.config.network.headless_port);
    // The mode only prints a summary: it binds nothing, so no address is announced here.
    log::info(kTarget, {{"mode", "headless"}, {"workers", headless->workers}}, "Launching headless mode (Pure Tessik!)");
    co_await headless_mode::run(std::move(bind), std::move(in.data), headless->workers);
    co_return;
  }
  if (auto* server = std::get_if<cli::commands::Server>(&in.command)) {
    ServerTransport t = resolve_server_transport(in.launcher, server->socket, server->port, std::move(in.global_socket),
                                                 in.global_port, server->bind);
    log::info(kTarget,
              {{"mode", "server"},
               {"tcp_port", optional_debug(t.tcp_port)},
               {"bind_host", t.bind_host.to_string()},
               {"socket", optional_debug(t.socket)}},
              "Launching IPC server (no display)");
    // Registered only once bound: the discovery service never lists a socket nobody serves.
    core::Runtime* runtime = in.runtime;
    // Holds copies of the port, host and socket, since t.socket is moved into the server call
    // below before the callback runs. This branch needs a runtime: the pointer is dereferenced
    // without a test, unlike in dispatch_web.
    auto make_known = [runtime, port = t.tcp_port, host = t.bind_host, socket = t.socket] {
      boost::asio::co_spawn(runtime->executor(), setup::make_known(*runtime, true, port, host, socket),
                            boost::asio::detached);
    };
    co_await server_mode::run(std::move(in.data), std::move(t.socket), t.tcp_port, t.bind_host, in.runtime->executor(),
                              std::move(make_known));
    co_return;
  }
  if (auto* status = std::get_if<cli::commands::Status>(&in.command)) {
    log::info(kTarget, {{"mode", "status"}, {"verbose", status->verbose}, {"format", status->format}},
              "Querying system status (Pure Tessik!)");
    co_await cli_mode::status(*in.runtime, std::move(in.data), status->verbose, status->format);
    co_return;
  }
  // The desktop-window modes run on the main thread and never come here.
  std::fputs("internal error: entered unreachable code: GUI modes handled on main thread\n", stderr);
  // Ends the process instead of returning, so that a command without a branch here cannot pass for
  // a mode that finished normally.
  std::abort();
}

}  // namespace orvane::dispatch
