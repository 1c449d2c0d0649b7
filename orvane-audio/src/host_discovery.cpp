/*
 * Finds out how sound could be played on this machine and picks a preferred backend. It looks for
 * two sound server sockets under the runtime directory and for ALSA playback nodes in the device
 * directory, then chooses from what it found. No socket is connected and no device opened, so a
 * result says that a path exists, not that playing will work. discover supplies the usual
 * directories, and discover_in does the work on the ones it is given.
 */
#include "orvane/audio/host_discovery.hpp"

#include <algorithm>

#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::audio {

namespace log = core::log;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "orvane::audio::discovery";

// True when the path names an entry. A symlink is not followed, so a dangling one counts as
// present; a status error counts as absent.
bool readable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// Adds the candidate to d.sockets if its path exists, and otherwise leaves d unchanged, so a
// missing socket is no error.
void find_socket(AudioDiscovery& d, const fs::path& candidate, AudioBackendType type, std::string_view name) {
  log::debug(kTarget, "🔍 Searching for {} socket...", name);
  if (!readable(candidate)) {
    log::debug(kTarget, "{} socket not found: {}", name, candidate.string());
    return;
  }
  log::debug(kTarget, "Found {} socket: {}", name, candidate.string());
  d.sockets.push_back({candidate, readable(candidate), type});
  log::info(kTarget, "✅ {} discovered: {}", name, candidate.string());
}

}  // namespace

std::string_view debug_name(AudioBackendType type) {
  switch (type) {
    case AudioBackendType::PipeWire: return "PipeWire";
    case AudioBackendType::PulseAudio: return "PulseAudio";
    case AudioBackendType::DirectALSA: return "DirectALSA";
    case AudioBackendType::Silent: return "Silent";
  }
  return "";
}

AudioDiscovery AudioDiscovery::discover() { return discover_in(core::platform_dirs::runtime_dir(), "/dev/snd"); }

AudioDiscovery AudioDiscovery::discover_in(const fs::path& runtime_dir, const fs::path& snd_dir) {
  log::info(kTarget, "🎵 Discovering audio capabilities (TRUE VELTAN)...");
  AudioDiscovery d;
  find_socket(d, runtime_dir / "pipewire-0", AudioBackendType::PipeWire, "PipeWire");
  find_socket(d, runtime_dir / "pulse" / "native", AudioBackendType::PulseAudio, "PulseAudio");
  log::debug(kTarget, "🔍 Searching for direct ALSA devices...");
  if (!readable(snd_dir)) {
    log::debug(kTarget, "{} not found", snd_dir.string());
  } else {
    std::error_code ec;
    // The error_code forms do not throw: a directory that cannot be read, or a step that fails,
    // ends the loop and keeps the devices found so far. Their order is whatever the directory
    // yields.
    for (fs::directory_iterator it(snd_dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Playback nodes end in p: pcmC0D0p is kept, while the capture node pcmC0D0c and controlC0
      // are passed over.
      if (name.size() >= 3 && name.rfind("pcm", 0) == 0 && name.back() == 'p') {
        log::debug(kTarget, "Found ALSA device: {}", it->path().string());
        d.alsa_devices.push_back(it->path());
      }
    }
  }
  if (!d.alsa_devices.empty()) log::info(kTarget, "✅ Direct ALSA devices discovered: {} device(s)", d.alsa_devices.size());
  // Tells whether a socket of this backend was found and marked accessible.
  const auto first = [&](AudioBackendType t) {
    return std::any_of(d.sockets.begin(), d.sockets.end(), [&](const AudioSocket& s) { return s.backend == t && s.accessible; });
  };
  // The order of these tests is the preference. With a PulseAudio socket and two ALSA devices but
  // no PipeWire socket, PulseAudio is chosen; Silent remains when nothing was found.
  if (first(AudioBackendType::PipeWire)) d.preferred_backend = AudioBackendType::PipeWire;
  else if (first(AudioBackendType::PulseAudio)) d.preferred_backend = AudioBackendType::PulseAudio;
  else if (!d.alsa_devices.empty()) d.preferred_backend = AudioBackendType::DirectALSA;
  else d.preferred_backend = AudioBackendType::Silent;
  log::info(kTarget, "🎯 Preferred audio backend: {}", debug_name(d.preferred_backend));
  return d;
}

// Depends on the preferred backend alone, so it is meaningful only after a discovery has set it.
std::string AudioDiscovery::status_message() const {
  switch (preferred_backend) {
    case AudioBackendType::PipeWire: return "Audio available via PipeWire (modern, no permissions needed)";
    case AudioBackendType::PulseAudio: return "Audio available via PulseAudio (legacy, no permissions needed)";
    case AudioBackendType::DirectALSA: return "Audio available via direct ALSA (requires audio group)";
    case AudioBackendType::Silent: return "No audio available - running in silent mode (visual-only)";
  }
  return {};
}

}  // namespace orvane::audio
