#pragma once
// The side panel's live view of the machine: processor and memory use with mini sparklines (the
// compact form) or bars (the full form), and a sonification of the load. Readings are taken at
// most once a second while it is drawn; drawing shows the last reading and never takes one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/audio/audio_system.hpp"
#include "orvane/desktop/look.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/ui/dashboards/live_data.hpp"
#include "orvane/ui/dashboards/multimodal_stream.hpp"
#include "orvane/ui/tools/process_viewer.hpp"
#include "orvane/ui/tools/proc_stats.hpp"

namespace orvane::ui::tools {

/// "Used: 3.0 / 8.0 GB".
std::string format_memory_gb(std::uint64_t used, std::uint64_t total);
/// The colour of a load: `error` above 90, `warning` above 70, else `healthy`.
desktop::Color32 load_color(const desktop::ColorPalette& palette, double percent);

class SystemDashboard {
 public:
  explicit SystemDashboard(SteadyClock clock = {});
  SystemDashboard(std::unique_ptr<pm::PlatformMetrics> source, SteadyClock clock);

  dashboards::LiveMetric cpu_metric{"CPU", "proc", 1.0};
  dashboards::LiveMetric memory_metric{"Memory", "proc", 1.0};
  std::deque<float> cpu_history;
  std::deque<float> memory_history;
  std::size_t max_history = 30;
  dashboards::CpuStream cpu_stream;
  dashboards::MemoryStream memory_stream{0};
  ProcStats proc_stats;
  std::chrono::steady_clock::time_point last_refresh;
  std::chrono::steady_clock::duration refresh_interval = std::chrono::seconds(1);
  std::chrono::steady_clock::time_point last_sonification;
  std::chrono::steady_clock::duration sonification_interval = std::chrono::milliseconds(200);
  float audio_volume = 0.5f;
  bool audio_enabled = false;

  void set_audio_volume(float v);
  /// A reading when due; with `audio` and sonification on, the tones of the load every 0.2 s,
  /// each queued as one mix (the facade never waits), those up to the next reading at once.
  void refresh(audio::AudioSystemV2* audio);
  /// The tones of the newest readings: the CPU's pitch, then the memory's level.
  std::vector<audio::Tone> sonification_tones() const;
  /// Seconds until the next reading, or the next tones when `audio` plays them: when the panel
  /// looks again. Between readings nothing it shows changes.
  double seconds_to_next_update(const audio::AudioSystemV2* audio) const;
  /// What the panel shows of its readings, as it reads: the metrics' texts, the memory line, the
  /// core count and the two rings to the tenth of a per cent.
  struct Shown {
    std::string cpu, memory, memory_gb;
    std::size_t cores = 0;
    std::vector<long> cpu_ring, memory_ring;
    bool operator==(const Shown&) const = default;
  };
  Shown shown() const;
  /// Between frames, when due: the reading (and its tones), and a frame only when it changes
  /// what the last frame showed; else when to look again.
  desktop::LookResult look(audio::AudioSystemV2* audio);
  void render_full(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale, audio::AudioSystemV2* audio);
  void render_compact(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale, audio::AudioSystemV2* audio);
  static void render_mini_sparkline(desktop::Ui& ui, const std::deque<float>& values, const desktop::ColorPalette& palette);
  /// The memory share of the last snapshot in per cent (0 when its total is 0).
  double memory_percent() const;

 private:
  std::chrono::steady_clock::time_point now() const;
  /// Drawn: the panel looks for its next reading between frames.
  void drawn(desktop::Ui& ui, audio::AudioSystemV2* audio);
  SteadyClock clock_;
  std::optional<Shown> drawn_;  // what the last frame that drew the panel showed
  // The memory line of the snapshot it was made from: every frame compares what it shows, and
  // the snapshot changes once a reading.
  mutable std::optional<std::pair<std::uint64_t, std::uint64_t>> memory_gb_of_;
  mutable std::string memory_gb_;
};

}  // namespace orvane::ui::tools
