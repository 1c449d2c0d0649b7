#pragma once
// The shared start-up set-up of every mode: configuration, the data service, and (for the
// serving modes) registration with the discovery service and the announcement.

#include "orvane/core/runtime/asio.hpp"

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "data_service/data_service.hpp"
#include "orvane/core/config/config_types.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::setup {

struct SetupResult {
  core::Config config;
  DataHandle data;
};

/// How a mode makes itself known at start-up. Modes that end at once (`status`, `headless`)
/// leave no registration behind; the terminal interface registers and announces itself but
/// opens no listener, so its records name no socket and no port. `server`, `web` and `live`
/// make themselves known only once their listeners are bound (OnceBound): shared set-up leaves
/// that to the mode, so no record ever names a listener that is not there yet.
enum class Presence { None, WithoutListener, OnceBound };
Presence presence_of(const cli::Commands& command);

/// When the data service looks for its source: before the mode starts, or as a task beside it
/// (the window modes, whose first frame must not wait for a slow coordination service).
enum class DataStart { Before, Beside };
DataStart data_start_of(const cli::Commands& command);

/// Throws AppError (Config) when the configuration cannot be loaded or is invalid; every absent
/// peer is only logged. The registration's heartbeat runs on `runtime`.
boost::asio::awaitable<SetupResult> shared_setup(core::Runtime& runtime, Presence presence,
                                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host,
                                                 DataStart data_start = DataStart::Before);

/// Registers with the discovery service (its heartbeat on `runtime`), then announces. Without
/// `listener` the records name no socket and no port; with one they name `socket`, the path it
/// listens on (the default socket path when none is given). Never fails: every outcome is logged.
boost::asio::awaitable<void> make_known(core::Runtime& runtime, bool listener, std::optional<std::uint16_t> tcp_port,
                                        core::IpAddress bind_host, std::optional<std::string> socket = std::nullopt);

}  // namespace orvane::setup
