#pragma once
// Which sound system the host offers, from its socket and device files alone.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::audio {

enum class AudioBackendType : std::uint8_t { PipeWire, PulseAudio, DirectALSA, Silent };
std::string_view debug_name(AudioBackendType type);

struct AudioSocket {
  std::filesystem::path path;
  bool accessible = false;
  AudioBackendType backend = AudioBackendType::Silent;
};

struct AudioDiscovery {
  std::vector<AudioSocket> sockets;
  std::vector<std::filesystem::path> alsa_devices;
  AudioBackendType preferred_backend = AudioBackendType::Silent;

  /// Under the runtime directory and /dev/snd.
  static AudioDiscovery discover();
  /// Under the given directories (tests).
  static AudioDiscovery discover_in(const std::filesystem::path& runtime_dir, const std::filesystem::path& snd_dir);
  std::string status_message() const;
};

}  // namespace orvane::audio
