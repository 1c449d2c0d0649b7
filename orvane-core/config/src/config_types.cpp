/*
 * Holds value types the configuration is built from: IP literals converted to and from text, the
 * configuration error, and directory lookups that prefer a configured path over the platform's.
 * The error factories compose the full message and keep the bare detail beside it, which
 * debug_string later quotes. effective_data_dir turns a platform failure into that same error
 * type, so its callers have one exception to handle for it.
 */
#include "orvane/core/config/config_types.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/os_error.hpp"
#include "orvane/core/base/platform_dirs.hpp"

namespace orvane::core {

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes_[0] = a, ip.bytes_[1] = b, ip.bytes_[2] = c, ip.bytes_[3] = d;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);
  if (s.size() != text.size()) return std::nullopt;  // an embedded NUL
  IpAddress ip;
  // inet_pton takes strict dotted quads (no leading zeros, no shorthand) and the RFC 4291 forms.
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes_.data()) == 1) return ip;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes_.data()) == 1) {
    ip.v6_ = true;
    return ip;
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  // INET6_ADDRSTRLEN covers the longest text of either family including the terminator, and the
  // zeroed buffer reads as an empty string if the conversion writes nothing.
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), buf, sizeof buf);
  return buf;
}

std::string socket_addr_string(const IpAddress& address, std::uint16_t port) {
  // Brackets keep the address's colons apart from the port's: ::1 with port 80 gives [::1]:80.
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

// ---- ConfigError ----

ConfigError::ConfigError(Kind kind, std::string detail, std::error_code code, std::string what)
    : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)), code_(code) {}

ConfigError ConfigError::load(std::string message) {
  // Built before message is moved into the detail; the other way round it would read a moved-from
  // string.
  std::string what = "Failed to load config file: " + message;
  return ConfigError(Kind::LoadError, std::move(message), {}, std::move(what));
}

ConfigError ConfigError::validation(std::string message) {
  std::string what = "Invalid configuration: " + message;
  return ConfigError(Kind::ValidationError, std::move(message), {}, std::move(what));
}

ConfigError ConfigError::env(std::string message) {
  std::string what = "Environment variable error: " + message;
  return ConfigError(Kind::EnvError, std::move(message), {}, std::move(what));
}

ConfigError ConfigError::io(std::error_code code, std::string text) {
  // An empty text falls back to the code's own message, so detail and what carry the same words;
  // the code itself is kept for debug_string.
  if (text.empty()) text = code.message();
  std::string what = "IO error: " + text;
  return ConfigError(Kind::IoError, std::move(text), code, std::move(what));
}

std::string ConfigError::debug_string() const {
  switch (kind_) {
    case Kind::LoadError: return "LoadError(" + debug_form::quoted(detail_) + ")";
    case Kind::ValidationError: return "ValidationError(" + debug_form::quoted(detail_) + ")";
    case Kind::EnvError: return "EnvError(" + debug_form::quoted(detail_) + ")";
    case Kind::IoError: return "IoError(" + os_error_debug(code_, detail_) + ")";
  }
  return {};
}

// ---- PathsConfig ----

std::filesystem::path PathsConfig::effective_data_dir() const {
  if (data_dir) return *data_dir;
  try {
    return platform_dirs::data_dir();
  } catch (const DirError& e) {
    throw ConfigError::env(e.what());
  }
}

std::filesystem::path PathsConfig::effective_runtime_dir() const {
  if (runtime_dir) return *runtime_dir;
  return platform_dirs::runtime_dir();
}

}  // namespace orvane::core
