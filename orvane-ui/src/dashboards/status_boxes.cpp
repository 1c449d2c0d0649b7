#include "orvane/ui/dashboards/status_boxes.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
using desktop::Color32;

namespace {
constexpr Color32 kGood{0, 200, 83, 255};
constexpr Color32 kBlue{100, 149, 237, 255};
const char* tick(bool ok) { return ok ? "✅" : "❌"; }
// A card's line: cut with "…" (whole in its tooltip) where the side panel is too narrow for it.
void line(desktop::Ui& ui, std::string_view text, float size, Color32 colour, bool strong = false) {
  w::fitted_text(ui, text, size, colour, strong ? desktop::TextStyle::Bold : desktop::TextStyle::Regular);
}

// A line's text with the values it was made from: the boxes are drawn every frame while their
// figures change far less often, so a text is formatted again only when its values change, and
// then into the same buffer. One per line of a box, on the interface thread.
template <class... Args>
class Remade {
 public:
  std::string_view operator()(fmt::format_string<const Args&...> format, const Args&... args) {
    if (!made_ || !(key_ == std::tie(args...))) {
      text_.clear();
      fmt::format_to(std::back_inserter(text_), format, args...);
      key_ = std::tuple<Args...>(args...);
      made_ = true;
    }
    return text_;
  }

 private:
  std::tuple<Args...> key_{};
  bool made_ = false;
  std::string text_;
};
}  // namespace

float sensory_score(const interaction::awareness::SelfAssessment& a) {
  float score = std::min(0.2f * a.confirmation_rate, 20.0f);
  if (a.motor_active) score += 20;
  if (a.sensory_active) score += 20;
  if (a.loop_closed) score += 30;
  // The assessment's responsiveness flag: frames arrive often enough for the interface to answer.
  if (a.frame_rate_ok) score += 10;
  return score;
}

ModalityHealth modality_health(const selfaware::ProprioceptionSystem& tracker) {
  ModalityHealth m;
  const auto now = tracker.now();
  const auto fresh = [&](const std::optional<interaction::Instant>& at) {
    return at && now - *at < std::chrono::seconds(30);
  };
  // Outputs and inputs count alike: heard once, working now, heard within 30 s.
  const auto count = [&](bool working, const std::optional<interaction::Instant>& last) {
    ++m.registered;
    if (!working && !last) return;
    ++m.heard;
    if (working) ++m.working;
    if (fresh(last)) ++m.fresh;
  };
  for (const selfaware::OutputVerification* o : tracker.output_verification.get_all_verifications())
    count(o->confirmed, o->last_confirmation);
  for (const selfaware::InputVerification* i : tracker.input_verification.get_all_verifications())
    count(i->active, i->last_input);
  return m;
}

void render_sensory_status(desktop::Ui& ui, const desktop::ColorPalette& p, float s,
                           const core::Guarded<interaction::awareness::RenderingAwareness>& awareness,
                           const SensorStatsRead& sensors) {
  w::group_box(ui, [&](desktop::Ui& ui) {
    line(ui, "🧠 Sensory Loop", 14 * s, p.text, true);
    w::space(ui, 5);
    {
      auto g = awareness.read();
      if (g.poisoned()) {
        line(ui, "⚠️ Awareness unavailable", 11 * s, p.warning);
      } else {
        interaction::awareness::SelfAssessment a = g->assess_self();
        thread_local Remade<const char*, std::uint64_t> render_line, sense_line;
        thread_local Remade<const char*, float> loop_line;
        thread_local Remade<float> score_text;
        line(ui, render_line("{} Render: {}", tick(a.motor_active), a.motor_commands_total), 11 * s, p.text);
        line(ui, sense_line("{} Sense: {}", tick(a.sensory_active), g->feedback_count()), 11 * s, p.text);
        line(ui, loop_line("{} Loop: {:.1f}%", a.loop_closed ? "✅" : "⏳", a.confirmation_rate), 11 * s,
             a.loop_closed ? kGood : p.warning);
        static const char* const kVisibility[] = {"👁️ Confirmed", "👁️ Probable", "👁️ Uncertain", "❓ Unknown"};
        line(ui, kVisibility[std::min<int>(static_cast<int>(a.visibility), 3)], 10 * s, p.text_dim);
        float score = sensory_score(a);
        w::progress_bar(ui, score / 100.0f, score_text("{:.0f}% Healthy", score),
                        score > 80 ? kGood : score > 50 ? p.warning : p.error);
      }
    }
    w::space(ui, 5);
    if (auto st = sensors ? sensors() : std::nullopt) {
      thread_local Remade<std::size_t, std::size_t> sensors_line;
      line(ui, sensors_line("🔍 Sensors: {}/{}", st->active, st->total), 10 * s, p.text_dim);
    }
  });
}

void render_proprioception_status(desktop::Ui& ui, const desktop::ColorPalette& p, float s,
                                  selfaware::ProprioceptionSystem& tracker) {
  w::group_box(ui, [&](desktop::Ui& ui) {
    line(ui, "🧠 VIZU DOZI Proprioception", 14 * s, p.text, true);
    w::space(ui, 5);
    selfaware::ProprioceptiveState st = tracker.assess();
    // Health of the modalities heard from: one that never reported (no haptic device, no sound
    // input on this machine) has no data, which is not a fault, so it neither counts nor alarms.
    const ModalityHealth m = modality_health(tracker);
    if (m.heard == 0) {
      w::progress_bar(ui, 0.0f, "Health: no data", p.text_dim);
    } else {
      const float health = 100.0f * static_cast<float>(m.working) / static_cast<float>(m.heard);
      thread_local Remade<float, std::size_t, std::size_t> health_text;
      w::progress_bar(ui, health / 100.0f, health_text("Health: {:.0f}% ({}/{} heard)", health, m.heard, m.registered),
                      health > 80 ? kGood : health > 50 ? p.warning : p.error);
    }
    if (m.heard == 0) {
      w::progress_bar(ui, 0.0f, "Confidence: no data", p.text_dim);
    } else {
      const float confidence = 100.0f * static_cast<float>(m.fresh) / static_cast<float>(m.heard);
      thread_local Remade<float> confidence_text;
      w::progress_bar(ui, confidence / 100.0f, confidence_text("Confidence: {:.0f}%", confidence),
                      confidence > 70 ? kBlue : p.text_dim);
    }
    w::space(ui, 3);
    // The pace of the frames drawn, from their busy time; the status file's `fps` counts the
    // frames drawn in each second, which an idle window keeps low.
    thread_local Remade<float, std::uint64_t> pace_line;
    line(ui, pace_line("🎬 {:.1f} FPS while drawing ({} frames)", st.frame_rate, st.frame_count), 10 * s,
         st.frame_rate > 30 ? kGood : st.frame_rate > 15 ? p.warning : p.error);
    if (st.is_hanging)
      line(ui, fmt::format("⚠️  HANG: {}", st.hang_reason.value_or("Unknown")), 10 * s, p.error, true);
    thread_local Remade<const char*, const char*, const char*> loop_line;
    line(ui,
         loop_line("{} Motor | {} Sensory | {} Loop", tick(st.motor_functional), tick(st.sensory_functional),
                   st.loop_complete ? "✅" : "⏳"),
         10 * s, p.text_dim);
    thread_local Remade<std::string> outputs_line, inputs_line;
    line(ui, outputs_line("📤 {}", tracker.get_output_status()), 9 * s, p.text_dim);
    line(ui, inputs_line("📥 {}", tracker.get_input_status()), 9 * s, p.text_dim);
  });
}

}  // namespace orvane::ui::dashboards
