/*
 * Runs a timed, full-screen introduction with a flower and two lines of text. start sets the clock
 * and the flower back, update picks the stage from the time since start, and render draws whatever
 * stage update left behind. The stage follows the clock while the flower follows the summed frame
 * steps, so both must be fed every frame. Reaching the last stage clears active, after which
 * update and render do nothing until it is set again.
 */
#include "orvane/paint/awakening_overlay.hpp"

#include <algorithm>

#include <imgui.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/text.hpp"

namespace orvane::paint {

std::string_view stage_title(OverlayStage s) {
  // Indexed by the enumerator's value, here and in the two functions below, so the entries must
  // stay in the enum's order.
  static constexpr std::string_view t[] = {"🌸 Awakening...", "✨ I am Orvane", "🔍 Discovering the garden...",
                                           "🌿 Ready to explore...", "✅ Complete!"};
  return t[static_cast<int>(s)];
}
std::string_view stage_subtitle(OverlayStage s) {
  static constexpr std::string_view t[] = {"Stage 1: Awakening", "Stage 2: Self-Knowledge", "Stage 3: Discovery",
                                           "Stage 4: Tutorial Invitation", "Complete"};
  return t[static_cast<int>(s)];
}
std::string_view stage_name(OverlayStage s) {
  static constexpr std::string_view t[] = {"Awakening", "SelfKnowledge", "Discovery", "TutorialInvitation", "Complete"};
  return t[static_cast<int>(s)];
}

void AwakeningOverlay::start(Clock::time_point now) {
  active = true;
  start_time_ = now;
  flower.animation.current_frame = 0;
  flower.elapsed = 0.0f;
  stage = OverlayStage::Awakening;
  transition_to_tutorial = false;  // a restarted run must not hand over again
  // Every stage's characters are in the atlas before the first frame: a stage's first frames
  // must not show its emoji as a replacement glyph while the atlas is built again.
  for (int s = 0; s <= static_cast<int>(OverlayStage::Complete); ++s) {
    desktop::prepare_text(stage_title(static_cast<OverlayStage>(s)));
    desktop::prepare_text(stage_subtitle(static_cast<OverlayStage>(s)));
  }
  core::log::info("orvane_ui::awakening_overlay", "🌸 Starting visual awakening experience");
}

std::optional<desktop::UiError> AwakeningOverlay::update(float dt, Clock::time_point now) {
  if (!active) return std::nullopt;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_time_).count();
  float t = static_cast<float>(static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9);
  // Bounds are in seconds and belong to the later stage: 2.9 is still Awakening, 3.0 is
  // SelfKnowledge, and from 12 on the run is complete.
  OverlayStage s = t < 3    ? OverlayStage::Awakening
                   : t < 6  ? OverlayStage::SelfKnowledge
                   : t < 10 ? OverlayStage::Discovery
                   : t < 12 ? OverlayStage::TutorialInvitation
                            : OverlayStage::Complete;
  if (s == OverlayStage::Complete) {
    // Just the exact text "true" asks for the tutorial; an unset variable or "1" does not.
    transition_to_tutorial = core::env::var("SHOWCASE_MODE") == std::optional<std::string>("true");
    active = false;
  }
  stage = s;
  flower.elapsed += dt;
  return std::nullopt;
}

void AwakeningOverlay::render(desktop::Ui& ui) const {
  if (!active) return;
  desktop::Vec2 size = ui.screen_size();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(size.x, size.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(20, 20, 25, 255));
  // ImGui wants End after every Begin, even one that returns false, so End and the pops stay
  // outside this block; the pops must match the three style variables and one colour pushed above.
  if (ImGui::Begin("##awakening-overlay", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    desktop::Rect r{{0, 0}, size};
    desktop::Painter p = ui.painter(r);
    desktop::Vec2 c = r.center();
    flower.render(p, c, 0.4f * std::min(r.width(), r.height()));
    p.text({c.x, c.y + 0.25f * r.height()}, desktop::Anchor::Center, stage_title(stage), 32, {150, 255, 180, 255});
    p.text({c.x, c.y + 0.25f * r.height() + 40}, desktop::Anchor::Center, stage_subtitle(stage), 20,
           {100, 200, 150, 255});
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace orvane::paint
