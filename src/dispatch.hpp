#pragma once
// Mode dispatch: where each mode listens, and the hand-over to the runners of the modes that run
// on the runtime (every mode but the desktop-window ones).

#include "orvane/core/runtime/asio.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "data_service/data_service.hpp"
#include "orvane/core/config/config_types.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/core/net/transport_endpoint.hpp"
#include "web_config.hpp"

namespace orvane::dispatch {

/// Where the JSON-RPC server of `server` and `live` listens.
struct ServerTransport {
  std::optional<std::string> socket;      // none: the IPC server's default path
  std::optional<std::uint16_t> tcp_port;  // none: no TCP listener
  core::IpAddress bind_host = core::IpAddress::v4(127, 0, 0, 1);
};

/// The listen text of `web` and `headless`: `bind` unchanged, else 127.0.0.1 with `port`, else
/// the configured address.
std::string resolve_bind(std::optional<std::string> bind, std::optional<std::uint16_t> port,
                         const core::IpAddress& configured_host, std::uint16_t configured_port);

/// An IP address literal, else 127.0.0.1.
core::IpAddress parse_ipc_bind_host(const std::optional<std::string>& host);

/// A launcher's uds or tcp endpoint replaces the command line; otherwise the subcommand's values
/// win over the global ones.
ServerTransport resolve_server_transport(const std::optional<core::TransportEndpoint>& launcher,
                                         std::optional<std::string> sub_socket,
                                         std::optional<std::uint16_t> sub_port,
                                         std::optional<std::string> global_socket,
                                         std::optional<std::uint16_t> global_port,
                                         const std::optional<std::string>& sub_bind);

/// The web runner's settings from the `web` options and the configuration; compositions are
/// left empty (the caller discovers them).
WebConfig merge_web_config(const cli::commands::Web& web, const core::Config& config);

/// What start-up hands to dispatch.
struct DispatchInput {
  cli::Commands command;
  core::Config config;
  std::optional<core::TransportEndpoint> launcher;
  std::optional<std::string> global_socket;
  DataHandle data;
  std::optional<std::uint16_t> global_port;
  core::Runtime* runtime = nullptr;  // the process's runtime, for the tasks the modes spawn
};

/// Runs the chosen mode to its end; throws AppError.
boost::asio::awaitable<void> dispatch_async(DispatchInput input);

}  // namespace orvane::dispatch
