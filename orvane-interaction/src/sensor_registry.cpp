/*
 * Turns sensor errors and the loop's self-assessment into text and display items.
 * sensory_loop_items builds a list and draws nothing itself; it scores the assessment with
 * loop_health, and that one score sets the text, colour and fill of the bar. The assessment and
 * the sensor counts are both optional: without the first, a warning line replaces the details, and
 * without the second, the count line is left out.
 */
#include "orvane/interaction/sensor_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/core/base/number_text.hpp"
#include "orvane/interaction/sensory_loop.hpp"

namespace orvane::interaction::sensor {

std::string SensorError::message() const {
  switch (kind) {
    case Kind::Unavailable: return fmt::format("sensor unavailable: {}", detail);
    // An error code that is set supplies the text; detail is used when io tests false.
    case Kind::Io: return fmt::format("sensor I/O error: {}", io ? io.message() : detail);
    case Kind::Data: return fmt::format("sensor data error: {}", detail);
    case Kind::Timeout: return fmt::format("sensor timeout: {}", detail);
  }
  return {};
}

// The parts add up to at most 100: up to 20 for the rate, then 20, 20, 30 and 10 for the flags. A
// rate of 75 with every flag set gives 15 + 80 = 95.
float loop_health(const awareness::SelfAssessment& a) {
  float h = std::min(0.2f * a.confirmation_rate, 20.0f);
  if (a.motor_active) h += 20.0f;
  if (a.sensory_active) h += 20.0f;
  if (a.loop_closed) h += 30.0f;
  if (a.frame_rate_ok) h += 10.0f;
  return h;
}

namespace {
constexpr Rgba kGreen{0, 200, 83, 255};

// The shortest text of a float, without ".0" on whole values ("100", "40.5").
std::string plain_number(float v) {
  std::string out;
  core::append_f32(out, v);
  if (out.size() > 2 && out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}
}  // namespace

std::vector<LoopItem> sensory_loop_items(float s, const LoopColours& c,
                                         const std::optional<awareness::SelfAssessment>& assessment,
                                         const std::optional<SensorStats>& stats) {
  using K = LoopItem::Kind;
  using V = awareness::VisibilityConfidence;
  std::vector<LoopItem> items;
  items.push_back({K::StrongLabel, "🧠 Sensory Loop", 14 * s, c.text, 0});
  items.push_back({K::Space, "", 5, {}, 0});
  if (!assessment) {
    items.push_back({K::Label, "⚠️ Awareness unavailable", 11 * s, c.warning, 0});
  } else {
    const auto& a = *assessment;
    items.push_back({K::Label, fmt::format("{} Render: {}", a.motor_active ? "✅" : "❌", a.motor_commands_total), 11 * s, c.text, 0});
    items.push_back({K::Label, fmt::format("{} Sense: {}", a.sensory_active ? "✅" : "❌", a.confirmations_total), 11 * s, c.text, 0});
    items.push_back({K::Label, fmt::format("{} Loop: {:.1f}%", a.loop_closed ? "✅" : "⏳", a.confirmation_rate), 11 * s,
                     a.loop_closed ? kGreen : c.warning, 0});
    const char* vis = a.visibility == V::Confirmed   ? "👁️ Confirmed"
                      : a.visibility == V::Probable  ? "👁️ Probable"
                      : a.visibility == V::Uncertain ? "👁️ Uncertain"
                                                     : "❓ Unknown";
    items.push_back({K::Label, vis, 10 * s, c.text_dim, 0});
    const float h = loop_health(a);
    // Both limits are strict, so a score of 80 takes the warning colour and 50 the critical one. A
    // rate of 50 with every flag but loop_closed gives 10 + 50 = 60: the text "60% Healthy", the
    // warning colour and a fill of 0.6.
    items.push_back({K::ProgressBar, plain_number(h) + "% Healthy", 0, h > 80 ? kGreen : h > 50 ? c.warning : c.critical,
                     h / 100.0f});
  }
  items.push_back({K::Space, "", 5, {}, 0});
  if (stats) items.push_back({K::Label, fmt::format("🔍 Sensors: {}/{}", stats->active, stats->total), 10 * s, c.text_dim, 0});
  return items;
}

}  // namespace orvane::interaction::sensor
