#pragma once
// What configures an embedded runtime: the target platform, its display settings and the whole
// embedding configuration (read from JSON by the C interface), plus the settings of a WebSocket
// bridge in front of the embedded dispatcher, read from the environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/core/runtime/shutdown.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::embed {

enum class Platform : std::uint8_t { Desktop, Android, Ios, Wasm, Console };

/// The lower-case name, which is also the JSON name: "desktop", "android", "ios", "wasm", "console".
std::string_view platform_text(Platform p) noexcept;

struct PlatformConfig {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  float density = 1.0f;
  bool dark_mode = false;
  std::string locale = "en-US";
  bool operator==(const PlatformConfig&) const = default;
};

struct EmbedConfig {
  Platform platform = Platform::Desktop;
  PlatformConfig display;
  std::optional<std::uint16_t> tcp_port;
  std::optional<std::string> socket_path;
  bool logging = true;

  EmbedConfig() = default;
  /// The given platform, every other field at its default.
  explicit EmbedConfig(Platform p) : platform(p) {}
  bool operator==(const EmbedConfig&) const = default;
};

// Reading: an object (`platform` required; `display` all five members or absent; `tcp_port`
// and `socket_path` absent or null for none; `logging` true when absent; other keys skipped; a
// repeated key fails), or an array of platform, display, tcp_port, socket_path and optionally
// logging. A platform is its name as a string, or {"<name>": null}. Throws
// core::serial::ReadError.
void read_value(core::serial::Source& s, Platform& v);
void read_value(core::serial::Source& s, PlatformConfig& v);
void read_value(core::serial::Source& s, EmbedConfig& v);
/// One configuration that is the whole text; throws core::serial::ReadError.
EmbedConfig read_embed_config_json(std::string_view text);

/// Where a bridge in front of the embedded dispatcher listens.
struct WsBridgeConfig {
  std::string bind_host;
  std::uint16_t port = 0;

  /// From ORVANE_WS_BIND_HOST (verbatim, else "127.0.0.1") and ORVANE_WS_PORT (an unsigned
  /// 16-bit decimal with an optional "+", else 8765).
  static WsBridgeConfig from_env();
  /// "{bind_host}:{port}".
  std::string addr() const;
};

/// Held by whoever started a bridge; `shutdown` asks the bridge to end.
class WsBridgeHandle {
 public:
  explicit WsBridgeHandle(core::ShutdownSignal signal) : signal_(std::move(signal)) {}
  void shutdown() noexcept { signal_.request(); }
  const core::ShutdownSignal& signal() const noexcept { return signal_; }

 private:
  core::ShutdownSignal signal_;
};

}  // namespace orvane::embed
