#include "orvane/ui/tools/system_dashboard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "orvane/desktop/painter.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/tools/system_monitor.hpp"

namespace orvane::ui::tools {

namespace {
namespace kw = desktop::widgets;

// Well under the audio queue's bound, which drops the oldest sounds beyond it.
constexpr std::int64_t kMaxQueuedTones = 8;

void push_bounded(std::deque<float>& ring, float v, std::size_t max) {
  ring.push_back(v);
  while (ring.size() > max) ring.pop_front();
}
}  // namespace

std::string format_memory_gb(std::uint64_t used, std::uint64_t total) {
  return fmt::format("Used: {:.1f} / {:.1f} GB", static_cast<double>(used) / 1073741824.0,
                     static_cast<double>(total) / 1073741824.0);
}

desktop::Color32 load_color(const desktop::ColorPalette& palette, double percent) {
  if (percent > 90) return palette.error;
  if (percent > 70) return palette.warning;
  return palette.healthy;
}

SystemDashboard::SystemDashboard(SteadyClock clock) : SystemDashboard(pm::detect(), std::move(clock)) {}

SystemDashboard::SystemDashboard(std::unique_ptr<pm::PlatformMetrics> source, SteadyClock clock)
    : proc_stats(std::move(source)), clock_(std::move(clock)) {
  last_refresh = last_sonification = now();
}

std::chrono::steady_clock::time_point SystemDashboard::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void SystemDashboard::set_audio_volume(float v) { audio_volume = std::clamp(v, 0.0f, 1.0f); }

double SystemDashboard::memory_percent() const {
  const auto& s = proc_stats.last_snapshot();
  return tools::memory_percent(s.memory_used, s.memory_total);
}

void SystemDashboard::refresh(audio::AudioSystemV2* audio) {
  const auto t = now();
  if (t - last_refresh >= refresh_interval) {
    const float cpu = proc_stats.cpu_usage();
    // The readings keep to their steps, a late one taking none of its lateness into the next:
    // other timers of the window (the graph's refresh) then keep their place beside them, and a
    // change of theirs is painted in the frame of a reading.
    last_refresh += refresh_interval;
    if (t - last_refresh >= refresh_interval) last_refresh = t;
    push_bounded(cpu_history, cpu, max_history);
    cpu_stream.push_value(static_cast<double>(cpu) / 100.0, t);
    const auto& snap = proc_stats.last_snapshot();
    const float mem = static_cast<float>(tools::memory_percent(snap.memory_used, snap.memory_total));
    push_bounded(memory_history, mem, max_history);
    // The stream's share is of the snapshot's own total; a total of 0 would make every share
    // infinite, so an unknown total counts as 1 byte (a share of 0 when nothing is used).
    memory_stream.total_memory = std::max<std::uint64_t>(snap.memory_total, 1);
    memory_stream.push_value(std::min(snap.memory_used, memory_stream.total_memory));
    cpu_metric.update(fmt::format("{:.1f}", cpu), "%");
    memory_metric.update(fmt::format("{:.1f}", mem), "%");
  }
  if (audio && audio_enabled && t - last_sonification >= sonification_interval) {
    // The tones follow the readings, which stay as they are until the next one: the tones due
    // until then are queued at once, so that the window need not wake for each of them.
    std::int64_t due = 1;
    if (sonification_interval.count() > 0) {
      const auto until_reading = last_refresh + refresh_interval - t;
      due = std::clamp<std::int64_t>((until_reading + sonification_interval - std::chrono::nanoseconds(1)) / sonification_interval, 1,
                                     kMaxQueuedTones);
    }
    const std::vector<audio::Tone> tones = sonification_tones();
    if (!tones.empty())
      for (std::int64_t i = 0; i < due; ++i)
        audio->play_polyphonic(tones, std::chrono::duration<double>(sonification_interval).count());
    last_sonification = t + (due - 1) * sonification_interval;
  }
}

double SystemDashboard::seconds_to_next_update(const audio::AudioSystemV2* audio) const {
  const auto t = now();
  auto next = last_refresh + refresh_interval;
  if (audio && audio_enabled) next = std::min(next, last_sonification + sonification_interval);
  return std::max(0.0, std::chrono::duration<double>(next - t).count());
}

SystemDashboard::Shown SystemDashboard::shown() const {
  const auto tenths = [](const std::deque<float>& ring) {
    std::vector<long> out;
    out.reserve(ring.size());
    for (float v : ring) out.push_back(std::lround(static_cast<double>(v) * 10));
    // Equal values draw one flat line across the sparkline, however many there are from two on.
    if (out.size() > 2 && std::all_of(out.begin(), out.end(), [&](long v) { return v == out.front(); })) out.resize(2);
    return out;
  };
  const auto& snap = proc_stats.last_snapshot();
  const std::pair memory{snap.memory_used, snap.memory_total};
  if (memory_gb_of_ != memory) {
    memory_gb_ = format_memory_gb(memory.first, memory.second);
    memory_gb_of_ = memory;
  }
  return {cpu_metric.value, memory_metric.value, memory_gb_, snap.cpu_count, tenths(cpu_history), tenths(memory_history)};
}

desktop::LookResult SystemDashboard::look(audio::AudioSystemV2* audio) {
  refresh(audio);
  if (shown() != drawn_) return {true, std::nullopt};
  return {false, seconds_to_next_update(audio)};
}

void SystemDashboard::drawn(desktop::Ui& ui, audio::AudioSystemV2* audio) {
  drawn_ = shown();
  desktop::look_after(ui, seconds_to_next_update(audio), [this, audio] { return look(audio); });
}

std::vector<audio::Tone> SystemDashboard::sonification_tones() const {
  std::vector<audio::Tone> tones;
  auto newest = [](const dashboards::MetricStream& s) { return s.values.empty() ? 0.0 : s.values.back(); };
  for (const dashboards::MetricStream* s : {static_cast<const dashboards::MetricStream*>(&cpu_stream),
                                            static_cast<const dashboards::MetricStream*>(&memory_stream)}) {
    const double v = newest(*s);
    if (s->name.find("CPU") != std::string::npos)
      tones.push_back({std::fma(1800.0, v, 200.0), 0.3f * audio_volume, render::ToneWaveform::Sine});
    else if (s->name.find("Memory") != std::string::npos)
      tones.push_back({400.0, static_cast<float>(v * 0.5 * audio_volume), render::ToneWaveform::Triangle});
    else if (s->name.find("Network") != std::string::npos)
      tones.push_back({800.0, 0.3f * audio_volume, render::ToneWaveform::Square});
  }
  return tones;
}

void SystemDashboard::render_mini_sparkline(desktop::Ui& ui, const std::deque<float>& values,
                                            const desktop::ColorPalette& palette) {
  if (values.empty()) return;
  const desktop::Rect r = ui.allocate("##mini-sparkline", {std::max(1.0f, ui.available_rect().width()), 20}).rect;
  desktop::Painter p = ui.painter();
  p.rect_filled(r, 2, palette.surface);
  if (values.size() < 2) return;
  const float v = values.back();
  const desktop::Color32 c = load_color(palette, v);
  std::vector<desktop::Vec2> pts;
  pts.reserve(values.size());
  const float n1 = static_cast<float>(values.size() - 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    pts.push_back({r.min.x + static_cast<float>(i) * r.width() / n1, r.max.y - values[i] / 100.0f * 20.0f});
  p.polyline(pts, 1.5f, c);
  p.circle_filled({r.max.x, r.max.y - v / 100.0f * 20.0f}, 2, c);
}

void SystemDashboard::render_full(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                                  audio::AudioSystemV2* audio) {
  refresh(audio);
  const auto& snap = proc_stats.last_snapshot();
  kw::heading(ui, "📊 Live System Metrics", 18 * scale, palette.text);
  kw::space(ui, 10);
  kw::group_box(ui, [&](desktop::Ui& ui) {
    cpu_metric.render_large(ui);
    kw::space(ui, 5);
    // The last reading: a fresh snapshot here would cost a read per frame and skew the next interval.
    const double cpu = snap.cpu_percent;
    kw::progress_bar(ui, static_cast<float>(cpu / 100), fmt::format("{:.1f}%", cpu), load_color(palette, cpu));
    kw::text(ui, fmt::format("Cores: {}", snap.cpu_count));
    render_mini_sparkline(ui, cpu_history, palette);
  });
  kw::space(ui, 10);
  kw::group_box(ui, [&](desktop::Ui& ui) {
    memory_metric.render_large(ui);
    kw::space(ui, 5);
    kw::text(ui, format_memory_gb(snap.memory_used, snap.memory_total));
    const double mem = memory_percent();
    kw::progress_bar(ui, static_cast<float>(mem / 100), fmt::format("{:.1f}%", mem), load_color(palette, mem));
    render_mini_sparkline(ui, memory_history, palette);
  });
  drawn(ui, audio);
}

void SystemDashboard::render_compact(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                                     audio::AudioSystemV2* audio) {
  refresh(audio);
  kw::group_box(ui, [&](desktop::Ui& ui) {
    kw::text(ui, "📊 System", 14 * scale, palette.text, true);
    kw::space(ui, 5);
    const dashboards::LiveNow now;  // both badges of a frame at one reading of the clocks
    cpu_metric.render(ui, now);
    render_mini_sparkline(ui, cpu_history, palette);
    kw::space(ui, 3);
    memory_metric.render(ui, now);
    render_mini_sparkline(ui, memory_history, palette);
  });
  drawn(ui, audio);
}

}  // namespace orvane::ui::tools
