/*
 * Drives a SystemDashboard with a hand-moved clock and a scripted metrics source, then checks its
 * histories, its drawing, its timing and its tones. A Rig owns the clock and the dashboard and
 * keeps shared handles to the source, so a test sets the next reading, advances the clock and
 * calls refresh. Drawing goes through HeadlessFrames, whose journal of shapes and texts is what
 * the assertions read. Readings come from refresh or from a look between frames, while drawing
 * must leave the call count alone. Within a test the steps build on each other, since histories
 * and the due time carry over.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/testing/journal_helpers.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/ui/tools/system_dashboard.hpp"

namespace orvane::ui::tools {
namespace {

using namespace testing_support;
using std::chrono::seconds;
namespace pm = core::platform_metrics;

// Hands out the given snapshot and counts how often it was asked.
struct CountingSource final : pm::PlatformMetrics {
  // Shared so that a test can still change the reading after the source itself has been moved into
  // the dashboard.
  std::shared_ptr<pm::ResourceSnapshot> next = std::make_shared<pm::ResourceSnapshot>();
  // snapshot() is const, yet it can count because the counter lives behind the pointer and is not
  // part of the object's own state.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  pm::ResourceSnapshot snapshot() const override {
    ++*calls;
    return *next;
  }
  bool available() const override { return true; }
  std::string_view source_id() const override { return "counting"; }
};

struct Rig {
  // Declared before dash, so it is built first and destroyed last: the dashboard holds the
  // function made from this clock.
  ManualClock clock;
  std::shared_ptr<pm::ResourceSnapshot> next;
  std::shared_ptr<int> calls;
  std::unique_ptr<SystemDashboard> dash;
  // Both handles are copied out before the move, since src is empty afterwards and the dashboard
  // gives no way back to its source.
  Rig() {
    auto src = std::make_unique<CountingSource>();
    next = src->next;
    calls = src->calls;
    dash = std::make_unique<SystemDashboard>(std::move(src), clock.fn());
  }
  // One second is exactly one reading step, so each tick brings one reading, provided the clock
  // stood on a step before.
  void tick() {
    clock.advance(seconds(1));
    dash->refresh(nullptr);
  }
};

const desktop::ColorPalette kPalette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);

TEST(SystemDashboardTest, ZeroReadingsRingsAndStreamsStayBounded) {
  Rig rig;
  *rig.next = {0.0f, 0, 0, 8};
  desktop::HeadlessFrames f({500, 700});
  auto compact = [&](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& ui) { rig.dash->render_compact(ui, kPalette, 1.0f, nullptr); });
  };
  // Recognises a sparkline's background by its surface fill together with a rounding of 2; other
  // rectangles in the journal fail one of the two conditions. Two are expected once there is a
  // reading, one for the processor and one for memory.
  auto backgrounds = [&] {
    const auto s = kPalette.surface;
    std::size_t n = 0;
    for (const auto& r : of_kind(f.journal(), "rect"))
      n += r.contains("fill") && r["fill"] == nlohmann::json::array({s.r, s.g, s.b, s.a}) && r["rounding"] == 2;
    return n;
  };
  f.run(compact);
  EXPECT_EQ(backgrounds(), 0u) << "no sparkline before the first reading";
  EXPECT_TRUE(of_kind(f.journal(), "path").empty());
  rig.tick();
  f.run(compact);
  EXPECT_EQ(backgrounds(), 2u);
  EXPECT_TRUE(of_kind(f.journal(), "path").empty()) << "one reading: the background only";
  rig.tick();
  f.run(compact);
  EXPECT_EQ(of_kind(f.journal(), "path").size(), 2u);
  EXPECT_EQ(of_kind(f.journal(), "circle").size(), 2u);

  auto full = [&](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& ui) { rig.dash->render_full(ui, kPalette, 1.0f, nullptr); });
  };
  f.run(full);
  EXPECT_TRUE(has_text(f.journal(), "Used: 0.0 / 0.0 GB"));
  EXPECT_TRUE(has_text(f.journal(), "Cores: 8"));
  EXPECT_EQ(of_kind(f.journal(), "progress").size(), 2u);
  for (const auto& p : of_kind(f.journal(), "progress")) EXPECT_EQ(p["text"], "0.0%");

  // With the two ticks above this makes 121 readings, one more than the streams hold, so the cap
  // of 120 is really exercised along with the 30 of the histories.
  for (int i = 0; i < 119; ++i) rig.tick();
  EXPECT_EQ(rig.dash->cpu_history.size(), 30u);
  EXPECT_EQ(rig.dash->memory_history.size(), 30u);
  EXPECT_EQ(rig.dash->cpu_stream.values.size(), 120u);
  EXPECT_EQ(rig.dash->memory_stream.values.size(), 120u);
  for (double v : rig.dash->memory_stream.values) EXPECT_TRUE(std::isfinite(v)) << "a total of 0 makes no infinite share";
}

TEST(SystemDashboardTest, DrawingShowsTheLastReadingAndTakesNone) {
  Rig rig;
  // 2^30 bytes. The reading below uses 3 of 8 such units, which gives the 37.5% and the 0.375
  // checked further down.
  const std::uint64_t gib = 1073741824;
  *rig.next = {95.0f, 8 * gib, 3 * gib, 4};
  rig.tick();
  // Taken after the tick, so that the comparison below counts just the calls made while drawing.
  // The clock stands still during the ten frames.
  const int after_reading = *rig.calls;
  desktop::HeadlessFrames f({500, 700});
  auto full = [&](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& ui) { rig.dash->render_full(ui, kPalette, 1.3f, nullptr); });
  };
  for (int i = 0; i < 10; ++i) f.run(full);
  EXPECT_EQ(*rig.calls, after_reading) << "ten draws within the second: no snapshot";
  auto bars = of_kind(f.journal(), "progress");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0]["text"], "95.0%");
  EXPECT_EQ(bars[1]["text"], "37.5%");
  EXPECT_TRUE(has_text(f.journal(), "Used: 3.0 / 8.0 GB"));
  EXPECT_NEAR(rig.dash->memory_stream.values.back(), 0.375, 1e-12) << "the share of the snapshot's own total";
  // The limits belong to the calmer colour: exactly 90 is still a warning and exactly 70 is still
  // healthy.
  EXPECT_EQ(load_color(kPalette, 95), kPalette.error);
  EXPECT_EQ(load_color(kPalette, 90), kPalette.warning);
  EXPECT_EQ(load_color(kPalette, 70), kPalette.healthy);
}

TEST(SystemDashboardTest, BetweenFramesAReadingBringsAFrameOnlyWhenWhatItShowsChanges) {
  Rig rig;
  const std::uint64_t gib = 1073741824;
  desktop::HeadlessFrames f({500, 700});
  auto compact = [&](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& ui) { rig.dash->render_compact(ui, kPalette, 1.0f, nullptr); });
  };
  // Characters drawn for the first time are added to the atlas for the frame after, which is
  // asked for at once: a settled panel has drawn them.
  const auto settled = [&] {
    // Stops at the first frame that does not ask for an immediate successor. An empty
    // repaint_after also differs from 0.0 and ends the loop; three frames are the limit if the
    // panel keeps asking.
    for (int i = 0; i < 3; ++i) {
      f.run(compact);
      if (f.repaint_after() != 0.0) return;
    }
  };
  settled();
  EXPECT_FALSE(f.repaint_after()) << "nothing shown changes before the next reading";
  ASSERT_TRUE(f.look_after());
  // The clock has not moved since the rig was built, so the wait may be up to the full second but
  // not longer.
  EXPECT_GT(*f.look_after(), 0.5);
  EXPECT_LE(*f.look_after(), 1.0);
  const struct {
    pm::ResourceSnapshot reading;
    bool repaint;
    const char* why;
  } cases[] = {
      {{50.0f, 8 * gib, 2 * gib, 4}, true, "the first reading"},
      {{50.0f, 8 * gib, 2 * gib, 4}, true, "two readings draw a line where one drew the background"},
      {{50.0f, 8 * gib, 2 * gib, 4}, false, "a third equal one draws the same flat line"},
      {{50.04f, 8 * gib, 2 * gib, 4}, false, "the same figure to the tenth"},
      {{50.06f, 8 * gib, 2 * gib, 4}, true, "50.1 %"},
      {{50.06f, 8 * gib, 2 * gib + gib / 100, 4}, true, "the memory's share moves"},
      {{50.06f, 8 * gib, 2 * gib + gib / 100, 4}, true, "the rings still hold the older figures"},
  };
  // The cases run in order on one dashboard, and each outcome depends on the readings before it.
  // 50.04 still prints as 50.0, while 50.06 prints as 50.1; the memory share goes from 25% to 2.01
  // / 8 = 25.125%, printed as 25.1.
  for (const auto& c : cases) {
    *rig.next = c.reading;
    rig.clock.advance(seconds(1));
    EXPECT_EQ(f.look(), c.repaint) << c.why;
    if (c.repaint) {
      // Draws the change, so that the next case is compared with an up-to-date panel and not with
      // a pending repaint.
      settled();
    } else {
      ASSERT_TRUE(f.look_after()) << c.why << ": it looks again at the next reading";
      EXPECT_FALSE(f.repaint_after());
    }
  }
  EXPECT_TRUE(has_text(f.journal(), "50.1%"));
  // A look before the reading is due takes none and waits for it.
  const int calls = *rig.calls;
  EXPECT_FALSE(f.look());
  EXPECT_EQ(*rig.calls, calls);
}

// A late reading takes none of its lateness into the next, so that the readings keep their
// place beside the window's other timers and share their frames.
TEST(SystemDashboardTest, ReadingsKeepToTheirStepsWhenOneComesLate) {
  using std::chrono::milliseconds;
  Rig rig;
  // The waits add up to 1.3, 1.8, 2.0 and 4.5 s, and the reading counts are running totals. At 4.5
  // s the reading due at 3 s is 1.5 s late, more than a step, so the next one falls at 5.5 s
  // instead of on a whole second.
  const struct {
    milliseconds after;
    int readings;
    double next;
    const char* why;
  } cases[] = {
      {milliseconds(1300), 1, 0.7, "0.3 s late: the next on the step at 2 s"},
      {milliseconds(500), 1, 0.2, "early: no reading"},
      {milliseconds(200), 2, 1.0, "on its step"},
      {milliseconds(2500), 3, 1.0, "a whole step late: the steps start again from it"},
  };
  const int before = *rig.calls;
  for (const auto& c : cases) {
    rig.clock.advance(c.after);
    rig.dash->refresh(nullptr);
    EXPECT_EQ(*rig.calls - before, c.readings) << c.why;
    EXPECT_NEAR(rig.dash->seconds_to_next_update(nullptr), c.next, 1e-9) << c.why;
  }
}

TEST(SystemDashboardTest, TonesFollowTheLoadAndTheVolumeStaysInRange) {
  Rig rig;
  auto cpu_tone = [&] { return rig.dash->sonification_tones().at(0); };
  EXPECT_EQ(cpu_tone().frequency, 200.0) << "no reading yet";
  const std::uint64_t gib = 1073741824;
  // The pitch is linear in the load: 200 Hz at 0% and 18 Hz more per percent, so 50% gives 200 +
  // 900 = 1100. The load of 0 comes last and is the state the tone checks below rely on.
  const std::pair<float, double> loads[] = {{50, 1100.0}, {100, 2000.0}, {0, 200.0}};
  for (auto [cpu, hz] : loads) {
    *rig.next = {cpu, 4 * gib, 1 * gib, 2};
    rig.tick();
    EXPECT_DOUBLE_EQ(cpu_tone().frequency, hz) << cpu;
  }
  const auto tones = rig.dash->sonification_tones();
  ASSERT_EQ(tones.size(), 2u) << "both tones go to the mix";
  EXPECT_EQ(tones[0].waveform, render::ToneWaveform::Sine);
  EXPECT_FLOAT_EQ(tones[0].amplitude, 0.15f);
  EXPECT_EQ(tones[1].frequency, 400.0);
  EXPECT_EQ(tones[1].waveform, render::ToneWaveform::Triangle);
  EXPECT_FLOAT_EQ(tones[1].amplitude, 0.25f * 0.5f * 0.5f);
  // Values outside 0 to 1 are pulled to the nearer end, not refused.
  rig.dash->set_audio_volume(1.5f);
  EXPECT_EQ(rig.dash->audio_volume, 1.0f);
  rig.dash->set_audio_volume(-0.2f);
  EXPECT_EQ(rig.dash->audio_volume, 0.0f);
  // The used amount comes first here, whereas a snapshot lists the total before the used bytes.
  EXPECT_EQ(format_memory_gb(3221225472, 8589934592), "Used: 3.0 / 8.0 GB");
}

}  // namespace
}  // namespace orvane::ui::tools
