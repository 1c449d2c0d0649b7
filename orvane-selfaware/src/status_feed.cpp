// The frame's reports to the status file.

#include "orvane/selfaware/status_feed.hpp"

#include <utility>

#include "orvane/audio/audio_system.hpp"

namespace orvane::ui::selfaware {

void StatusFeed::frame(StatusReporter& reporter, Frame f) {
  if (f.window_open && !visual_reported_) {
    visual_reported_ = true;
    reporter.update_modality("visual2d", true, true, std::move(f.visual_reason));
  }
  if (last_at_ && f.now - *last_at_ < kInterval) return;
  UIStatus ui;
  ui.window_open = f.window_open;
  if (last_at_) {
    const double seconds = std::chrono::duration<double>(f.now - *last_at_).count();
    ui.fps = static_cast<float>(static_cast<double>(f.frame_count - last_frames_) / seconds);
  }
  ui.active_view = std::move(f.active_view);
  ui.keyboard_shortcuts_enabled = f.keyboard_shortcuts_enabled;
  ui.accessibility_features = std::move(f.accessibility_features);
  last_at_ = f.now;
  last_frames_ = f.frame_count;
  reporter.update_ui(std::move(ui));
}

void StatusFeed::audio(StatusReporter& reporter, const audio::AudioSystemV2& system) {
  const auto active = system.active_backend_metadata();
  std::optional<std::string> name;
  if (active) name = active->name;
  if (audio_reported_ && name == audio_backend_) return;
  audio_reported_ = true;
  audio_backend_ = name;
  std::vector<AudioProviderInfo> providers;
  for (const auto& md : system.backend_metadata()) {
    // Every backend takes any sound; only the silent one makes none heard.
    providers.push_back({md.name, md.backend_type != audio::BackendType::Silent, 0, md.description});
  }
  reporter.update_audio_system(name.value_or("none"), std::move(providers), {});
  if (!active) return;
  // A sound through a backend that makes one has tried the audio; the silent one (the only one
  // under --no-audio) tries nothing, so audio stays untested there.
  const bool heard = active->backend_type != audio::BackendType::Silent;
  reporter.update_modality("audio", heard, heard, active->name + ": " + active->description);
}

}  // namespace orvane::ui::selfaware
