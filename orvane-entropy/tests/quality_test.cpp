/*
 * Checks the scoring measures and the narrative, visual and gesture captures against fixed
 * expected results. The small measures come first, in tables of input and result, and the capture
 * tests then show how such scores are weighted into a total. Where typing is timed, the capture
 * reads a clock that the test moves itself, so nothing has to sleep. A capture is built, started
 * if it is timed, fed, assessed, and finalized last, because finalize takes it as an rvalue and
 * ends its use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "orvane/entropy/gesture.hpp"
#include "orvane/entropy/narrative.hpp"
#include "orvane/entropy/quality.hpp"
#include "orvane/entropy/visual.hpp"

namespace orvane::entropy {
namespace {

using namespace std::chrono_literals;

Duration ms(double v) { return Duration::from(std::chrono::nanoseconds(static_cast<std::int64_t>(v * 1e6))); }

TEST(Measures, EdgeCasesOfTheSmallMeasures) {
  struct Shannon {
    std::vector<std::uint64_t> symbols;
    double want;
  };
  // Entropy in bits is divided by log2 of the number of distinct symbols, which keeps it between 0
  // and 1. For 0, 0, 1 the shares 2/3 and 1/3 give 0.918 bits over log2(2) = 1; four different
  // symbols give 2 / 2 = 1.
  for (const auto& c : std::vector<Shannon>{{{}, 0}, {{3, 3, 3}, 0}, {{0, 1}, 1}, {{0, 0, 1}, 0.9182958340544896},
                                            {{0, 1, 2, 3}, 1}})
    EXPECT_DOUBLE_EQ(shannon_entropy(c.symbols), c.want) << c.symbols.size();

  struct Buckets {
    std::vector<double> values;
    std::uint64_t count;
    std::vector<std::uint64_t> want;
  };
  // Values are scaled between minimum and maximum: with 10 buckets, 2 lands at (2 - 1) / 4 * 10 =
  // 2.5, so bucket 2, and the maximum, which would land at 10, is held in bucket 9. NaN goes to
  // bucket 0.
  for (const auto& c : std::vector<Buckets>{{{1, 2, 3, 4, 5}, 10, {0, 2, 5, 7, 9}},
                                            {{4, 4, 4}, 10, {0, 0, 0}},
                                            {{1, 2}, 0, {}},
                                            {{}, 10, {}},
                                            {{1, NAN, 3}, 4, {0, 0, 3}}}) {
    auto got = create_histogram_buckets(c.values, c.count);
    EXPECT_EQ(std::vector<std::uint64_t>(got.begin(), got.end()), c.want);
  }

  struct Timing {
    std::vector<Duration> durations;
    double want;
  };
  // Durations are compared in whole milliseconds, so 100.2 and 100.7 are the same value and score
  // 0.
  for (const auto& c : std::vector<Timing>{{{ms(100), ms(100)}, 0},
                                           {{ms(100), ms(200)}, 1},
                                           {{ms(100)}, 0},
                                           {{ms(100.2), ms(100.7)}, 0}})
    EXPECT_DOUBLE_EQ(timing_entropy(c.durations), c.want);

  // The results lie on the logistic curve: no spread gives 1 / (1 + e^0) = 0.5, and 0.731 is 1 /
  // (1 + e^-1). A single value gives 0 instead.
  EXPECT_DOUBLE_EQ(variance(std::vector<double>{1, 1}), 0.5);
  EXPECT_DOUBLE_EQ(variance(std::vector<double>{0, 8}), 0.7310585786300049);
  EXPECT_DOUBLE_EQ(variance(std::vector<double>{5}), 0);
  // Weights are normalised: (0.8 * 2 + 0.2 * 1) / 3 = 0.6. A total weight of zero gives 0.
  EXPECT_DOUBLE_EQ(weighted_quality(std::vector<std::pair<double, double>>{{0.8, 2}, {0.2, 1}}), 0.6);
  EXPECT_DOUBLE_EQ(weighted_quality(std::vector<std::pair<double, double>>{{0.8, 0}, {0.2, 0}}), 0);
  EXPECT_DOUBLE_EQ(weighted_quality({}), 0);
}

// A clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  // The returned function keeps a pointer to this clock, so the clock must outlive the captures
  // that use it and stay at its address.
  NarrativeEntropyCapture::Clock fn() {
    return [this] { return now; };
  }
};

TEST(Narrative, ScoresTimingsAndCorrections) {
  ManualClock clock;
  {
    NarrativeEntropyCapture c(clock.fn());
    c.start();
    const auto q = c.assess_quality();
    EXPECT_EQ(q.overall_quality, 0);
    EXPECT_EQ(q.keystroke_entropy + q.pause_entropy + q.correction_entropy + q.content_entropy, 0);
  }
  {
    NarrativeEntropyCapture c(clock.fn());
    c.start();
    clock.now += 50ms;
    c.add_char('a');
    clock.now += 50ms;
    c.add_char('b');
    const auto q = c.assess_quality();
    // Both gaps are 50 ms, so the rhythm has no variety, while two different letters give full
    // content entropy, which weighs 0.3 in the total.
    EXPECT_EQ(q.keystroke_entropy, 0);
    EXPECT_EQ(q.pause_entropy, 0);
    EXPECT_EQ(q.correction_entropy, 0);
    EXPECT_DOUBLE_EQ(q.content_entropy, 1);
    EXPECT_DOUBLE_EQ(q.overall_quality, 0.3);
  }
  // Pauses: one gives 0.5, two distinct give 1; finalize keeps them in key order.
  struct Case {
    std::vector<int> intervals_ms;
    double pause_entropy;
    std::vector<std::uint64_t> pauses_ms;
  };
  // A pause is a gap above 500 whole milliseconds: 501 counts, but 500 ms plus 900 us still reads
  // as 500 and does not.
  for (const auto& k : std::vector<Case>{{{100, 700, 120}, 0.5, {700}},
                                         {{100, 600, 900}, 1, {600, 900}},
                                         {{100, 800, 501}, 1, {800, 501}},
                                         {{500, 500}, 0, {}}}) {
    NarrativeEntropyCapture c(clock.fn());
    c.start();
    for (int i : k.intervals_ms) {
      clock.now += std::chrono::milliseconds(i) + 900us;  // sub-millisecond parts never count
      c.add_char('x' + static_cast<char>(i % 3));
    }
    EXPECT_DOUBLE_EQ(c.assess_quality().pause_entropy, k.pause_entropy);
    auto data = std::move(c).finalize();
    std::vector<std::uint64_t> pauses;
    for (auto d : data.pause_durations) pauses.push_back(d.whole_millis());
    EXPECT_EQ(pauses, k.pauses_ms);
    EXPECT_EQ(data.keystroke_timings.size(), k.intervals_ms.size());
  }
}

TEST(Narrative, BackspacesRemoveWholeCharactersAndZeroTheirBytes) {
  ManualClock clock;
  NarrativeEntropyCapture c(clock.fn());
  c.add_backspace();  // empty: nothing
  c.add_char('z');
  c.add_backspace();  // before start: removed, no event
  EXPECT_TRUE(c.text().empty());
  EXPECT_TRUE(c.backspace_events().empty());
  c.start();
  c.add_char('a');
  c.add_char(U'é');
  clock.now += 2s;
  c.add_backspace();
  ASSERT_EQ(c.backspace_events().size(), 1u);
  const auto& e = c.backspace_events()[0];
  EXPECT_EQ(e.deleted_char, U'é');
  EXPECT_EQ(e.position, 1u);
  EXPECT_EQ(e.timestamp, (Duration{2, 0}));
  EXPECT_EQ(c.text(), "a");
  EXPECT_EQ(c.text().data()[1], 0);  // the removed bytes are gone, not just cut off
  // The removed character took bytes 1 and 2. Byte 1 is now the string's terminator and zero in
  // any case, so byte 2 is the one that proves the wipe.
  EXPECT_EQ(c.text().data()[2], 0);
  EXPECT_EQ(c.assess_quality().correction_entropy, 0);  // one event, one bucket
  // A surrogate and a value past U+10FFFF have no UTF-8 form, so both are refused.
  EXPECT_FALSE(c.add_char(0xD800));
  EXPECT_FALSE(c.add_char(0x110000));
}

TEST(Narrative, TextIsCappedAt64KiB) {
  NarrativeEntropyCapture c;
  // Two bytes per character fill the cap exactly, so the next single byte is refused.
  for (std::size_t i = 0; i < NarrativeEntropyCapture::max_text_bytes / 2; ++i) ASSERT_TRUE(c.add_char(U'é'));
  EXPECT_FALSE(c.add_char('a'));
  EXPECT_EQ(c.text().size(), NarrativeEntropyCapture::max_text_bytes);
  c.add_backspace();
  EXPECT_FALSE(c.add_char(U'€'));  // three bytes do not fit in the two freed
  EXPECT_TRUE(c.add_char('a'));
}

TEST(Narrative, TextMeasures) {
  // Half the score is the share of distinct words (1 of 2), a quarter is words per sentence over
  // 25 (2 words in 2 sentences).
  EXPECT_DOUBLE_EQ(narrative_complexity("Hi. Hi."), 0.5 * 0.5 + 0.25 * (2.0 / 2 / 25) + 0.25 * 1);
  EXPECT_EQ(narrative_complexity("   "), 0);
  EXPECT_EQ(narrative_complexity(""), 0);
  EXPECT_DOUBLE_EQ(narrative_complexity("a\u3000b"), 0.5 * 1 + 0.25 * (2.0 / 1 / 25));  // ideographic space splits
  EXPECT_EQ(compute_text_entropy(""), 0);
  EXPECT_DOUBLE_EQ(compute_text_entropy("ab"), 1);
  EXPECT_DOUBLE_EQ(compute_text_entropy("éé€€"), 1);  // characters, not bytes
}

Stroke stroke(std::vector<Vec2> points, Color color, std::vector<Duration> times = {}) {
  Stroke s;
  s.points.assign(points.begin(), points.end());
  s.timestamps.assign(times.begin(), times.end());
  s.pressure.assign(points.size(), 0.5f);
  s.color = color;
  return s;
}

TEST(Visual, ScoresAndCoverage) {
  const Color red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  std::vector<Color> rb{red, blue};
  EXPECT_NEAR(compute_color_entropy(rb), 2.0 / 3.0, 1e-15);
  {
    VisualEntropyCapture c(0, 600);
    c.add_stroke(stroke({{0, 0}, {10, 10}}, red));
    EXPECT_EQ(c.assess_quality().spatial_entropy, 0);
    EXPECT_EQ(std::move(c).finalize().total_coverage, 0);
  }
  {
    VisualEntropyCapture c(20, 10);
    c.add_stroke(stroke({{3, 4}}, red, {ms(10)}));
    const auto q = c.assess_quality();
    EXPECT_EQ(q.movement_entropy, 0);
    EXPECT_EQ(q.timing_entropy, 0);
    // One stroke has no colour variety; its single luminance scores 0.5, and one point on 200
    // pixels gives half density.
    EXPECT_DOUBLE_EQ(q.spatial_entropy, 0.3 * 0.5 + 0.3 * std::min(1.0 / 200 / 0.01, 1.0));
  }
  {
    VisualEntropyCapture c(100, 50);
    // The NaN point adds only its y, and the other two corners span the whole canvas.
    c.add_stroke(stroke({{0, 0}, {NAN, 25}, {100, 50}}, red, {ms(30), ms(10), ms(40)}));
    auto data = std::move(c).finalize();
    EXPECT_EQ(data.total_coverage, 1);
    // Backwards timestamps give a zero interval: intervals 0 and 30 ms, two buckets.
    EXPECT_DOUBLE_EQ(data.quality_metrics.timing_entropy, 1);
  }
  {
    VisualEntropyCapture c(100, 50);
    // A level line has a bounding box of height 0, so it covers nothing however long it is.
    c.add_stroke(stroke({{0, 20}, {80, 20}}, blue));
    EXPECT_EQ(std::move(c).finalize().total_coverage, 0);
  }
}

TEST(Gesture, ScoresAndPathMeasures) {
  {
    GestureEntropyCapture c;
    c.add_sensor_reading({}, {}, {});
    GestureEntropyCapture only_gyro;
    EXPECT_EQ(only_gyro.assess_quality().overall_quality, 0);
    const auto q = c.assess_quality();
    EXPECT_EQ(q.motion_entropy, 0);
    // One all-zero reading already gives 2/3: having the data counts here, not its values.
    EXPECT_DOUBLE_EQ(q.sensor_diversity, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(q.overall_quality, 0.2 * 2.0 / 3.0);
  }
  {
    GestureEntropyCapture c;
    c.add_sensor_reading({3, 4, 0}, {}, ms(0));
    c.add_sensor_reading({0, 0, 5}, {}, ms(10));
    // Both vectors have length 5, so motion is judged by magnitude and not by direction; equal
    // magnitudes give 0.5.
    EXPECT_DOUBLE_EQ(c.assess_quality().motion_entropy, 0.5);
  }
  std::vector<Vec2> still{{1, 1}, {1, 1}, {1, 1}}, turn{{0, 0}, {1, 0}, {1, 1}}, line{{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(analyze_gesture_entropy(still), 0);
  // The two steps point in different directions, which gives full entropy; the straight line
  // repeats one direction and gives 0.
  EXPECT_DOUBLE_EQ(analyze_gesture_entropy(turn), 1);
  EXPECT_EQ(analyze_gesture_entropy(line), 0);
  std::vector<Vec2> square{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  std::vector<Duration> even{ms(0), ms(100), ms(200), ms(300), ms(400)};
  EXPECT_NEAR(gesture_complexity(square, even), 0.69, 1e-12);
  // The sum is 0.24 + 0.3 + 0.15 = 0.69, the same as above: a lone timestamp yields no interval
  // and scores like an even rhythm.
  EXPECT_NEAR(gesture_complexity(square, std::vector<Duration>{ms(0)}), 0.3 * 0.8 + 0.4 * 0.75 + 0.15, 1e-12);
  EXPECT_EQ(gesture_complexity(still, {}), 0);
}

}  // namespace
}  // namespace orvane::entropy
