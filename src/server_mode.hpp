#pragma once
// The `server` mode: the JSON-RPC server beside the periodic topology refresh, until the first
// listener fails or the console interrupt arrives.

#include "orvane/core/runtime/asio.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "data_service/data_service.hpp"
#include "orvane/core/config/config_types.hpp"

namespace orvane::server_mode {

/// Throws AppError (Ipc) when the JSON-RPC server cannot be built or bound; returns normally
/// after the interrupt. `on_bound` runs once the listeners are bound.
boost::asio::awaitable<void> run(DataHandle data, std::optional<std::string> socket,
                                 std::optional<std::uint16_t> tcp_port, core::IpAddress bind_host,
                                 boost::asio::any_io_executor executor, std::function<void()> on_bound = {});

}  // namespace orvane::server_mode
