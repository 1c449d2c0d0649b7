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

/// Modes that keep serving after start-up; only they register and announce themselves, so a
/// process that ends at once leaves no registration behind.
bool is_serving_mode(const cli::Commands& command);

/// Throws AppError (Config) when the configuration cannot be loaded or is invalid; every absent
/// peer is only logged. The registration's heartbeat runs on `runtime`.
boost::asio::awaitable<SetupResult> shared_setup(core::Runtime& runtime, bool serving,
                                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host);

}  // namespace orvane::setup
