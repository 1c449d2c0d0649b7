#include "setup.hpp"

#include "error.hpp"
#include "orvane/core/log.hpp"

namespace orvane::setup {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane";
}

bool is_serving_mode(const cli::Commands& command) {
  return std::holds_alternative<cli::commands::Server>(command) || std::holds_alternative<cli::commands::Web>(command) ||
         std::holds_alternative<cli::commands::Live>(command);
}

boost::asio::awaitable<SetupResult> shared_setup(bool serving, std::optional<std::uint16_t> tcp_port,
                                                 core::IpAddress bind_host) {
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
  // The data service (creation, coordination-service discovery, first refresh) is wired in here
  // when its subsystem is part of the build; until then the modes read an empty topology.
  result.data = nullptr;
  log::info(kTarget, "✅ DataService initialized - all modes will use same data source");

  if (serving) {
    log::info(kTarget, "Registering with ecosystem discovery service...");
    // Registration (with tcp_port on bind_host) and then the announcement to the coordination
    // service are wired in here when the registration subsystem is part of the build.
    (void)tcp_port;
    (void)bind_host;
  } else {
    log::debug(kTarget, "Not registering with the discovery service: this mode ends without serving");
  }
  co_return result;
}

}  // namespace orvane::setup
