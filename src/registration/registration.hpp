#pragma once
// The program's first contact with the ecosystem at start-up: registration with the discovery
// service (leaving its heartbeat running) and the announcement to the coordination service.
// Neither fails: every outcome is logged and start-up goes on.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/config/config_types.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::registration {

/// Registers this program (its socket unless `own_socket` is false: `socket` when given, else the
/// default socket path; and "tcp" on `bind_host` when a port is given) and starts the detached
/// heartbeat task on `runtime`.
boost::asio::awaitable<void> register_with_discovery_service(core::Runtime& runtime,
                                                             std::optional<std::uint16_t> tcp_port,
                                                             core::IpAddress bind_host, bool own_socket = true,
                                                             std::optional<std::string> socket = std::nullopt);

/// "{XDG_RUNTIME_DIR or /tmp}/quenmar/nerith-api-{family}.sock".
std::filesystem::path nerith_announce_socket();

/// The "veltan.announce" request line (with its line feed) for the given own socket text.
std::string announce_request_line(const std::string& own_socket);

/// The bounds of the announcement's steps.
struct AnnounceLimits {
  std::chrono::milliseconds connect{500};
  std::chrono::milliseconds handshake{5000};
  std::chrono::milliseconds write{2000};
  std::chrono::milliseconds reply{2000};
};

/// Announces this program to the coordination service once, after the secure-channel handshake
/// when a family seed is configured. Without `own_socket` the announcement's socket is empty;
/// with it, `socket` when given, else the default socket path.
boost::asio::awaitable<void> announce_to_nerith_api(AnnounceLimits limits = {}, bool own_socket = true,
                                                    std::optional<std::string> socket = std::nullopt);

}  // namespace orvane::registration
