/*
 * Builds the record of default ports, hosts and paths in layers: compiled values, then environment
 * variables, then the capability registry, so the registry wins where it has an entry. The two
 * tables tie member pointers to lookup names, and the apply methods loop over them, changing a
 * copy and leaving the source record as it was. resolved_network_defaults runs the whole chain
 * once and shares the result.
 */
#include "orvane/core/config/constants/network_defaults.hpp"

#include "orvane/core/config/capability_registry.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane::core::constants {

namespace {

// Links a port member to the names that can override it. name is the key for the registry's
// fallback ports; a null pointer turns that source off.
struct PortField {
  std::uint16_t NetworkDefaults::*member;
  const char* name;
  const char* env_var;     // nullptr: none
  const char* capability;  // nullptr: none
};

// A port missing from this table is skipped by both apply_env and apply_registry.
// sandbox_discovery_port has neither variable nor capability, so of these sources only a fallback
// port of that name can change it.
constexpr PortField kPortFields[] = {
    {&NetworkDefaults::web_port, "web_port", "ORVANE_WEB_PORT", "visualization"},
    {&NetworkDefaults::headless_port, "headless_port", "ORVANE_HEADLESS_PORT", "discovery"},
    {&NetworkDefaults::websocket_port, "websocket_port", "WEBSOCKET_PORT", nullptr},
    {&NetworkDefaults::sandbox_security_port, "sandbox_security_port", "ORVANE_SANDBOX_SECURITY_PORT", "security"},
    {&NetworkDefaults::sandbox_discovery_port, "sandbox_discovery_port", nullptr, nullptr},
    {&NetworkDefaults::display_backend_port, "display_backend_port", "DISPLAY_BACKEND_PORT", "compute"},
    {&NetworkDefaults::tcp_fallback_port, "tcp_fallback_port", "ORVANE_TCP_PORT", nullptr},
};

struct TextField {
  std::string NetworkDefaults::*member;
  const char* name;
};

constexpr TextField kTextFields[] = {
    {&NetworkDefaults::loopback_host, "loopback_host"},
    {&NetworkDefaults::bind_host, "bind_host"},
    {&NetworkDefaults::gpu_compute_endpoint, "gpu_compute_endpoint"},
    {&NetworkDefaults::legacy_tmp_prefix, "legacy_tmp_prefix"},
    {&NetworkDefaults::alternative_run_dir, "alternative_run_dir"},
};

}  // namespace

std::optional<std::uint16_t> env_port(const char* name) { return env::number<std::uint16_t>(name); }

std::optional<std::string> env_gpu_compute_endpoint() {
  // The first variable that is set wins, so the order of the names is their priority.
  for (const char* name : {"ORVANE_GPU_COMPUTE_ENDPOINT", "GPU_RENDERING_ENDPOINT", "COMPUTE_PROVIDER_ENDPOINT",
                           "GPU_COMPUTE_ENDPOINT"}) {
    if (auto v = env::var(name)) return v;
  }
  return std::nullopt;
}

std::vector<std::uint16_t> parse_port_list(std::string_view text) {
  std::vector<std::uint16_t> ports;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto p = env::parse_unsigned<std::uint16_t>(env::trim(piece))) ports.push_back(*p);
    if (comma == std::string_view::npos) break;
    // For "80,x,443" start goes 0, 3, 5 and the result is 80 and 443, since a piece that doesn't
    // parse is dropped. A trailing comma leaves start at the end of the text, where substr still
    // gives an empty piece instead of throwing.
    start = comma + 1;
  }
  return ports;
}

NetworkDefaults NetworkDefaults::apply_env() const {
  NetworkDefaults out = *this;
  for (const auto& f : kPortFields) {
    if (f.env_var == nullptr) continue;
    if (auto p = env_port(f.env_var)) out.*(f.member) = *p;
  }
  auto list = env::var("ORVANE_DISCOVERY_PORTS");
  if (!list) list = env::var("DISCOVERY_PORTS");
  if (list) {
    auto ports = parse_port_list(*list);
    // A list without one usable port keeps the ports already in the record.
    if (!ports.empty()) out.discovery_ports = std::move(ports);
  }
  if (auto gpu = env_gpu_compute_endpoint()) out.gpu_compute_endpoint = std::move(*gpu);
  return out;
}

NetworkDefaults NetworkDefaults::from_env() { return NetworkDefaults{}.apply_env(); }

NetworkDefaults NetworkDefaults::apply_registry(const CapabilityRegistry& registry) const {
  NetworkDefaults out = *this;
  for (const auto& f : kPortFields) {
    if (auto p = registry.fallback_port(f.name)) {
      out.*(f.member) = *p;
    } else if (f.capability != nullptr) {
      if (auto c = registry.capability_port(f.capability)) out.*(f.member) = *c;
    }
  }
  if (registry.discovery_ports) out.discovery_ports = *registry.discovery_ports;
  for (const auto& f : kTextFields) {
    if (auto s = registry.fallback_string(f.name)) out.*(f.member) = std::string(*s);
  }
  return out;
}

NetworkDefaults NetworkDefaults::from_capability_registry(const CapabilityRegistry& registry) {
  return NetworkDefaults{}.apply_registry(registry);
}

NetworkDefaults NetworkDefaults::resolve() {
  NetworkDefaults record = from_env();
  CapabilityRegistry registry;
  try {
    registry = CapabilityRegistry::load_default();
  } catch (const CapabilityRegistryError&) {
    // A missing or malformed registry means no overrides; nothing to report.
  }
  return record.apply_registry(registry);
}

const NetworkDefaults& resolved_network_defaults() {
  // Initialised on first use, and once even with several threads; later changes to the environment
  // or the registry don't reach it.
  static const NetworkDefaults resolved = NetworkDefaults::resolve();
  return resolved;
}

}  // namespace orvane::core::constants
