#pragma once
// Bounded streams of system readings (CPU, memory, network), each keeping its newest 120 values
// scaled for drawing, and the renderer that turns a stream's newest value into a sound cue.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/render/tones.hpp"

namespace orvane::ui::dashboards {

struct MetricStream {
  std::string name;
  std::vector<double> values;  // oldest first
  std::size_t max_points = 120;

 protected:
  void push_scaled(double v);
};

struct CpuStream : MetricStream {
  std::optional<std::chrono::steady_clock::time_point> last_update;
  CpuStream() { name = "CPU Usage"; }
  void push_value(double v, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

struct MemoryStream : MetricStream {
  std::uint64_t total_memory;
  /// `total` in the unit of the readings to come (the snapshot's total; 0 makes every share infinite).
  explicit MemoryStream(std::uint64_t total) : total_memory(total) { name = "Memory Usage"; }
  void push_value(std::uint64_t used);
};

struct NetworkStream : MetricStream {
  double peak = 1'000'000.0;
  NetworkStream() { name = "Network Traffic"; }
  void push_value(double v);
};

struct AudioCue {
  std::chrono::milliseconds duration{0};
  double frequency = 0;
  float volume = 0;
  float pan = 0;
  render::ToneWaveform waveform = render::ToneWaveform::Sine;
};

class SystemMetricRenderer {
 public:
  /// The cue of the stream's newest value by the kind its name tells ("CPU", "Memory",
  /// "Network", tried in that order); none for other names.
  std::optional<AudioCue> render_audio(const MetricStream& stream) const;
};

}  // namespace orvane::ui::dashboards
