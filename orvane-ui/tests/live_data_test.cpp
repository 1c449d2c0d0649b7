/*
 * Draws the live-value widgets into headless frames and reads back the recorded labels, their text
 * and their colours. Nothing here waits for time to pass: ages and clock points are handed in, so
 * a minute-old value is tested at once. A metric is drawn with two times, a count of seconds
 * compared with that of its last update and a monotonic point compared with its creation. The
 * badge test moves both by the same amount before a frame; moving one alone would give an age and
 * a pulse that do not belong together.
 */
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/ui/dashboards/live_data.hpp"

namespace orvane::ui::dashboards {
namespace {

using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
using namespace std::chrono_literals;

TEST(LiveDataTest, AgesValuesAndBadgeStatesReadAsShown) {
  // A negative age counts as new. 59.96 is still below a minute, so it keeps the seconds form
  // although one decimal rounds it to 60.0; 90 / 60 gives 1.5m.
  struct Age {
    double age;
    const char* text;
  } ages[] = {{0.4, "Just now"}, {-5, "Just now"}, {12.5, "12.5s ago"}, {59.96, "60.0s ago"},
              {60, "1.0m ago"},  {90, "1.5m ago"}, {3600, "1.0h ago"}};
  for (const auto& a : ages) EXPECT_EQ(format_age_for_display(a.age), a.text) << a.age;
  EXPECT_EQ(format_metric_value(45.0, std::nullopt), "45");
  EXPECT_EQ(format_metric_value(12.25, std::nullopt), "12.25");
  EXPECT_EQ(format_metric_value(3.0, " ms"), "3 ms");

  // Missing data outranks staleness: the first row is stale as well and still reads WAITING. Among
  // live rows the age decides, 0.5 s with the dot and 5 s without.
  struct State {
    double age;
    bool stale, has_data;
    std::string_view label;
    std::string detail;
  } states[] = {{0.5, true, false, "WAITING", "Waiting for data"},
                {0.5, true, true, "STALE", "Data is Just now (stale)"},
                {0.5, false, true, "● LIVE", "Just now"},
                {5, false, true, "LIVE", "5.0s ago"}};
  for (const auto& s : states) {
    auto st = badge_display_state(s.age, s.stale, s.has_data);
    EXPECT_EQ(st.label, s.label);
    EXPECT_EQ(st.detail, s.detail);
  }
}

TEST(LiveDataTest, BadgePulsesFromItsCreationThenTurnsLiveAndStale) {
  auto made = MonoClock::now();
  LiveMetric metric("CPU", "system", 1.0, made);
  HeadlessFrames f({600, 200});
  LiveNow now{1000.0, made};
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      metric.render(ui, now);
      metric.render_large(ui, now);
    });
  };
  // Finds the badge by its look, the first strong label of size 11, and gives a null json when
  // there is none, so a comparison then fails instead of throwing.
  auto badge = [&] {
    for (auto& e : entries(f.journal(), "label"))
      if (e["size"] == 11 && e.value("strong", false)) return e;
    return json();
  };
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"CPU", "0", "WAITING", "CPU", "0", "WAITING"}));
  EXPECT_EQ(badge()["color"], json::array({128, 128, 128, 255}));

  metric.update("45.50", "%", 1000.0);
  std::set<int> greens;
  for (int i = 0; i < 8; ++i) {  // within the first second, frames apart
    // The data is 0 to 0.7 s old across the eight frames, so the badge stays in its dotted form
    // throughout.
    now = {1000.0 + i * 0.1, made + std::chrono::milliseconds(100 * i)};
    f.run(body);
    auto c = badge()["color"];
    EXPECT_EQ(badge()["text"], "● LIVE");
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[2], 50);
    EXPECT_GE(c[1].get<int>(), 147);
    greens.insert(c[1].get<int>());
  }
  EXPECT_GT(greens.size(), 3u);  // it moves although every frame draws it
  // The two forms treat the text differently: one shows it as given, the other as a parsed number,
  // which drops the trailing zero.
  EXPECT_NE(find_label(f.journal(), "45.50%"), nullptr);
  EXPECT_NE(find_label(f.journal(), "45.5%"), nullptr);

  // At 1.5 s the dot and the pulse are gone but the value is not yet stale; at 2.5 s it is.
  now = {1001.5, made + 1500ms};
  f.run(body);
  EXPECT_EQ(badge()["text"], "LIVE");
  EXPECT_EQ(badge()["color"], json::array({0, 200, 100, 255}));
  now = {1002.5, made + 2500ms};
  f.run(body);
  EXPECT_EQ(badge()["text"], "STALE");
  EXPECT_EQ(badge()["color"], json::array({200, 140, 0, 255}));

  metric.update("abc", "%", 1002.5);
  f.run(body);
  EXPECT_NE(find_label(f.journal(), "0%"), nullptr);  // unreadable in the large form
}

TEST(LiveDataTest, ConnectionLineShowsTheLastConnectionForAMinute) {
  auto t = MonoClock::now();
  ConnectionStatus s{"127.0.0.1:8080", std::nullopt, false};
  HeadlessFrames f({600, 200});
  MonoClock::time_point now = t;
  auto body = [&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { s.render(ui, now); }); };
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"○", "Disconnected", "• 127.0.0.1:8080"}));
  s.mark_connected(t);
  // 59.9 s is shown in whole seconds as 60s yet is still inside the minute. At exactly 60 s the
  // line is gone and the three other labels remain.
  now = t + 59900ms;
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()).back(), "  Last connected: 60s ago");
  EXPECT_EQ(find_label(f.journal(), "Connected")["color"], json::array({0, 200, 100, 255}));
  now = t + 60s;
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()).size(), 3u);

  f.run([&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { render_timestamp(ui, t, t + 90s); }); });
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"1.5m ago"}));
}

}  // namespace
}  // namespace orvane::ui::dashboards
