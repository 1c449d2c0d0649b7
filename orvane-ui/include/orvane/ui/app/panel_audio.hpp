#pragma once
// The right-hand audio panel: master volume and on/off of the topology's sonification, the
// soundscape and the selected node in words, and the WAV export. The export runs off the interface
// thread, one at a time, into <data dir>/orvane/audio_export/graph_soundscape.wav (directories
// 0700); the line under the button says where it went or why not.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "orvane/desktop/palette.hpp"
#include "orvane/paint/sonification.hpp"

namespace orvane::desktop {
class Ui;
class TaskRunner;
}  // namespace orvane::desktop
namespace orvane::interaction::capabilities {
class CapabilityDetector;
}

namespace orvane::ui::app {

constexpr float kExportSeconds = 3.0f;

/// "<data dir>/orvane/audio_export/graph_soundscape.wav"; throws core::platform_dirs::DirError without a data dir.
std::filesystem::path soundscape_export_path();
/// Creates the missing directories up to the file's with mode 0700; the reason when the
/// directory cannot be had (not a directory, no permission).
std::optional<std::string> prepare_export_directory(const std::filesystem::path& file);

/// The tier box's line by what is configured: a synthesis provider wins over a sounds folder.
std::string audio_tier_text(bool provider_url_set, bool sounds_dir_set);

/// The export button's work and its last outcome.
class SoundscapeExport {
 public:
  explicit SoundscapeExport(std::shared_ptr<desktop::TaskRunner> runner = nullptr);
  ~SoundscapeExport();
  SoundscapeExport(SoundscapeExport&&) noexcept;
  SoundscapeExport& operator=(SoundscapeExport&&) noexcept;

  /// Starts an export of `voices` unless one is running; false when it did not start.
  bool start(const paint::AudioFileGenerator& generator,
             std::vector<std::pair<std::string, paint::AudioAttributes>> voices,
             std::optional<std::filesystem::path> target = std::nullopt);
  /// Takes a finished export's outcome (logs it and sets `status`).
  void poll();
  bool running() const;

  /// The line under the button; empty before the first export.
  std::string status;
  bool last_ok = false;

 private:
  std::shared_ptr<desktop::TaskRunner> runner_;
  std::string pending_path_;
};

struct AudioPanelState {
  paint::AudioSonificationRenderer& sonification;
  const paint::AudioFileGenerator& generator;
  SoundscapeExport& exporter;
  const paint::Visual2DRenderer& renderer;
  const interaction::capabilities::CapabilityDetector& detector;
};

/// The audio panel's fill: its own dark one in the default scheme, the scheme's surface in the
/// others (a light scheme keeps its light panels).
desktop::Color32 audio_panel_fill(const desktop::ColorPalette& palette);

void render_audio_panel(desktop::Ui& ui, const desktop::ColorPalette& palette, AudioPanelState st);

}  // namespace orvane::ui::app
