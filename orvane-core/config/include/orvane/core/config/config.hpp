#pragma once
// The older interface configuration: basic settings and the orchestration runtime's address.
// Not read from any file.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::core {

struct OrvaneConfig {
  std::string name = "Orvane";
  std::string host = "127.0.0.1";
  std::string log_level = "info";
  std::uint16_t port = 8080;
  std::optional<std::string> configured_quenmar_url;
  std::uint64_t refresh_interval_secs = 5;
  std::uint32_t audio_sample_rate = 48000;
  std::uint32_t target_fps = 60;
  bool audio_enabled = true;
  bool debug_mode = false;

  /// QUENMAR_URL when set (even empty), else `configured_quenmar_url`, else empty text after a
  /// WARN line (on every such call).
  std::string quenmar_url() const;

  friend bool operator==(const OrvaneConfig&, const OrvaneConfig&) = default;
};

}  // namespace orvane::core
