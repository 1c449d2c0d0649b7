/*
 * Opens one audio device from its text name and passes samples straight to it on the calling
 * thread, until close gives the device up. A device that fails to open is reported again as a
 * generic UiError that names the device.
 */
#include "orvane/audio/canvas.hpp"

#include "orvane/audio/error.hpp"
#include "orvane/audio/host_discovery.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::audio {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::audio::canvas";
}  // namespace

AudioCanvas AudioCanvas::open(const std::string& device) {
  log::info(kTarget, "🎨 Opening audio canvas: {}", device);
  std::unique_ptr<PcmOutput> out;
  try {
    out = PcmOutput::open(parse_device(device));
  } catch (const UiError& e) {
    throw UiError::generic("Failed to open audio device: " + device + ": " + e.what());
  }
  log::info(kTarget, "✅ Audio canvas opened - direct hardware access!");
  return AudioCanvas(device, std::move(out));
}

AudioCanvas AudioCanvas::open_default() { return open(device_setting()); }

std::vector<std::filesystem::path> AudioCanvas::list_devices() { return AudioDiscovery::discover().alsa_devices; }

void AudioCanvas::write_samples(std::span<const float> samples, std::uint32_t sample_rate) {
  log::debug(kTarget, "🎨 Writing {} samples to audio canvas", samples.size());
  if (!out_) throw UiError::generic("audio canvas closed");
  // An empty span does not reach the output, so it cannot fix the output's rate.
  if (!samples.empty()) out_->write(samples, sample_rate);
  log::debug(kTarget, "✅ Samples written to audio canvas");
}

void AudioCanvas::close() {
  if (!out_) return;
  // The output is moved out first, so the canvas counts as closed even when the device's close
  // throws.
  auto out = std::move(out_);
  out->close();
}

}  // namespace orvane::audio
