/*
 * Does the start-up work that the modes share: it loads the configuration, creates the DataService
 * and, for some modes, makes the program known. presence_of and data_start_of turn the parsed
 * command into the two choices that shared_setup acts on. For OnceBound it registers nothing, and
 * make_known is left for the mode to call.
 */
#include "setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "error.hpp"
#include "orvane/core/log/log.hpp"
#include "registration/registration.hpp"

namespace orvane::setup {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane";
}

// A command not named here gets None and is not registered by shared_setup, so a new serving mode
// needs its own case.
Presence presence_of(const cli::Commands& command) {
  if (std::holds_alternative<cli::commands::Tui>(command)) return Presence::WithoutListener;
  // These make themselves known from their own start, once their listeners are bound.
  if (std::holds_alternative<cli::commands::Server>(command) || std::holds_alternative<cli::commands::Web>(command) ||
      std::holds_alternative<cli::commands::Live>(command)) {
    return Presence::OnceBound;
  }
  return Presence::None;
}

DataStart data_start_of(const cli::Commands& command) {
  return std::holds_alternative<cli::commands::Ui>(command) || std::holds_alternative<cli::commands::Live>(command)
             ? DataStart::Beside
             : DataStart::Before;
}

boost::asio::awaitable<SetupResult> shared_setup(core::Runtime& runtime, Presence presence,
                                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host,
                                                 DataStart data_start) {
  log::info(kTarget, "⚙️ Loading configuration from environment...");
  SetupResult result;
  try {
    result.config = core::Config::from_env();
  } catch (const core::ConfigError& e) {
    throw AppError(e);
  }
  log::info(kTarget, {{"web_port", result.config.network.web_port}, {"headless_port", result.config.network.headless_port}},
            "✅ Configuration loaded");

  log::info(kTarget, "📊 Initializing unified DataService...");
  auto data = std::make_shared<DataService>();
  if (data_start == DataStart::Beside) {
    // The graph fills in when the search ends, as the window's other searches do.
    boost::asio::co_spawn(
        runtime.executor(),
        [](DataHandle d) -> boost::asio::awaitable<void> {
          // The handle is a parameter, not a capture: the lambda object is gone once this
          // statement ends, while parameters live in the coroutine's frame until the task
          // finishes.
          co_await d->init();
          log::info(kTarget, "✅ DataService initialized - all modes will use same data source");
        }(data),
        boost::asio::detached);
  } else {
    co_await data->init();
    log::info(kTarget, "✅ DataService initialized - all modes will use same data source");
  }
  // In the Beside case the task holds its own handle, so the result can be returned while init()
  // is still running.
  result.data = std::move(data);

  if (presence == Presence::WithoutListener) {
    // Passing false makes make_known drop tcp_port, so the port given here never reaches the
    // record.
    co_await make_known(runtime, false, tcp_port, bind_host);
  } else if (presence == Presence::None) {
    log::debug(kTarget, "Not registering with the discovery service: this mode ends without serving");
  }
  co_return result;
}

boost::asio::awaitable<void> make_known(core::Runtime& runtime, bool listener, std::optional<std::uint16_t> tcp_port,
                                        core::IpAddress bind_host, std::optional<std::string> socket) {
  log::info(kTarget, "Registering with ecosystem discovery service...");
  // One after the other: the announcement starts once the registration has returned.
  co_await registration::register_with_discovery_service(runtime, listener ? tcp_port : std::nullopt, bind_host,
                                                         listener, socket);
  // The registration was given a copy of socket, so the text is still whole here and both peers
  // are told the same path.
  co_await registration::announce_to_nerith_api({}, listener, socket);
}

}  // namespace orvane::setup
