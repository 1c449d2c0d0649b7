/*
 * Carries the process from its arguments to its exit status. run() parses the command line,
 * installs logging and calls run_after_logging, which builds the runtime, blocks on the shared
 * set-up and then runs the chosen mode: Ui and Live on the calling thread, the others through
 * dispatch_async under block_on. Errors after parsing travel up as exceptions, which run() turns
 * into one line on standard error and status 1. Logging needs the parsed arguments and the modes
 * need the set-up's data, so the order is fixed.
 */
#include "startup.hpp"

#include "orvane/core/runtime/asio.hpp"

#include <cstdio>
#include <thread>

#include "bootstrap.hpp"
#include "cli.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/platform_metrics.hpp"
#include "dispatch.hpp"
#include "error.hpp"
#include "live_mode.hpp"
#include "ui_mode.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/runtime/shutdown.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "setup.hpp"

namespace orvane::startup {

namespace log = core::log;
using namespace cli::commands;

namespace {

constexpr std::string_view kTarget = "orvane";

std::size_t worker_count(const cli::Commands& command) {
  if (auto* web = std::get_if<Web>(&command)) return web->workers;
  if (auto* headless = std::get_if<Headless>(&command)) return headless->workers;
  return core::platform_metrics::available_cpu_count();
}

// Prints straight to stderr, so the error is seen even when init_tracing is what failed or when
// the log goes to a file.
int fail(const AppError& e) {
  std::fprintf(stderr, "Error: %s\n", e.debug().c_str());
  return 1;
}

std::string optional_port_debug(const std::optional<std::uint16_t>& port) {
  return port ? "Some(" + std::to_string(*port) + ")" : "None";
}

// Steps after logging is installed; returns normally on success, throws AppError otherwise.
void run_after_logging(cli::Cli cli) {
  log::debug(kTarget, {{"fd_limit", std::uint64_t{65536}}}, "NOFILE soft limit");

  std::optional<core::TransportEndpoint> launcher;
  try {
    // If this throws, launcher stays empty and start-up goes on as though the variable were not
    // set.
    launcher = core::TransportEndpoint::from_env();
    if (launcher) {
      log::info(kTarget, {{"transport", core::to_string(*launcher)}}, "TRANSPORT_ENDPOINT injected by launcher");
    }
  } catch (const core::serial::ReadError& e) {
    log::warn(kTarget, {{"error", e.what()}}, "invalid TRANSPORT_ENDPOINT, ignoring");
  }

  log::info(kTarget,
            {{"version", cli::kVersion},
             {"command", cli::debug(cli.command)},
             {"family_id", cli.family_id.value_or("(env)")},
             {"socket", cli.socket.value_or("(default)")},
             {"transport", launcher ? core::to_string(*launcher) : std::string("(cli/default)")}},
            "🌸 Orvane starting");

  // Declared before set_up, so on every way out the data handle there is released while the
  // runtime still exists.
  std::unique_ptr<core::Runtime> runtime;
  try {
    core::RuntimeOptions options;
    options.worker_threads = worker_count(cli.command);
    runtime = std::make_unique<core::Runtime>(std::move(options));
  } catch (const std::system_error& e) {
    throw AppError(e.code());
  }

  // The general port is the starting value and a subcommand's own port replaces it: with cli.port
  // 9000 and server->port 9100 the result is 9100. Commands other than Server and Live keep the
  // loopback address.
  std::optional<std::uint16_t> tcp_port = cli.port;
  core::IpAddress bind_host = core::IpAddress::v4(127, 0, 0, 1);
  if (auto* server = std::get_if<Server>(&cli.command)) {
    if (server->port) tcp_port = server->port;
    bind_host = dispatch::parse_ipc_bind_host(server->bind);
  } else if (auto* live = std::get_if<Live>(&cli.command)) {
    if (live->port) tcp_port = live->port;
    bind_host = dispatch::parse_ipc_bind_host(live->bind);
  }

  // This stands outside the try below, so an error thrown here gets no "encountered an error" log
  // entry; run() still prints it.
  setup::SetupResult set_up =
      runtime->block_on(setup::shared_setup(*runtime, setup::presence_of(cli.command), tcp_port, bind_host,
                                            setup::data_start_of(cli.command)));

  try {
    if (std::holds_alternative<Ui>(cli.command)) {
      log::info(kTarget, {{"mode", "ui"}}, "Launching desktop display mode");
      auto& ui = std::get<Ui>(cli.command);
      ui_mode::run_on_main_thread(ui.scenario, ui.no_audio, set_up.data, *runtime);
    }
    if (auto* live = std::get_if<Live>(&cli.command)) {
      // The sources are passed separately for the mode's own resolution; the tcp_port worked out
      // above serves only the shared set-up.
      const auto t = dispatch::resolve_server_transport(launcher, live->socket, live->port, cli.socket, cli.port, live->bind);
      log::info(kTarget,
                {{"mode", "live"},
                 {"tcp_port", optional_port_debug(t.tcp_port)},
                 {"bind_host", t.bind_host.to_string()},
                 {"socket", t.socket ? "Some(" + debug_form::quoted(*t.socket) + ")" : std::string("None")}},
                "Launching SORVENNE interactive mode (IPC + GUI)");
      live_mode::run_on_main_thread(live->scenario, live->no_audio, set_up.data, t, *runtime);
    }
    // The Ui and Live blocks do not return when their mode ends, so without this test their
    // command would be dispatched a second time.
    if (!std::holds_alternative<Ui>(cli.command) && !std::holds_alternative<Live>(cli.command))
      runtime->block_on(dispatch::dispatch_async(dispatch::DispatchInput{
          // The command is given away here; the tests above have already read it, and nothing
          // after this call uses it.
          std::move(cli.command), std::move(set_up.config), std::move(launcher), std::move(cli.socket),
          std::move(set_up.data), cli.port, runtime.get()}));
  } catch (const AppError& e) {
    log::error(kTarget, {{"error", e.debug()}}, "🌸 Orvane encountered an error");
    throw;
  } catch (const std::exception& e) {
    // Anything else that escapes a mode is a fault of the program, reported like a panic.
    AppError error = AppError::task_panic(e.what());
    log::error(kTarget, {{"error", error.debug()}}, "🌸 Orvane encountered an error");
    // Thrown as an AppError so that the panic form survives; run() would otherwise wrap the plain
    // exception with AppError::other.
    throw error;
  }
  log::info(kTarget, "🌸 Orvane shutdown gracefully");
  // Reached only when the mode ended without an exception; otherwise the runtime is just destroyed
  // on the way out.
  runtime->stop();
}

}  // namespace

int run(int argc, char** argv) {
  // A peer that goes away must not end the process: writes to it fail with EPIPE instead.
  core::ignore_sigpipe();

  cli::Cli cli = cli::Cli::parse(argc, argv);

  // Has to come before the set-up, which builds socket paths from the family id.
  if (cli.family_id) ipc::set_family_id_override(*cli.family_id);

  try {
    // The command is read here because the next statement moves cli away.
    bootstrap::init_tracing(cli.log_level, cli.log_format, std::holds_alternative<Tui>(cli.command));
    run_after_logging(std::move(cli));
  } catch (const AppError& e) {
    return fail(e);
  } catch (const std::exception& e) {
    return fail(AppError::other(e.what()));
  }
  return 0;
}

}  // namespace orvane::startup
