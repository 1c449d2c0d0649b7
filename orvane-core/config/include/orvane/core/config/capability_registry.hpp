#pragma once
// The optional capability registry file (TOML) that overrides the network defaults: the tables
// `network.fallbacks` (ports by field name, texts, and a `discovery_ports` array) and
// `network.capability_ports` (ports by capability name). Values of other kinds are ignored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::core {

/// what(): "IO error: {}" or "Failed to parse capability registry: {}".
class CapabilityRegistryError : public std::runtime_error {
 public:
  enum class Kind { Io, Parse };
  static CapabilityRegistryError io(std::error_code code, std::string text);
  static CapabilityRegistryError parse(std::string message);

  Kind kind() const noexcept { return kind_; }
  /// The I/O error (Io only).
  std::error_code code() const noexcept { return code_; }
  /// The payload: the I/O error's text or the TOML reader's message.
  const std::string& detail() const noexcept { return detail_; }

 private:
  CapabilityRegistryError(Kind kind, std::error_code code, std::string detail, std::string what);
  Kind kind_;
  std::error_code code_;
  std::string detail_;
};

struct CapabilityRegistry {
  std::optional<std::vector<std::uint16_t>> discovery_ports;
  std::map<std::string, std::uint16_t, std::less<>> fallback_ports;
  std::map<std::string, std::uint16_t, std::less<>> capability_ports;
  std::map<std::string, std::string, std::less<>> fallback_strings;

  /// `ORVANE_CAPABILITY_REGISTRY`, else "config/capability_registry.toml" (working directory).
  static std::filesystem::path default_registry_path();
  /// Reads and parses the file at `default_registry_path`; throws CapabilityRegistryError.
  static CapabilityRegistry load_default();
  /// Throws CapabilityRegistryError (Parse) on a TOML syntax error.
  static CapabilityRegistry parse_toml(std::string_view text);

  std::optional<std::uint16_t> fallback_port(std::string_view name) const;
  std::optional<std::uint16_t> capability_port(std::string_view capability) const;
  /// Borrowed from the registry.
  std::optional<std::string_view> fallback_string(std::string_view name) const;
};

}  // namespace orvane::core
