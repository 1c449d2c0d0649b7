/*
 * Checks the flower's state, its painting and its text frames, then the overlay that steps through
 * the awakening stages. The flower's state depends only on its elapsed seconds, and the overlay
 * receives each time point as an argument, so whole sequences run without waiting. Painted results
 * are read from the journal of a headless window.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/awakening_overlay.hpp"

namespace orvane::paint {
namespace {

using K = FlowerState::Kind;
using namespace std::chrono_literals;

TEST(FlowerTest, StatesPaintingAndFrames) {
  struct Case {
    float elapsed;
    FlowerState state;
  };
  // Opening runs from 0.3 s to 2.7 s and its percentage is the share of those 2.4 s: at 1.5 s, 1.2
  // / 2.4 is 50, and at 2.484 s, 2.184 / 2.4 is 91. Earlier times, negative ones too, are closed.
  const Case cases[] = {{0.29f, {K::Closed, 0}}, {0.3f, {K::Opening, 0}},  {1.5f, {K::Opening, 50}},
                        {2.7f, {K::Open, 0}},    {-1.0f, {K::Closed, 0}}, {2.484f, {K::Opening, 91}}};
  for (const auto& c : cases) EXPECT_EQ((VisualFlowerRenderer{{}, c.elapsed}.current_state()), c.state) << c.elapsed;

  // Paints one flower and counts circles by exact fill colour: first the glow, then the stamens.
  auto glow_circles = [](float elapsed) {
    desktop::HeadlessFrames h({400, 400});
    VisualFlowerRenderer f{{}, elapsed};
    h.run([&](desktop::Ui& ui) {
      auto p = ui.foreground_painter();
      f.render(p, {200, 200}, 100);
    });
    int n = 0, stamens = 0;
    for (const auto& e : h.journal().entries()) {
      auto j = nlohmann::json::parse(e);
      if (j["kind"] == "circle" && j["fill"] == nlohmann::json::parse("[255,200,220,10]")) ++n;
      if (j["kind"] == "circle" && j["fill"] == nlohmann::json::parse("[200,150,50,255]")) ++stamens;
    }
    return std::pair{n, stamens};
  };
  EXPECT_EQ(glow_circles(2.7f), (std::pair{1, 12}));   // open: glow (straight alpha) and stamens
  EXPECT_EQ(glow_circles(2.484f), (std::pair{1, 12})); // 91 %
  EXPECT_EQ(glow_circles(2.46f), (std::pair{0, 12}));  // 90 %: no glow yet
  EXPECT_EQ(glow_circles(1.5f), (std::pair{0, 0}));    // 50 %: stamens still hidden

  FlowerAnimation a;
  std::vector<FlowerFrame> frames;
  while (auto f = a.next_frame()) frames.push_back(*f);
  // Frame i stands at i / 30 s, so opening begins at frame 9 (0.3 s) and ends at frame 81 (2.7 s).
  // Frame 10 is 1.39 % open, cut to 1.
  ASSERT_EQ(frames.size(), 90u);
  EXPECT_EQ(frames[8].state, (FlowerState{K::Closed, 0}));
  EXPECT_EQ(frames[0].art, "\n    ___\n   /   \\\n  |  •  |\n   \\___/\n        ");
  EXPECT_EQ(frames[9].state, (FlowerState{K::Opening, 0}));
  EXPECT_EQ(frames[10].state, (FlowerState{K::Opening, 1}));
  EXPECT_EQ(frames[81].state, (FlowerState{K::Open, 0}));
  // The argument is the frame rate of the part after the 90 opening frames, which lasts 7 s: 90 +
  // 7 × 1 = 97 and 90 + 7 × 30 = 300. At one frame per second a frame lasts 1 s.
  auto seq = generate_awakening_sequence(1);
  EXPECT_EQ(seq.size(), 97u);
  EXPECT_EQ(seq.back().state.kind, K::Reaching);
  EXPECT_EQ(seq.back().duration.count(), 1.0f);
  EXPECT_EQ(generate_awakening_sequence(30).size(), 300u);
}

TEST(OverlayTest, StagesOnTheInjectedClock) {
  Clock::time_point t0{};
  AwakeningOverlay o(t0);
  EXPECT_FALSE(o.update(0.1f, t0 + 5s));
  EXPECT_EQ(o.stage, OverlayStage::Awakening);  // never started: nothing changes
  EXPECT_EQ(o.flower.elapsed, 0.0f);
  o.start(t0);
  struct Case {
    std::chrono::milliseconds at;
    OverlayStage stage;
    bool active;
  };
  // Stages begin 3, 6, 10 and 12 s after the start. They follow the time points and not the summed
  // deltas, which reach only 2.5 s over these five updates.
  const Case cases[] = {{2990ms, OverlayStage::Awakening, true},   {3000ms, OverlayStage::SelfKnowledge, true},
                        {6000ms, OverlayStage::Discovery, true},   {10000ms, OverlayStage::TutorialInvitation, true},
                        {12000ms, OverlayStage::Complete, false}};
  for (const auto& c : cases) {
    o.update(0.5f, t0 + c.at);
    EXPECT_EQ(o.stage, c.stage) << c.at.count();
    EXPECT_EQ(o.active, c.active);
  }
  // Completing alone does not hand over to the tutorial; this expects SHOWCASE_MODE not to be
  // "true" in the environment.
  EXPECT_FALSE(o.take_transition_to_tutorial());
  // Starting again after completion resets both the stage and the flower.
  o.start(t0 + 20s);
  EXPECT_EQ(o.stage, OverlayStage::Awakening);
  EXPECT_EQ(o.flower.current_state().kind, K::Closed);

  desktop::HeadlessFrames h({1400, 900});
  o.update(0.016f, t0 + 20s);
  h.run([&](desktop::Ui& ui) { o.render(ui); });
  bool title = false;
  for (const auto& e : h.journal().entries()) {
    auto j = nlohmann::json::parse(e);
    if (j["kind"] == "text" && j["text"] == "🌸 Awakening...") {
      title = true;
      EXPECT_EQ(j["pos"], nlohmann::json::parse("[700,675]"));  // 225 below the centre
      EXPECT_EQ(j["size"], 32.0);
    }
  }
  EXPECT_TRUE(title);
}

// A new window's atlas holds only Latin-1: each stage's emoji (🌸, ✨, 🔍, 🌿) must already be in
// it in the stage's first frame, not drawn as U+FFFD while the atlas is built again.
TEST(OverlayTest, EveryStageFirstFrameHasItsGlyphs) {
  using namespace std::chrono_literals;
  Clock::time_point t0{};
  AwakeningOverlay o(t0);
  o.start(t0);
  desktop::HeadlessFrames h({800, 600});
  // The moments at which the four visible stages begin. One window serves them all, so a later
  // stage's glyph must not depend on a fresh atlas.
  for (auto at : {0ms, 3000ms, 6000ms, 10000ms}) {
    o.update(0.016f, t0 + at);
    h.run([&](desktop::Ui& ui) { o.render(ui); });
    EXPECT_FALSE(h.lacked_glyphs()) << stage_title(o.stage);
  }
}

}  // namespace
}  // namespace orvane::paint
