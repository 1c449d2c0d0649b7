/*
 * Checks the sensory score and two status boxes by drawing them in headless frames and reading the
 * labels and progress bars back from the journal. The drawing lambdas hold their state by
 * reference, so a test changes a counter, a lock or the clock and runs the same body again to see
 * the effect. Steps within a test build on each other: each expectation relies on the state left
 * by those before it, so they cannot be reordered freely.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/ui/dashboards/status_boxes.hpp"

namespace orvane::ui::dashboards {
namespace {

using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
using namespace std::chrono_literals;

// Puts a colour in the journal's form, an array of red, green, blue and alpha, so it compares
// directly with an entry's "fill" or "color".
json colour(desktop::Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

TEST(StatusBoxesTest, SensoryScoreAddsItsParts) {
  // A good frame rate alone is worth 10 and everything together 100. The last row feeds a rate of
  // 250, far beyond a full percentage, and still expects just 60.
  struct Case {
    float rate;
    bool motor, sensory, loop, responsive;
    float score;
  } cases[] = {{0, false, false, false, false, 0},  {0, false, false, false, true, 10},
               {50, true, false, false, false, 30}, {100, true, true, true, true, 100},
               {250, true, true, false, false, 60}};
  for (const auto& c : cases) {
    interaction::awareness::SelfAssessment a;
    a.confirmation_rate = c.rate;
    a.motor_active = c.motor;
    a.sensory_active = c.sensory;
    a.loop_closed = c.loop;
    a.frame_rate_ok = c.responsive;
    EXPECT_FLOAT_EQ(sensory_score(a), c.score) << c.rate;
  }
}

TEST(StatusBoxesTest, SensoryBoxReportsTheLoopAndSurvivesPoisonedLocks) {
  auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  core::Guarded<interaction::awareness::RenderingAwareness> awareness;
  // The box gets these figures through a callback that returns the current value, so a change here
  // shows up in the next frame. An empty optional stands for a registry that cannot be read.
  std::optional<interaction::sensor::SensorStats> stats = interaction::sensor::SensorStats{};
  stats->total = 3;
  stats->active = 2;
  HeadlessFrames f({400, 600});
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) { render_sensory_status(ui, palette, 1.0f, awareness, [&] { return stats; }); });
  };
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"🧠 Sensory Loop", "❌ Render: 0", "❌ Sense: 0",
                                                                 "⏳ Loop: 0.0%", "❓ Unknown", "🔍 Sensors: 2/3"}));
  auto bar = entries(f.journal(), "progress").at(0);
  EXPECT_EQ(bar["text"], "0% Healthy");
  EXPECT_EQ(bar["fill"], colour(palette.error));
  EXPECT_EQ(find_label(f.journal(), "⏳ Loop: 0.0%")["color"], colour(palette.warning));

  // New figures show in the next frame, however often the old ones were drawn.
  f.run(body);
  // Each write guard is a temporary that ends with its statement, so no lock is held when the next
  // frame reads the awareness. Nothing confirms the two commands, so the loop stays at 0.0% and
  // sending alone lifts the bar from 0% to 20%.
  awareness.write()->motor_command(interaction::awareness::motor::FitToView{});
  awareness.write()->motor_command(interaction::awareness::motor::UpdateDisplay{});
  stats->active = 3;
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"🧠 Sensory Loop", "✅ Render: 2", "❌ Sense: 0",
                                                                 "⏳ Loop: 0.0%", "❓ Unknown", "🔍 Sensors: 3/3"}));
  EXPECT_EQ(entries(f.journal(), "progress").at(0)["text"], "20% Healthy");

  // The exception unwinds while the write guard is alive, which is what poisons the lock. The
  // catch is empty because only that side effect is wanted.
  try {
    auto g = awareness.write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  stats.reset();  // the registry's lock poisoned too
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"🧠 Sensory Loop", "⚠️ Awareness unavailable"}));
}

TEST(StatusBoxesTest, ProprioceptionBoxShowsFramesModalitiesAndHangs) {
  auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  // The tracker's clock reads this variable by reference, so adding to it is how time passes for
  // the tracker.
  interaction::Instant now = interaction::Instant{} + 1000h;
  auto tracker = selfaware::initialize_standard_proprioception([&] { return now; });
  HeadlessFrames f({400, 600});
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) { render_proprioception_status(ui, palette, 1.3f, tracker); });
  };
  // The clock also moves after the tenth frame, so the box is drawn 100 ms after the last recorded
  // one, a normal gap that must not count as a hang.
  for (int i = 0; i < 10; ++i) {
    tracker.record_frame();
    now += 100ms;
  }
  f.run(body);
  auto texts = label_texts(f.journal());
  EXPECT_EQ(texts.front(), "🧠 VIZU DOZI Proprioception");
  EXPECT_FLOAT_EQ(find_label(f.journal(), texts.front())["size"].get<float>(), 14 * 1.3f);
  // Ten frames 100 ms apart: the pace while drawing, which the status file's `fps` is not.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "🎬 10.0 FPS while drawing (10 frames)"), texts.end());
  EXPECT_EQ(texts.at(texts.size() - 2), "📤 Outputs: 0/3 confirmed, 3 stale");
  EXPECT_EQ(texts.back(), "📥 Inputs: 0/3 active, 3 stale");
  for (const auto& t : texts) EXPECT_EQ(t.find("HANG"), std::string::npos) << t;
  auto bars = entries(f.journal(), "progress");
  // Asserted, not merely expected, because the lines below index both bars.
  ASSERT_EQ(bars.size(), 2u);
  // No modality has reported yet: no data, not a red alarm.
  EXPECT_EQ(bars[0]["text"], "Health: no data");
  EXPECT_EQ(bars[0]["fill"], colour(palette.text_dim));
  EXPECT_EQ(bars[1]["text"], "Confidence: no data");

  // A key proves the keyboard and the screen; the haptic and sound channels this machine never
  // heard from are not counted against it.
  tracker.input_received(selfaware::input::Kind::Keyboard);
  f.run(body);
  bars = entries(f.journal(), "progress");
  EXPECT_EQ(bars[0]["text"], "Health: 100% (2/6 heard)");
  EXPECT_EQ(bars[0]["fill"], colour(desktop::Color32{0, 200, 83, 255}));
  EXPECT_EQ(bars[1]["text"], "Confidence: 100%");
  // The same state read without the box: six modalities, the three outputs and three inputs listed
  // above, with two heard from.
  EXPECT_EQ(modality_health(tracker), (ModalityHealth{6, 2, 2, 2}));

  now += 10s;  // no frame for ten seconds
  f.run(body);
  // The flag is needed because the loop checks the colour only on a match; without it, a frame
  // that shows no hang line would pass. Matching by prefix leaves the rest of the message free.
  bool hang = false;
  for (const auto& e : entries(f.journal(), "label"))
    if (e["text"].get<std::string>().rfind("⚠️  HANG: ", 0) == 0) {
      hang = true;
      EXPECT_EQ(e["color"], colour(palette.error));
    }
  EXPECT_TRUE(hang);
}

}  // namespace
}  // namespace orvane::ui::dashboards
