#pragma once
// Keeps the status file's picture of the running window true: the frame hands over what it is
// (window or headless, the view it shows) and the feed reports the interface's state with the
// frame rate measured since the last report, at most once a second, and the audio system, its
// backend and the audio modality whenever the backend in use changes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/selfaware/status_reporter.hpp"

namespace orvane::audio {
class AudioSystemV2;
}

namespace orvane::ui::selfaware {

class StatusFeed {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kInterval{1};

  struct Frame {
    Time now;
    /// Frames drawn so far (the window's counter).
    std::uint64_t frame_count = 0;
    /// Drawn into a window on a display, not a headless harness.
    bool window_open = false;
    std::string active_view;
    bool keyboard_shortcuts_enabled = false;
    std::vector<std::string> accessibility_features;
    /// Why the screen works, reported with the first frame drawn into a window.
    std::string visual_reason;
  };

  /// Reports the frame's state when a second has passed since the last report (the first frame
  /// reports at once, with the frame rate still unmeasured); the first frame in a window also
  /// reports the screen tested.
  void frame(StatusReporter& reporter, Frame frame);
  /// Reports the audio system when its backend in use differs from the last one reported; with
  /// no sound played yet the audio modality stays untested.
  void audio(StatusReporter& reporter, const audio::AudioSystemV2& system);

 private:
  std::optional<Time> last_at_;
  std::uint64_t last_frames_ = 0;
  bool visual_reported_ = false;
  bool audio_reported_ = false;
  std::optional<std::string> audio_backend_;
};

}  // namespace orvane::ui::selfaware
