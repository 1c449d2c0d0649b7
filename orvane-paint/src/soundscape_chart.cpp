/*
 * Draws a soundscape definition as a panel in an immediate-mode UI. The JSON value is turned back
 * into text and parsed by the render library's reader, and a read error yields a single label in
 * place of the panel. Otherwise a frame holds the title, a summary and one row per layer, followed
 * by a stereo field when there are at least two layers. Rows and field take their colours from
 * waveform_color, so a layer looks the same in both. Numbers from the definition are clamped, with
 * NaN taken as 0, before they become coordinates.
 */
#include "orvane/paint/soundscape_chart.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/desktop/text.hpp"
#include "chart_text.hpp"

namespace orvane::paint {

using desktop::Anchor;
using desktop::Color32;
using desktop::Rect;
using desktop::TextStyle;
using desktop::Ui;
using desktop::Vec2;
using detail::chart_label;
using render::Waveform;

namespace {

void space(Ui& ui, std::string_view id, float h) { ui.allocate(id, {1, h}); }

}  // namespace

Color32 waveform_color(Waveform w) {
  switch (w) {
    case Waveform::Sine: return {80, 180, 255, 255};
    case Waveform::Square: return {255, 140, 60, 255};
    case Waveform::Sawtooth: return {180, 80, 255, 255};
    case Waveform::Triangle: return {80, 220, 120, 255};
    case Waveform::WhiteNoise: return {180, 180, 180, 255};
  }
  // Reached by values outside the enumerators, which get the grey of noise; waveform_short_name
  // falls back to "noise" in the same way.
  return {180, 180, 180, 255};
}

std::string_view waveform_short_name(Waveform w) {
  switch (w) {
    case Waveform::Sine: return "sine";
    case Waveform::Square: return "square";
    case Waveform::Sawtooth: return "saw";
    case Waveform::Triangle: return "tri";
    case Waveform::WhiteNoise: return "noise";
  }
  return "noise";
}

double waveform_preview(Waveform w, int i) {
  // 128 steps cover three cycles whatever the layer's frequency, so the curve shows shape and not
  // pitch. Step 32 has phase 0.75: square gives -1, sawtooth 0.5 and triangle 0.
  double phase = 3.0 * i / 128, f = phase - std::trunc(phase);
  switch (w) {
    case Waveform::Sine: return std::sin(2 * std::numbers::pi * phase);
    case Waveform::Square: return f < 0.5 ? 1.0 : -1.0;
    case Waveform::Sawtooth: return 2 * f - 1;
    case Waveform::Triangle: return f < 0.5 ? 4 * f - 1 : 3 - 4 * f;
    case Waveform::WhiteNoise: {
      // A fixed pattern: the same curve every frame.
      std::uint64_t u = static_cast<std::uint64_t>(i) * 6364136223846793005ULL + 1442695040888963407ULL;
      // The unsigned product wraps modulo 2^64, which scatters neighbouring steps; dividing by
      // 2^64 and rescaling brings the result to -1 to 1. Step 0 gives about -0.84.
      return 2 * (static_cast<double>(u) / 18446744073709551616.0) - 1;
    }
  }
  return 0;
}

void draw_soundscape(Ui& ui, std::string_view label, const types::JsonValue& definition) {
  const std::string name = desktop::peer_text(label);
  render::Soundscape s;
  // Parsing finishes before the frame is opened, so a bad definition never leaves a half-drawn
  // panel.
  try {
    s = render::read_soundscape_json(definition.get().dump());
  } catch (const core::serial::ReadError& e) {
    chart_label(ui, "soundscape-invalid",
               desktop::peer_text(fmt::format("\U0001F50A {} (invalid soundscape: {})", name, e.what())), 14,
               {255, 255, 255, 255});
    return;
  }
  ui.frame([&](Ui& ui) {
    chart_label(ui, "soundscape-title", fmt::format("\U0001F50A {}", name), 14, {255, 255, 255, 255}, TextStyle::Bold);
    chart_label(ui, "soundscape-summary",
               fmt::format("{:.1f}s \u00b7 {} layers \u00b7 master {:.0f}%", s.duration_secs, s.layers.size(),
                           s.master_amplitude * 100),
               14, {255, 255, 255, 255});
    space(ui, "soundscape-gap", 4);
    for (std::size_t i = 0; i < s.layers.size(); ++i) {
      draw_layer_row(ui, s.layers[i], s.duration_secs);
      // The index keeps these ids distinct from one another and from the "soundscape-gap" above
      // the rows.
      space(ui, fmt::format("soundscape-gap{}", i), 2);
    }
    if (s.layers.size() > 1) draw_stereo_field(ui, s.layers);
  });
}

void draw_layer_row(Ui& ui, const render::SoundLayer& layer, double total_secs) {
  const Color32 c = waveform_color(layer.waveform);
  // The text column takes 110 units and the right margin 4, so the 200 minimum leaves the waveform
  // box at least 86 wide.
  float width = std::max(ui.available_rect().width(), 200.0f);
  desktop::Response resp = ui.allocate(fmt::format("soundscape-layer-{}", layer.id), {width, 60});
  const Rect r = resp.rect;
  desktop::Painter p = ui.painter();
  p.rect_filled(r, 3, {25, 25, 25, 255});
  const Rect a{{r.min.x + 110, r.min.y + 4}, {r.max.x - 4, r.max.y - 4}};
  const float wa = a.width(), ha = a.height(), mid = (a.min.y + a.max.y) / 2;
  p.rect_stroke(a, 2, 0.5f, {60, 60, 60, 255});
  p.line_segment({a.min.x, mid}, {a.max.x, mid}, 0.5f, {40, 40, 40, 255});
  // Without a positive total there is nothing to divide by, so the time span is left out and the
  // rest of the row is still drawn.
  if (total_secs > 0) {
    auto frac = [](double v) { return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)); };
    // An offset of 2 s and a duration of 3 s in a total of 10 s shade 0.2 to 0.5 of the box. A
    // layer running past the end is cut at the right edge.
    float s0 = frac(layer.offset_secs / total_secs), s1 = frac((layer.offset_secs + layer.duration_secs) / total_secs);
    Color32 span = Color32{c.r, c.g, c.b, 255}.scaled(0.08f);
    p.rect_filled({{a.min.x + s0 * wa, a.min.y}, {a.min.x + s1 * wa, a.max.y}}, 0, {span.r, span.g, span.b, 20});
  }
  const double amp = std::isnan(layer.amplitude) ? 0.0 : std::clamp(layer.amplitude, 0.0, 1.0);
  std::vector<Vec2> pts;
  pts.reserve(128);
  // The curve fills the box regardless of the layer's time span. Screen y grows downwards, hence
  // the subtraction, and the factor 0.4 keeps full amplitude clear of the top and bottom edges.
  for (int i = 0; i < 128; ++i)
    pts.push_back({a.min.x + static_cast<float>(i) / 128 * wa,
                   mid - static_cast<float>(0.4 * ha * amp * waveform_preview(layer.waveform, i))});
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) p.line_segment(pts[i], pts[i + 1], 1.5f, c);

  const float x = r.min.x + 6;
  p.text({x, r.min.y + 4}, Anchor::LeftTop, desktop::peer_text(layer.id), 11, {255, 255, 255, 255});
  p.text({x, r.min.y + 18}, Anchor::LeftTop, waveform_short_name(layer.waveform), 10, c, TextStyle::Mono);
  p.text({x, r.min.y + 31}, Anchor::LeftTop, fmt::format("{:.0f} Hz", layer.frequency), 10, {220, 220, 220, 255},
         TextStyle::Mono);
  p.rect_filled({{x, r.min.y + 44}, {r.min.x + 86, r.min.y + 50}}, 2, {50, 50, 50, 255});
  // The track is 80 units wide, so an amplitude of 0.5 fills 40 of them.
  if (amp > 0) p.rect_filled({{x, r.min.y + 44}, {x + 80 * static_cast<float>(amp), r.min.y + 50}}, 2, c);
  const double pan = std::isnan(layer.pan) ? 0.0 : std::clamp(layer.pan, -1.0, 1.0);
  p.text({r.min.x + 90, r.min.y + 46}, Anchor::LeftCenter, "L", 8, {96, 96, 96, 255}, TextStyle::Mono);
  // The dot moves up to 8 units either side of its centre at 90, so a pan of 0.5 puts it at 94.
  p.circle_filled({r.min.x + 90 + 8 * static_cast<float>(pan), r.min.y + 47}, 3, c);
}

void draw_stereo_field(Ui& ui, std::span<const render::SoundLayer> layers) {
  space(ui, "stereo-gap", 4);
  chart_label(ui, "stereo-title", "Stereo Field", 11, {160, 160, 160, 255});
  const Rect b = ui.allocate("stereo-field", {120, 60}).rect;
  desktop::Painter p = ui.painter();
  const float cx = (b.min.x + b.max.x) / 2, mid = (b.min.y + b.max.y) / 2;
  p.rect_filled(b, 4, {20, 20, 20, 255});
  p.line_segment({cx, b.min.y + 4}, {cx, b.max.y - 4}, 0.5f, {60, 60, 60, 255});
  p.text({b.min.x + 4, mid}, Anchor::LeftCenter, "L", 10, {80, 80, 80, 255}, TextStyle::Mono);
  p.text({b.max.x - 4, mid}, Anchor::RightCenter, "R", 10, {80, 80, 80, 255}, TextStyle::Mono);
  for (const auto& l : layers) {
    const double pan = std::isnan(l.pan) ? 0.0 : std::clamp(l.pan, -1.0, 1.0);
    const double amp = std::isnan(l.amplitude) ? 0.0 : std::clamp(l.amplitude, 0.0, 1.0);
    // In a 120-wide field the centre moves at most (120 - 30) / 2 = 45 units, and the radius runs
    // from 3 to 9, so even a loud, hard-panned layer stays inside. The dots share one height, so
    // where pans coincide later layers cover earlier ones.
    p.circle_filled({cx + static_cast<float>(pan) * (b.width() - 30) / 2, mid}, 3 + 6 * static_cast<float>(amp),
                    waveform_color(l.waveform).scaled(0.7f));
  }
}

}  // namespace orvane::paint
