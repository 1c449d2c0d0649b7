#pragma once
// Ports, bind texts, URLs, socket names and socket directories. Each function reads its variables
// at the call; defaults come from the resolved network defaults (network_defaults.hpp), except
// the bind address, which is read once per process.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::constants::network {

/// ORVANE_BIND_ADDR, else "127.0.0.1"; the first value read is kept for the whole run.
const std::string& default_bind_addr();
/// "{bind addr}:{port}", the port from ORVANE_WEB_PORT, else the resolved web port.
std::string default_web_bind();
/// "{bind addr}:{port}", the port from ORVANE_HEADLESS_PORT, else the resolved headless port.
std::string default_headless_bind();
/// DISPLAY_BACKEND_PORT, else the resolved port.
std::uint16_t display_backend_port();
/// ORVANE_DISCOVERY_PORTS, else DISCOVERY_PORTS (parsed, possibly empty), else the resolved list.
std::vector<std::uint16_t> default_discovery_ports();
/// The first set GPU endpoint variable, else the resolved endpoint.
std::string gpu_compute_endpoint();
std::string default_gpu_compute_endpoint();

// Socket names: the variable's value (possibly empty), else the default.
std::string quenmar_socket_name();                     // QUENMAR_SOCKET_NAME, "quenmar-nerith-api"
std::string quenmar_ui_socket_name();                  // QUENMAR_UI_SOCKET, "quenmar-ui"
std::string quenmar_legacy_socket_name();              // QUENMAR_LEGACY_SOCKET, "quenmar"
std::string quenmar_device_management_socket_name();   // QUENMAR_DEVICE_MANAGEMENT_SOCKET
std::string discovery_service_socket_name();           // DISCOVERY_SERVICE_SOCKET, "discovery-service"
std::string ecosystem_runtime_dir_name();              // ECOSYSTEM_RUNTIME_DIR, "quenmar"

/// "{legacy tmp prefix}/{quenmar_socket_name}.sock".
std::filesystem::path quenmar_legacy_socket();
/// QUENMAR_SOCKET_DIR as given; else $XDG_RUNTIME_DIR/{dir name}; else /run/user/<uid>/{dir name}
/// when it or /run/user exists; else {legacy tmp prefix}/{dir name}.
std::filesystem::path resolve_quenmar_socket_dir();
/// $XDG_RUNTIME_DIR (when set), /run/user/<uid> (unless equal to it), the legacy tmp prefix and
/// the alternative run directory.
std::vector<std::filesystem::path> socket_search_dirs();

/// ORVANE_LIVE_TARGET; else the host[:port] of an http(s) QUENMAR_URL; else "localhost:{web port}".
std::string default_quenmar_connection_target();
/// ORVANE_WEB_URL; else QUENMAR_URL; else "http://{connection target}".
std::string default_web_url();
/// ORVANE_WEB_URL; else ORVANE_HEADLESS_URL; else "http://{target host}:{headless port}".
std::string default_headless_url();
/// ORVANE_SANDBOX_SECURITY_ENDPOINT; else ORVANE_HEADLESS_ENDPOINT; else
/// "http://{target host}:{sandbox security port}".
std::string default_sandbox_security_url();
/// ORVANE_ENTROPY_ENDPOINT; else "http://{connection target}/api/v1/entropy/stream".
std::string default_entropy_stream_endpoint();
/// ORVANE_WS_ENDPOINT (the path is then unused); else "ws://{loopback host}:{port}/{path}" with
/// QUENMAR_WS_PORT, else the resolved headless port.
std::string ws_url(std::string_view path);
std::string default_quenmar_ws_events_url();    // ws_url("events")
std::string default_quenmar_ws_topology_url();  // ws_url("topology")

}  // namespace orvane::core::constants::network
