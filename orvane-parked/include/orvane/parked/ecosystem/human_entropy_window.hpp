#pragma once
// The human entropy capture window: a person types a story, watches the capture's quality, and
// sends the finished capture to an entropy source service or discards it. While recording, the
// characters typed into the window feed the capture. The upload is one POST of the capture's
// JSON, made as a task: only over https (certificate checked) or plain http to this machine; the
// status follows the task until the service has answered.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/input.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/entropy/narrative.hpp"

namespace orvane::core {
class Runtime;
}
namespace orvane::desktop {
class TaskRunner;
}

namespace orvane::ui::ecosystem {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

enum class EntropyModality : std::uint8_t { Audio, Visual, Narrative, Gesture, Video };
enum class CaptureState : std::uint8_t { Idle, Recording, Stopped, Processing };

/// "Audio", "Visual", ...
const char* modality_name(EntropyModality m);
/// "🎵 Audio (Sing a Song)", ...
const char* modality_label(EntropyModality m);
const char* modality_description(EntropyModality m);

/// What a frame shows for a state and quality.
struct Presentation {
  const char* state_label;
  const char* button_label;
  bool start_enabled, stop_enabled, send_discard_enabled;
  bool quality_shown;
  double percent;  // quality × 100 when shown
  desktop::Color32 quality_color;
};
Presentation presentation(CaptureState state, std::optional<double> quality);
/// Green above 0.7, yellow above 0.4, else red; compared in single precision.
desktop::Color32 quality_color(double quality);
std::string stopped_state_message(std::optional<double> quality);
std::string format_recording_duration(double seconds);
std::string quality_to_percent_display(double quality);

/// Why an upload to `url` is refused, or none when it may go: https, or http to a loopback
/// address (127.0.0.0/8, ::1, localhost).
std::optional<std::string> upload_refusal(std::string_view url);
/// Whether the upload to `url` would be encrypted (https).
bool upload_encrypted(std::string_view url);

class HumanEntropyWindow {
 public:
  static constexpr std::chrono::seconds kUploadTimeout{30};

  /// Uploads run on `runner` and their calls on `runtime` (a small one of their own each when none
  /// is given); `clock` times the recording and the upload's time-out.
  explicit HumanEntropyWindow(std::shared_ptr<desktop::TaskRunner> runner = nullptr, SteadyClock clock = {},
                              std::shared_ptr<core::Runtime> runtime = nullptr);
  HumanEntropyWindow(HumanEntropyWindow&&) noexcept;
  HumanEntropyWindow& operator=(HumanEntropyWindow&&) noexcept;
  ~HumanEntropyWindow();

  CaptureState state = CaptureState::Idle;
  EntropyModality modality = EntropyModality::Audio;
  std::string status = "Ready to capture human entropy";
  std::optional<double> quality;
  std::optional<entropy::NarrativeEntropyCapture> narrative_capture;
  std::optional<std::chrono::steady_clock::time_point> capture_start;

  /// Draws the window; false once the user closed it.
  bool show(desktop::Ui& ui);
  /// Once per frame: the quality while recording, and the upload's outcome once it is there.
  void update();
  /// While recording: typed characters go to the capture, Backspace removes the last one.
  void feed_input(const desktop::FrameInput& input);
  void select_modality(EntropyModality m);

  void start_capture();
  void stop_capture();
  void discard();
  void finalize_and_stream();

  /// Whether an upload is under way.
  bool uploading() const;

 private:
  std::chrono::steady_clock::time_point now() const;
  void reset();
  void end_upload(std::string status_text);
  std::shared_ptr<desktop::TaskRunner> runner_;
  std::shared_ptr<core::Runtime> runtime_;
  SteadyClock clock_;
  std::string key_;
  std::string upload_endpoint_;
  bool open_ = true;
};

}  // namespace orvane::ui::ecosystem
