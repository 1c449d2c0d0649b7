/*
 * Keeps short histories of system metrics, scaled as they are pushed, and turns the newest value
 * into a sound cue chosen by the stream's name.
 */
#include "orvane/ui/dashboards/multimodal_stream.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::ui::dashboards {

void MetricStream::push_scaled(double v) {
  values.push_back(v);
  if (values.size() > max_points) values.erase(values.begin());
}

void CpuStream::push_value(double v, std::chrono::steady_clock::time_point now) {
  push_scaled(v);
  last_update = now;
}

void MemoryStream::push_value(std::uint64_t used) {
  push_scaled(static_cast<double>(used) / static_cast<double>(total_memory));
}

// The peak is raised before dividing: with a peak of 50, pushing 100 stores 1.0 and a following 25
// stores 0.25. Values already stored are not rescaled.
void NetworkStream::push_value(double v) {
  if (v > peak) peak = v;
  push_scaled(std::min(v / peak, 1.0));
}

// An empty stream sounds as 0. For CPU, 0.5 gives 1800 * 0.5 + 200 = 1100.
std::optional<AudioCue> SystemMetricRenderer::render_audio(const MetricStream& s) const {
  using namespace std::chrono_literals;
  double v = s.values.empty() ? 0.0 : s.values.back();
  if (s.name.find("CPU") != std::string::npos)
    return AudioCue{200ms, std::fma(1800.0, v, 200.0), 0.3f, -0.5f, render::ToneWaveform::Sine};
  if (s.name.find("Memory") != std::string::npos)
    return AudioCue{200ms, 400.0, static_cast<float>(0.5 * v), 0.0f, render::ToneWaveform::Triangle};
  if (s.name.find("Network") != std::string::npos)
    return AudioCue{100ms, 800.0, 0.3f, 0.5f, render::ToneWaveform::Square};
  return std::nullopt;
}

}  // namespace orvane::ui::dashboards
