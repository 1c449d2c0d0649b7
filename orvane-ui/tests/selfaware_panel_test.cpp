// The self-awareness panel in headless frames: fetches as tasks on a clock the test moves,
// failures warned once per streak, and what the journal shows.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/panels/self_awareness_panel.hpp"

namespace orvane::ui::selfaware {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Two clocks that advance() moves by the same amount, so the panel's refresh timing (mono) and a
// record's age (utc) never drift apart. Time stands still until a test calls it, which makes exact
// texts such as "Next refresh in 1s" repeatable.
struct Clocks {
  interaction::Instant mono = interaction::Instant{} + 100h;
  core::UtcDateTime utc{std::chrono::sys_seconds{std::chrono::seconds{1'800'000'000}}, 0};
  void advance(std::chrono::seconds d) {
    mono += d;
    utc.seconds += d;
  }
};

// Builds one record that exercises the panel's filters as well as its figures. The status follows
// from the health argument, with 80 already counting as Healthy.
prop::ProprioceptionData record(float health, float confidence, const core::UtcDateTime& at) {
  prop::ProprioceptionData d;
  d.timestamp = at;
  d.family_id = "kez0";
  d.health = {health, health >= 80 ? prop::HealthStatus::Healthy : prop::HealthStatus::Degraded};
  d.confidence = confidence;
  d.sensory.active_sockets = 4;
  d.sensory.last_scan = at;
  d.self_awareness.knows_about = 3;
  d.self_awareness.has_security = true;
  d.motor.can_deploy = true;
  core::ChannelSnapshot a;
  a.id = "eyes";
  a.direction = core::ChannelDirection::Afferent;
  a.signals_in = 10;
  a.signals_out = 5;
  a.throughput = 0.5f;
  a.active = true;
  a.node_count = 2;
  // A copy of the first channel that sits in the afferent list but points the other way. Tests
  // expect "Afferent (sensory): 1 channels" from this list of two, so the panel has to filter by
  // direction and not trust the list.
  core::ChannelSnapshot misfiled = a;
  misfiled.id = "misfiled";
  misfiled.direction = core::ChannelDirection::Efferent;
  core::ChannelSnapshot idle;
  idle.id = "hands";
  idle.direction = core::ChannelDirection::Efferent;
  d.afferent_channels = {a, misfiled};
  d.efferent_channels = {idle};
  return d;
}

// The labels of the last frame: text -> colour (or "none"), in order.
std::vector<std::pair<std::string, std::string>> labels(const desktop::Journal& j) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : j.entries()) {
    const auto e = json::parse(line);
    // Text comes from labels and from progress bars; other journal entries are skipped. A bar
    // without "text" falls back to its "overlay", and to an empty string if it has neither.
    if (e.value("kind", "") != "label" && e.value("kind", "") != "progress") continue;
    const std::string text = e.contains("text") ? e["text"].get<std::string>() : e.value("overlay", "");
    std::string colour = "none";
    // dump() writes compact JSON without spaces, so expected colours must be spelled exactly like
    // "[34,197,94,255]".
    if (e.contains("color")) colour = e["color"].dump();
    else if (e.contains("fill")) colour = e["fill"].dump();
    out.emplace_back(text, colour);
  }
  return out;
}

// Gives the colour of the first entry with exactly this text. An empty result means the text was
// not drawn, while "none" means it was drawn without a colour, so EXPECT_TRUE on the result checks
// presence alone.
std::optional<std::string> colour_of(const desktop::Journal& j, const std::string& text) {
  for (const auto& [t, c] : labels(j))
    if (t == text) return c;
  return std::nullopt;
}

class PanelTest : public ::testing::Test {
 protected:
  // Replaces the panel with one that reads the fixture's clocks at each call, so a later advance()
  // reaches it without rebuilding. An empty fetch gives a panel that only shows what the test puts
  // in.
  void make(ProprioceptionFetch fetch) {
    ProprioceptionPanel::Options o;
    o.clock = [this] { return clocks.mono; };
    o.utc = [this] { return clocks.utc; };
    o.fetch = std::move(fetch);
    panel.emplace(std::move(o));
  }
  void frame() {
    // update() runs before render(), so a fetch result picked up in this frame is also drawn in
    // it.
    h.run([&](desktop::Ui& ui) {
      panel->update();
      panel->render(ui);
    });
  }
  // Frames until the fetch under way has finished (the work runs on the runner's thread).
  void settle() {
    // The first frame lets a due fetch start; if none is due the loop ends at once and the call
    // costs two frames. The loop is capped at 4000 rounds, so a stuck fetch fails the test's
    // expectations instead of hanging it. The last frame puts the finished state in the journal.
    frame();
    for (int i = 0; i < 4000 && panel->fetching(); ++i) {
      frame();
      if (panel->fetching()) std::this_thread::sleep_for(1ms);
    }
    frame();
  }
  // Declared before the panel and therefore destroyed after it: the panel's clock callbacks point
  // into this member.
  Clocks clocks;
  desktop::HeadlessFrames h{{600, 1400}};
  std::optional<ProprioceptionPanel> panel;
};

TEST_F(PanelTest, WithoutDataShowsTheWaitingLinesAndMotorStatus) {
  make({});
  panel->set_session_domain("lab");
  frame();
  const auto ls = labels(h.journal());
  std::vector<std::string> texts;
  for (const auto& [t, c] : ls) texts.push_back(t);
  EXPECT_THAT(texts, ::testing::ElementsAre("🧠 Nerith API Proprioception", "Sensory Afferent · Motor Efferent",
                                            "No proprioception data available",
                                            "Waiting for Nerith API...", "Motor Status", "Mode:", "default", "Domain:",
                                            "lab", "No motor commands received"));
}

TEST_F(PanelTest, TheWindowsOwnChannelsAloneAreNoHealthFigure) {
  // The main window merges its channels into a record before the service has answered, or
  // when there is none: that record's zero health is no data, not a critical alarm.
  make({});
  // Here a record exists, unlike in the test above, yet the waiting lines must still appear beside
  // the channel count.
  panel->mutable_data() = prop::ProprioceptionData::empty("local");
  panel->mutable_data()->afferent_channels = record(0, 0, clocks.utc).afferent_channels;
  frame();
  const auto& j = h.journal();
  EXPECT_TRUE(colour_of(j, "No proprioception data available"));
  EXPECT_TRUE(colour_of(j, "Waiting for Nerith API..."));
  EXPECT_TRUE(colour_of(j, "Afferent (sensory): 1 channels"));
  for (const auto& [text, colour] : labels(j)) {
    EXPECT_EQ(text.find("Health:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Critical"), std::string::npos) << text;
    EXPECT_NE(text, "System requires attention");
  }
}

TEST_F(PanelTest, FetchesAtOnceThenEvery5sAndDrawsTheRecord) {
  // Atomic because the fetch increments it on the runner's thread while the test reads it. The
  // clocks need no such guard, as they are advanced only after settle() has seen the fetch end.
  std::atomic<int> calls{0};
  make([&](const desktop::TaskContext&) {
    ++calls;
    return record(85.0f, 80.0f, clocks.utc);
  });
  settle();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(panel->data());
  const auto& j = h.journal();
  EXPECT_EQ(colour_of(j, "Health: 85.0%"), "[34,197,94,255]");
  EXPECT_EQ(colour_of(j, "80.0%"), "[34,197,94,255]");  // exactly 80: green
  EXPECT_EQ(colour_of(j, "Afferent (sensory): 1 channels"), "[96,165,250,255]");
  EXPECT_EQ(colour_of(j, "Efferent (motor): 1 channels"), "[52,211,153,255]");
  EXPECT_TRUE(colour_of(j, "10→5"));
  EXPECT_TRUE(colour_of(j, "2n"));
  EXPECT_FALSE(colour_of(j, "misfiled"));
  EXPECT_EQ(colour_of(j, "○"), "[107,114,128,255]");  // the idle channel: no counts, no bar
  EXPECT_EQ(colour_of(j, "System is healthy and confident"), "[34,197,94,255]");
  EXPECT_EQ(colour_of(j, "Next refresh in 5s"), "[156,163,175,255]");
  EXPECT_TRUE(colour_of(j, "✅ Security"));
  EXPECT_FALSE(colour_of(j, "✅ Compute"));

  // Four of the five seconds have passed: no new call, and one second left on the countdown. The
  // next advance lands exactly on five, which must already trigger the fetch.
  clocks.advance(4s);
  settle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(colour_of(h.journal(), "Next refresh in 1s"));
  clocks.advance(1s);
  settle();
  EXPECT_EQ(calls, 2);
}

TEST_F(PanelTest, StaleRecordAndAgeTexts) {
  make([&](const desktop::TaskContext&) { return record(60.0f, 49.9f, clocks.utc); });
  settle();
  EXPECT_EQ(colour_of(h.journal(), "49.9%"), "[239,68,68,255]");
  EXPECT_EQ(colour_of(h.journal(), "System requires attention"), "[234,179,8,255]");
  // The cases sit on both sides of each limit: 30 s is still fresh and 31 s is stale, 59 s is
  // given in seconds and 60 s in minutes. Minutes round down, so 125 s reads "2m ago".
  const struct {
    int age;
    const char* text;
    bool stale;
  } cases[] = {{30, "30s ago", false}, {31, "31s ago", true}, {59, "59s ago", true}, {60, "1m ago", true}, {125, "2m ago", true}};
  for (const auto& c : cases) {
    // Each case gets its own clocks and panel, so the ages do not add up from one case to the
    // next.
    Clocks at;
    ProprioceptionPanel::Options o;
    o.clock = [&] { return at.mono; };
    o.utc = [&] { return at.utc; };
    std::atomic<bool> done{false};
    // Fixed before the clock moves. The advances exceed the 5 s refresh interval, so the next
    // frame may fetch again; a record stamped with the current time would then reset the age under
    // test.
    const auto stamp = at.utc;
    o.fetch = [&](const desktop::TaskContext&) {
      done = true;
      return record(90.0f, 90.0f, stamp);
    };
    ProprioceptionPanel p(std::move(o));
    desktop::HeadlessFrames frames({600, 1400});
    const auto body = [&](desktop::Ui& ui) {
      p.update();
      p.render(ui);
    };
    // Waits for the first record while time stands still, so the advance below is the record's
    // whole age.
    for (int i = 0; i < 4000 && !p.data(); ++i) {
      frames.run(body);
      std::this_thread::sleep_for(1ms);
    }
    at.advance(std::chrono::seconds(c.age));
    frames.run(body);
    const std::string muted = "[156,163,175,255]", red = "[239,68,68,255]";
    EXPECT_EQ(colour_of(frames.journal(), c.text), c.stale ? red : muted) << c.age;
    EXPECT_EQ(colour_of(frames.journal(), "⚠️ Stale data").has_value(), c.stale) << c.age;
  }
  EXPECT_EQ(helpers::format_age_seconds(59), "59s ago");
  EXPECT_EQ(helpers::format_age_seconds(60), "1m ago");
}

// Follows the wait through 5, 10 and 20 s while fetches fail, then through a success and a fresh
// failure. Five fetches run in all, four of them failing.
TEST_F(PanelTest, FailuresWarnOncePerStreakAndBackOff) {
  std::atomic<int> calls{0};
  std::atomic<bool> fail{true};
  std::string log;
  log = testing::capture_log([&] {
    make([&](const desktop::TaskContext&) -> prop::ProprioceptionData {
      ++calls;
      if (fail) throw std::runtime_error("Nerith API not found");
      return record(70.0f, 60.0f, clocks.utc);
    });
    settle();
    EXPECT_EQ(calls, 1);
    for (int i = 0; i < 10; ++i) frame();  // no retry before the back-off passes
    EXPECT_EQ(calls, 1);
    clocks.advance(5s);
    settle();
    EXPECT_EQ(calls, 2);
    // Only 5 of the 10 seconds are over, so the count stays at 2; the next 5 s complete the wait
    // and bring call 3.
    clocks.advance(5s);  // the wait doubled to 10 s
    settle();
    EXPECT_EQ(calls, 2);
    clocks.advance(5s);
    settle();
    EXPECT_EQ(calls, 3);
    // Switched only between settled fetches, so each call has a known outcome. The 20 s advance
    // covers the wait after it doubled once more.
    fail = false;
    clocks.advance(20s);
    settle();
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(panel->data());
    fail = true;
    // After the success the normal 5 s interval applies again, not the long back-off, so this
    // short step is enough to reach the next failure.
    clocks.advance(5s);
    settle();  // a new streak warns again
  }, "info");
  // Counts the warnings by searching on from one character past each hit. Three failures before
  // the success give one warning and the failure after it gives the second.
  std::size_t warns = 0;
  for (auto p = log.find("Failed to fetch proprioception data: Nerith API not found"); p != std::string::npos;
       p = log.find("Failed to fetch proprioception data", p + 1))
    ++warns;
  EXPECT_EQ(warns, 2u);
  EXPECT_TRUE(colour_of(h.journal(), "Health: 70.0%"));  // the last good record stays on screen
}

TEST_F(PanelTest, MotorHistoryKeeps20AndShowsTheNewest8) {
  make({});
  // 21 commands, one more than the history holds: cmd0 drops out and cmd1 becomes the oldest, at
  // the front.
  for (int i = 0; i < 21; ++i) panel->record_motor_command("cmd" + std::to_string(i));
  ASSERT_EQ(panel->motor_history().size(), 20u);
  EXPECT_EQ(panel->motor_history().front().command, "cmd1");
  frame();
  std::vector<std::string> shown;
  for (const auto& [t, c] : labels(h.journal()))
    if (t.starts_with("cmd")) shown.push_back(t);
  // Drawn newest first, the reverse of the stored order: cmd20 down to cmd13 makes eight.
  EXPECT_THAT(shown, ::testing::ElementsAre("cmd20", "cmd19", "cmd18", "cmd17", "cmd16", "cmd15", "cmd14", "cmd13"));
}

}  // namespace
}  // namespace orvane::ui::selfaware
