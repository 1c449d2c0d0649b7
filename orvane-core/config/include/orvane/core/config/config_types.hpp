#pragma once
// The program's settings file (`config.toml`): the `Config` record with its six sections and
// compiled defaults, the error type of loading, and the loader entry points (defined in
// config_loader.cpp):
//   `Config::from_env`: defaults, then the file (ORVANE_CONFIG, else
//   <data dir>/orvane/config.toml when it exists), then eight ORVANE_* overrides, then validation.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::core {

/// A literal IPv4 or IPv6 address (no host names, no port).
class IpAddress {
 public:
  /// 0.0.0.0
  IpAddress() = default;
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  /// Dotted IPv4 or standard IPv6 text; none for anything else.
  static std::optional<IpAddress> parse(std::string_view text);

  bool is_v6() const noexcept { return v6_; }
  /// 4 bytes for IPv4, 16 for IPv6, network order.
  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> bytes_{};
};

/// "address:port", an IPv6 address in brackets.
std::string socket_addr_string(const IpAddress& address, std::uint16_t port);

/// what(): the variant's template with its payload:
///   LoadError "Failed to load config file: {}", ValidationError "Invalid configuration: {}",
///   EnvError "Environment variable error: {}", IoError "IO error: {}".
class ConfigError : public std::runtime_error {
 public:
  enum class Kind { LoadError, ValidationError, EnvError, IoError };

  static ConfigError load(std::string message);
  static ConfigError validation(std::string message);
  static ConfigError env(std::string message);
  static ConfigError io(std::error_code code, std::string text);

  Kind kind() const noexcept { return kind_; }
  /// The payload: the message, or the I/O error's text.
  const std::string& detail() const noexcept { return detail_; }
  /// The I/O error (IoError only).
  std::error_code code() const noexcept { return code_; }
  /// `LoadError("…")`, `ValidationError("…")`, `EnvError("…")`,
  /// `IoError(Os { code: 2, kind: NotFound, message: "…" })`.
  std::string debug_string() const;

 private:
  ConfigError(Kind kind, std::string detail, std::error_code code, std::string what);
  Kind kind_;
  std::string detail_;
  std::error_code code_;
};

struct NetworkConfig {
  // Loopback by default: the web mode's API and WebSocket bridges have no authentication.
  IpAddress web_bind = IpAddress::v4(127, 0, 0, 1);
  std::uint16_t web_port = 3000;
  IpAddress headless_bind = IpAddress::v4(127, 0, 0, 1);
  std::uint16_t headless_port = 8080;
  std::uint64_t workers = 4;
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

struct PathsConfig {
  std::optional<std::filesystem::path> runtime_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> config_dir;
  std::optional<std::filesystem::path> cache_dir;

  /// The configured data directory, else the platform's; throws ConfigError (EnvError with
  /// "Directory error: …") when the platform names none. Nothing is created or checked.
  std::filesystem::path effective_data_dir() const;
  /// The configured runtime directory, else the platform's.
  std::filesystem::path effective_runtime_dir() const;

  friend bool operator==(const PathsConfig&, const PathsConfig&) = default;
};

struct DiscoveryConfig {
  std::chrono::nanoseconds timeout = std::chrono::milliseconds(200);
  std::uint64_t retry_attempts = 3;
  std::chrono::nanoseconds retry_delay = std::chrono::milliseconds(100);
  std::chrono::nanoseconds cache_ttl = std::chrono::seconds(60);
  friend bool operator==(const DiscoveryConfig&, const DiscoveryConfig&) = default;
};

struct ThresholdsConfig {
  float health_threshold = 80.0f;
  float confidence_threshold = 80.0f;
  float cpu_warning = 50.0f;
  float cpu_critical = 80.0f;
  float memory_warning = 50.0f;
  float memory_critical = 80.0f;
  friend bool operator==(const ThresholdsConfig&, const ThresholdsConfig&) = default;
};

struct PerformanceConfig {
  std::uint32_t max_fps = 240;
  std::uint64_t max_frame_size = 16777216;
  std::uint32_t max_width = 7680;
  std::uint32_t max_height = 4320;
  friend bool operator==(const PerformanceConfig&, const PerformanceConfig&) = default;
};

struct WebServeConfig {
  std::optional<std::filesystem::path> docroot;
  std::string backend = "filesystem";
  std::string index_file = "index.html";
  std::uint64_t cache_ttl_secs = 3600;
  bool strip_sources = false;
  bool spa = false;
  std::vector<std::string> allowed_origins;
  friend bool operator==(const WebServeConfig&, const WebServeConfig&) = default;
};

/// Where desktop sound goes: an ALSA PCM name, "wav:PATH" or "none".
struct AudioConfig {
  std::string device = "default";
  friend bool operator==(const AudioConfig&, const AudioConfig&) = default;
};

/// A default-constructed Config is the compiled default configuration.
struct Config {
  NetworkConfig network;
  PathsConfig paths;
  DiscoveryConfig discovery;
  ThresholdsConfig thresholds;
  PerformanceConfig performance;
  WebServeConfig web;
  AudioConfig audio;

  /// Loads, overrides and validates; throws ConfigError. Reads the environment and one file,
  /// writes and logs nothing.
  static Config from_env();
  /// Reads one TOML document; unknown sections and keys are skipped; throws ConfigError
  /// (LoadError) with the reader's message, which names the key and its line and column.
  static Config from_toml(std::string_view text);
  /// The file's sections over `base`, keeping base's paths, docroot and non-default backend
  /// where the file has none, and either side's strip_sources / spa switch.
  static Config merge(Config base, Config file);
  /// Throws ConfigError (ValidationError) for a web port of 0 or a health threshold above 100.
  void validate() const;
  /// Applies the ORVANE_* overrides in order; throws ConfigError (EnvError) at the first value
  /// that does not parse.
  void apply_env_overrides();

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace orvane::core
