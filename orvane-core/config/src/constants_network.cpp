/*
 * Works out the addresses, ports, URLs, socket names and directories used for networking. The
 * typical lookup asks its environment variables first and then falls back to the record from
 * resolved_network_defaults or to a literal. That record is built once, while the variables read
 * directly here are read again on each call, default_bind_addr excepted. The HTTP URLs build on
 * default_quenmar_connection_target, either whole or cut down to its host.
 */
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/core/config/constants.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/config/constants/network_defaults.hpp"

namespace orvane::core::constants::network {

namespace {

std::filesystem::path user_run_dir() { return std::filesystem::path("/run/user") / std::to_string(::getuid()); }

bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing, and any error, such as a denied
  // permission, counts as not existing.
  return std::filesystem::status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Component-wise equality: "a/b/" equals "a/b", and "a/./b" equals "a/b".
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& el : p) {
      const std::string& s = el.native();
      // A trailing slash yields an empty element, which is dropped. A leading "." is kept, so
      // "./a" and "a" differ; ".." and symbolic links aren't resolved.
      if (s.empty() || (s == "." && !out.empty())) continue;
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

// The host of the connection target: up to its first ':'.
std::string target_host() {
  std::string target = default_quenmar_connection_target();
  const auto colon = target.find(':');
  // "studio:9000" becomes "studio", to which the callers add their own port; a target without a
  // colon is used whole.
  if (colon != std::string::npos) target.resize(colon);
  return target;
}

}  // namespace

const std::string& default_bind_addr() {
  // Read once: the first call fixes the address for the rest of the process.
  static const std::string addr = env::var("ORVANE_BIND_ADDR").value_or("127.0.0.1");
  return addr;
}

std::string default_web_bind() {
  // The record may carry a registry port that replaced the environment's, so reading
  // ORVANE_WEB_PORT again here gives the variable the last word.
  const auto port = env::number<std::uint16_t>("ORVANE_WEB_PORT").value_or(resolved_network_defaults().web_port);
  return fmt::format("{}:{}", default_bind_addr(), port);
}

std::string default_headless_bind() {
  const auto port =
      env::number<std::uint16_t>("ORVANE_HEADLESS_PORT").value_or(resolved_network_defaults().headless_port);
  return fmt::format("{}:{}", default_bind_addr(), port);
}

std::uint16_t display_backend_port() {
  return env::number<std::uint16_t>("DISPLAY_BACKEND_PORT").value_or(resolved_network_defaults().display_backend_port);
}

std::vector<std::uint16_t> default_discovery_ports() {
  auto list = env::var("ORVANE_DISCOVERY_PORTS");
  if (!list) list = env::var("DISCOVERY_PORTS");
  // A list that is set decides the result even when no piece of it parses as a port; the vector is
  // then empty.
  if (list) return parse_port_list(*list);
  return resolved_network_defaults().discovery_ports;
}

std::string gpu_compute_endpoint() {
  if (auto v = env_gpu_compute_endpoint()) return std::move(*v);
  return resolved_network_defaults().gpu_compute_endpoint;
}

std::string default_gpu_compute_endpoint() { return gpu_compute_endpoint(); }

std::string quenmar_socket_name() { return env_or_borrowed_str("QUENMAR_SOCKET_NAME", "quenmar-nerith-api"); }
std::string quenmar_ui_socket_name() { return env_or_borrowed_str("QUENMAR_UI_SOCKET", "quenmar-ui"); }
std::string quenmar_legacy_socket_name() { return env_or_borrowed_str("QUENMAR_LEGACY_SOCKET", "quenmar"); }
std::string quenmar_device_management_socket_name() {
  return env_or_borrowed_str("QUENMAR_DEVICE_MANAGEMENT_SOCKET", "quenmar-device-management");
}
std::string discovery_service_socket_name() {
  return env_or_borrowed_str("DISCOVERY_SERVICE_SOCKET", "discovery-service");
}
std::string ecosystem_runtime_dir_name() { return env_or_borrowed_str("ECOSYSTEM_RUNTIME_DIR", "quenmar"); }

std::filesystem::path quenmar_legacy_socket() {
  return std::filesystem::path(resolved_network_defaults().legacy_tmp_prefix) / (quenmar_socket_name() + ".sock");
}

std::filesystem::path resolve_quenmar_socket_dir() {
  const std::string name = ecosystem_runtime_dir_name();
  if (auto dir = env::var("QUENMAR_SOCKET_DIR")) return std::filesystem::path(*dir);
  if (auto xdg = env::var("XDG_RUNTIME_DIR")) return std::filesystem::path(*xdg) / name;
  const std::filesystem::path base = user_run_dir();
  // base.parent_path() is /run/user, so a system that has that directory gets the per-user path
  // even before the user's own directory exists. The temporary prefix is left for systems with
  // neither.
  if (path_exists(base) || path_exists(base.parent_path())) return base / name;
  return std::filesystem::path(resolved_network_defaults().legacy_tmp_prefix) / name;
}

std::vector<std::filesystem::path> socket_search_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (auto xdg = env::var("XDG_RUNTIME_DIR")) dirs.emplace_back(*xdg);
  const std::filesystem::path run = user_run_dir();
  // Avoids listing one directory twice when XDG_RUNTIME_DIR already names the per-user one, with
  // or without a trailing slash. The XDG directory comes first, then the per-user one, then the
  // two from the record.
  if (dirs.empty() || !same_components(dirs.front(), run)) dirs.push_back(run);
  const auto& nd = resolved_network_defaults();
  dirs.emplace_back(nd.legacy_tmp_prefix);
  dirs.emplace_back(nd.alternative_run_dir);
  return dirs;
}

std::string default_quenmar_connection_target() {
  if (auto v = env::var("ORVANE_LIVE_TARGET")) return std::move(*v);
  if (auto url = env::var("QUENMAR_URL")) {
    std::string_view rest = *url;
    bool http = false;
    for (std::string_view prefix : {"http://", "https://"}) {
      if (rest.substr(0, prefix.size()) == prefix) {
        rest.remove_prefix(prefix.size());
        http = true;
        break;
      }
    }
    if (http) return std::string(rest.substr(0, rest.find('/')));
  }
  return fmt::format("localhost:{}", resolved_network_defaults().web_port);
}

std::string default_web_url() {
  if (auto v = env::var("ORVANE_WEB_URL")) return std::move(*v);
  // Returned whole, scheme and path included, unlike the connection target, which drops both.
  if (auto v = env::var("QUENMAR_URL")) return std::move(*v);
  return "http://" + default_quenmar_connection_target();
}

std::string default_headless_url() {
  if (auto v = env::var("ORVANE_WEB_URL")) return std::move(*v);
  if (auto v = env::var("ORVANE_HEADLESS_URL")) return std::move(*v);
  const auto port =
      env::number<std::uint16_t>("ORVANE_HEADLESS_PORT").value_or(resolved_network_defaults().headless_port);
  return fmt::format("http://{}:{}", target_host(), port);
}

std::string default_sandbox_security_url() {
  if (auto v = env::var("ORVANE_SANDBOX_SECURITY_ENDPOINT")) return std::move(*v);
  if (auto v = env::var("ORVANE_HEADLESS_ENDPOINT")) return std::move(*v);
  const auto port = env::number<std::uint16_t>("ORVANE_SANDBOX_SECURITY_PORT")
                        .value_or(resolved_network_defaults().sandbox_security_port);
  return fmt::format("http://{}:{}", target_host(), port);
}

std::string default_entropy_stream_endpoint() {
  if (auto v = env::var("ORVANE_ENTROPY_ENDPOINT")) return std::move(*v);
  return fmt::format("http://{}/api/v1/entropy/stream", default_quenmar_connection_target());
}

std::string ws_url(std::string_view path) {
  // The override is returned as it stands, without path, so both callers below get the same URL
  // from it.
  if (auto v = env::var("ORVANE_WS_ENDPOINT")) return std::move(*v);
  const auto& nd = resolved_network_defaults();
  const auto port = env::number<std::uint16_t>("QUENMAR_WS_PORT").value_or(nd.headless_port);
  return fmt::format("ws://{}:{}/{}", nd.loopback_host, port, path);
}

std::string default_quenmar_ws_events_url() { return ws_url("events"); }
std::string default_quenmar_ws_topology_url() { return ws_url("topology"); }

}  // namespace orvane::core::constants::network
