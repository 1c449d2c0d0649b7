/*
 * Checks the parts with which the program describes its own state: sensors and their polling, a
 * health score with its display items, available capabilities, a self-report record, system
 * metrics and a start-up timeline. Most tests build a value directly or read it from JSON and
 * compare the derived number or text. Registry and awareness are given a manual clock, and the
 * record's age takes the time as a callable, so no test waits. Where state is shared between
 * holders, the tests also pin what is left to see after a writer has failed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/awakening.hpp"
#include "orvane/interaction/capability_detector.hpp"
#include "orvane/interaction/metrics.hpp"
#include "orvane/interaction/proprioception.hpp"
#include "orvane/interaction/sensory_loop.hpp"
#include "read_errors.hpp"
#include "test_clock.hpp"

namespace orvane::interaction {
namespace {

using namespace std::chrono_literals;
namespace serial = core::serial;

// Stands in for a real sensor by offering the members the registry template calls. A poll returns
// the stored error if there is one, and otherwise two fixed events, so the number of events tells
// how many sensors answered.
struct FakeSensor {
  std::string label;
  bool available = true;
  sensor::SensorCapabilityFlags flags{};
  std::optional<sensor::SensorError> fails;
  std::string_view name() const { return label; }
  bool is_available() const { return available; }
  sensor::SensorCapabilityFlags capabilities() const { return flags; }
  sensor::SensorPoll poll() {
    if (fails) return *fails;
    return std::vector<sensor::SensorEvent>{sensor::FocusGained{}, sensor::FocusLost{}};
  }
};

TEST(SensorRegistry, PollsAroundAFailingSensorAndCounts) {
  testing::ManualClock clock;
  sensor::SensorRegistry<FakeSensor> reg(clock.fn());
  // Polling without any sensor still records the time of the poll.
  EXPECT_TRUE(reg.poll_all().empty());
  EXPECT_EQ(reg.stats().last_poll, clock.at());
  EXPECT_EQ(reg.stats().total, 0u);
  EXPECT_FALSE(reg.stats().has_input || reg.stats().has_output || reg.stats().has_flag7);
  // The flags go by position: index 0 means input, and the flag called flag7 is at index 6.
  sensor::SensorCapabilityFlags input{}, seventh{};
  input[0] = true;
  seventh[6] = true;
  reg.register_sensor({"keyboard", true, input, {}});
  reg.register_sensor({"broken", false, {}, sensor::SensorError{sensor::SensorError::Kind::Timeout, "1s", {}}});
  reg.register_sensor({"screen", true, seventh, {}});
  // Two working sensors give two events each. The failing one sits between them, so stopping at
  // its error would give only two events.
  EXPECT_EQ(reg.poll_all().size(), 4u);
  const auto st = reg.stats();
  EXPECT_EQ(st.total, 3u);
  // The broken sensor counts towards the total but not as active, because it says it is not
  // available.
  EXPECT_EQ(st.active, 2u);
  EXPECT_TRUE(st.has_input && st.has_flag7);
  EXPECT_FALSE(st.has_output);
  // A timeout shows its own text, while an I/O error takes the wording from the system's error
  // code.
  EXPECT_EQ((sensor::SensorError{sensor::SensorError::Kind::Timeout, "1s", {}}.message()), "sensor timeout: 1s");
  EXPECT_EQ((sensor::SensorError{sensor::SensorError::Kind::Io, "", std::make_error_code(std::errc::io_error)}.message()),
            "sensor I/O error: Input/output error");
}

TEST(SensoryLoop, HealthAndItems) {
  using awareness::SelfAssessment;
  struct Case { SelfAssessment a; float health; int colour; };  // 0 green, 1 warning, 2 critical
  // Everything is in order here, which gives 100. The variants below each take something away: the
  // frame rate is worth 10, the closed loop 30 and full confirmation 20, with a half rate earning
  // half of that.
  SelfAssessment all{5, 5, 100, awareness::VisibilityConfidence::Confirmed, awareness::InteractivityState::Active, true, true, true, true};
  SelfAssessment slow = all;
  slow.frame_rate_ok = false;
  SelfAssessment open = all;
  open.loop_closed = false;
  open.frame_rate_ok = false;
  open.confirmation_rate = 0;
  SelfAssessment eighty = all;
  eighty.confirmation_rate = 0;  // 20 + 20 + 30 + 10
  SelfAssessment fifty = open;
  fifty.confirmation_rate = 50;  // 10 + 20 + 20
  const sensor::LoopColours colours{{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}};
  // Green is a fixed colour, while warning and critical come from the theme passed in. The theme's
  // entries all differ, so a mixed-up colour is noticed.
  const std::array<sensor::Rgba, 3> expect_colour = {sensor::Rgba{0, 200, 83, 255}, colours.warning, colours.critical};
  // The cases mark the bands: 90 is still green, 80 already a warning and 50 critical.
  const Case cases[] = {{SelfAssessment{}, 0, 2}, {all, 100, 0}, {slow, 90, 0}, {open, 40, 2}, {eighty, 80, 1}, {fifty, 50, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(sensor::loop_health(c.a), c.health);
    const auto items = sensor::sensory_loop_items(1.0f, colours, c.a, std::nullopt);
    // The progress bar is the seventh item, behind the title, a spacer and the lines for render,
    // sense, loop and interactivity.
    const auto& bar = items[6];
    EXPECT_EQ(bar.kind, sensor::LoopItem::Kind::ProgressBar);
    EXPECT_EQ(bar.colour, expect_colour[static_cast<std::size_t>(c.colour)]) << c.health;
    EXPECT_FLOAT_EQ(bar.fraction, c.health / 100.0f);
  }
  testing::ManualClock clock;
  auto aw = awareness::make_shared_awareness(clock.fn());
  // The registry gets one sensor that is not available, which appears below as 0 of 1.
  auto reg = std::make_shared<core::Guarded<sensor::SensorRegistry<FakeSensor>>>(clock.fn());
  (*reg->write()).register_sensor({"k", false, {}, {}});
  const auto items = sensor::sensory_loop_group(1.3f, colours, aw, reg);
  std::vector<std::string> texts;
  for (const auto& i : items) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"🧠 Sensory Loop", "", "❌ Render: 0", "❌ Sense: 0", "⏳ Loop: 0.0%",
                                             "❓ Unknown", "0% Healthy", "", "🔍 Sensors: 0/1"}));
  // The title is 14 units high before scaling, and the scale factor applies to it directly.
  EXPECT_FLOAT_EQ(items[0].size, 14 * 1.3f);
  // A missing assessment stands for an awareness that could not be read. The group shrinks to four
  // items with a notice in place of the figures.
  const auto poisoned = sensor::sensory_loop_items(1.0f, colours, std::nullopt, std::nullopt);
  EXPECT_EQ(poisoned[2].text, "⚠️ Awareness unavailable");
  EXPECT_EQ(poisoned.size(), 4u);
}

TEST(CapabilityDetector, DefaultsQueriesAndReport) {
  using namespace capabilities;
  const CapabilityDetector empty;
  EXPECT_FALSE(empty.is_available(Modality::Visual2D));
  EXPECT_EQ(empty.capability_report(), "🔍 Orvane Modality Capabilities\n\n");
  CapabilityDetector d = CapabilityDetector::with_defaults();
  d.detect_all();
  EXPECT_EQ(d.get_all().size(), 6u);
  // Names are matched with their case, so "Audio.Playback" is not found. A name that is known but
  // not available also gives false.
  const std::pair<const char*, bool> names[] = {{"audio.export", true}, {"visual.2d", true}, {"haptic.feedback", false},
                                                {"vr.3d", false}, {"Audio.Playback", false}, {"text.description", true}};
  for (const auto& [n, yes] : names) EXPECT_EQ(d.has_capability(n), yes) << n;
  const std::string report = d.capability_report();
  const std::string head =
      "🔍 Orvane Modality Capabilities\n\n✅ Visual2D: Available (tested)\n   Reason: plendra window rendering available\n\n";
  EXPECT_EQ(report.substr(0, head.size()), head);
  EXPECT_NE(report.find("❌ VR3D: Unavailable (not tested)\n"), std::string::npos);
  // A holder that failed while writing poisons the shared list: every answer is empty.
  CapabilityDetector clone = d;
  // The copy shares its list with d. The exception leaves the block while the write guard is held,
  // which marks the list as poisoned for both of them.
  try {
    auto guard = clone.shared()->write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(d.is_available(Modality::Visual2D));
  // The report falls back to the bare heading, the same text an empty detector gives, so a reader
  // cannot tell the two apart.
  EXPECT_EQ(d.capability_report(), "🔍 Orvane Modality Capabilities\n\n");
}

TEST(CapabilityTaxonomy, ParseAndGroups) {
  using namespace taxonomy;
  EXPECT_EQ(std::get<CapabilityTaxonomy>(parse_capability("ipc.json-rpc")), static_cast<CapabilityTaxonomy>(19));
  // The message repeats the text that was not recognised; the name with the hyphen is the valid
  // one.
  EXPECT_EQ(std::get<ParseCapabilityError>(parse_capability("ipc.jsonrpc")).message(), "Unknown capability: ipc.jsonrpc");
  EXPECT_TRUE(std::holds_alternative<ParseCapabilityError>(parse_capability("")));
  // Each of the values 0 to 20 must come back from its own name, so two values sharing a name or a
  // misspelt entry would fail here.
  for (int i = 0; i < 21; ++i) {
    const auto c = static_cast<CapabilityTaxonomy>(i);
    EXPECT_EQ(std::get<CapabilityTaxonomy>(parse_capability(to_string(c))), c);
  }
  EXPECT_EQ(ipc_capabilities().size(), 3u);
  EXPECT_EQ(to_string(visualization_capabilities().back()), "visualization.provenance");
}

// The record has no channel lists, one unknown field and a timestamp with an offset. The reader
// must fill in, skip and convert these in turn.
const char* kRecord = R"({"timestamp":"2026-12-15T12:00:00+02:00","family_id":"fam","health":{"percentage":87,"status":"healthy"},
  "confidence":87.6,"sensory":{"active_sockets":3,"last_scan":"2026-12-15T10:00:00Z"},
  "self_awareness":{"knows_about":5,"can_coordinate":true,"has_security":false,"has_discovery":true,"has_compute":false},
  "motor":{"can_deploy":false,"can_execute_graphs":true,"can_coordinate_veltans":false},"extra":[1]})";

TEST(Proprioception, ReadsSummarisesAndAges) {
  using namespace proprioception;
  const auto d = serial::read_json<ProprioceptionData>(kRecord);
  EXPECT_TRUE(d.afferent_channels.empty() && d.efferent_channels.empty());
  // 12:00 at an offset of two hours is the instant 10:00 UTC.
  EXPECT_EQ(d.timestamp, core::UtcDateTime::parse_rfc3339("2026-12-15T10:00:00Z"));
  // The confidence of 87.6 is rounded to 88, not cut to 87.
  EXPECT_EQ(d.summary(), "💚 Healthy | 5 veltans | 88% confident");
  struct Age { std::chrono::nanoseconds after; bool stale; };
  // Staleness goes by whole seconds above 30: 30.9 s counts as 30 and is still fresh, 31 s is
  // stale. A record from the future has a negative age and is not stale.
  for (const Age& a : {Age{30900ms, false}, Age{31s, true}, Age{-5s, false}, Age{0s, false}}) {
    core::UtcDateTime now = d.timestamp;
    // Splits the offset into whole seconds and a rest. Flooring keeps the rest from going
    // negative, as the nanosecond field is unsigned: 30900 ms becomes 30 s and 900000000 ns.
    const auto whole = std::chrono::floor<std::chrono::seconds>(a.after);
    now.seconds += whole;
    now.nanos = static_cast<std::uint32_t>((a.after - whole).count());
    EXPECT_EQ(d.is_stale([now] { return now; }), a.stale) << a.after.count();
    EXPECT_EQ(d.age([now] { return now; }), a.after);
  }
  ProprioceptionData c = d;
  for (const auto& [conf, text] : {std::pair{99.6f, "100%"}, std::pair{0.4f, "0%"}}) {
    c.confidence = conf;
    EXPECT_NE(c.summary().find(text), std::string::npos) << conf;
  }
  const auto empty = ProprioceptionData::empty("f");
  EXPECT_EQ(empty.summary(), "❤️ Critical | 0 veltans | 0% confident");
  // Both times in an empty record are the same instant, not two readings that differ slightly.
  EXPECT_EQ(empty.timestamp, empty.sensory.last_scan);
  testing::expect_read_errors<ProprioceptionData>({
      {R"({"family_id":"f"})", "missing field `timestamp`"},
      {R"({"family_id":"f","family_id":"g"})", "duplicate field `family_id`"},
      {R"([1])", "invalid"},
      {R"("x")", "expected struct ProprioceptionData"},
      {R"({"timestamp":"yesterday"})", "invalid date-time"},
  });
  // Status names are lower case in JSON, and the message lists the ones it accepts. In the array
  // form the length is checked, so one element out of two is an error.
  testing::expect_read_errors<HealthData>({
      {R"({"percentage":1,"status":"Healthy"})", "unknown variant `Healthy`, expected one of `healthy`, `degraded`, `critical`"},
      {R"({"percentage":1})", "missing field `status`"},
      {R"([1])", "invalid length 1, expected struct HealthData with 2 elements"},
  });
  EXPECT_EQ(serial::read_json<SelfAwarenessData>("[1,true,false,true,false]").knows_about, 1u);
}

TEST(Metrics, UptimeAndHistory) {
  using namespace metrics;
  // Seconds are dropped and a unit appears once it is reached, with the smaller ones kept even at
  // zero. 90061 s is 86400 + 3600 + 60 + 1, hence 1d 1h 1m.
  const std::pair<std::uint64_t, const char*> uptimes[] = {
      {59, "0m"}, {3599, "59m"}, {3600, "1h 0m"}, {86399, "23h 59m"}, {86400, "1d 0h 0m"}, {90061, "1d 1h 1m"}};
  for (const auto& [s, text] : uptimes) EXPECT_EQ(format_uptime(s), text);
  const auto m = serial::read_json<SystemMetrics>(
      R"({"timestamp":"2026-01-01T00:00:00Z","system":{"cpu_percent":5,"memory_used_mb":1,"memory_total_mb":2,"memory_percent":50.5,"uptime_seconds":90061},"nerith_api":{"family_id":"f","active_veltans":1,"graphs_available":2,"active_executions":3}})");
  EXPECT_EQ(m.uptime_formatted(), "1d 1h 1m");
  // The count is unsigned, so -1 is refused with a message that names the type instead of wrapping
  // to a large number.
  testing::expect_read_errors<NerithApiMetrics>({{R"({"family_id":"f","active_veltans":-1})", "u32"},
                                                 {R"(1)", "expected struct NerithApiMetrics"}});

  CpuHistory h;
  // An empty history answers with its starting values, 100 for the lowest and 0 for the highest,
  // so callers need no special case.
  EXPECT_EQ(h.min(), 100.0f);
  EXPECT_EQ(h.max(), 0.0f);
  EXPECT_EQ(h.average(), 0.0f);
  // The history keeps 30 values, so the 31st pushes out the 1. What stays is 2 to 31, with the
  // mean (2 + 31) / 2 = 16.5.
  for (int i = 1; i <= 31; ++i) h.push(static_cast<float>(i));
  EXPECT_EQ(h.values().size(), 30u);
  EXPECT_EQ(h.values().front(), 2.0f);
  EXPECT_FLOAT_EQ(h.average(), 16.5f);
  // A capacity of zero still keeps the latest value.
  CpuHistory z = CpuHistory::with_capacity(0);
  z.push(1);
  z.push(2);
  EXPECT_EQ(z.values(), std::vector<float>{2.0f});
  CpuHistory odd;
  // The value that is not a number must not spread into the lowest and highest, which come from -5
  // and 150.
  for (float v : {150.0f, -5.0f, std::nanf("")}) odd.push(v);
  EXPECT_EQ(odd.min(), -5.0f);
  EXPECT_EQ(odd.max(), 150.0f);
  CpuHistory high;
  high.push(150);
  // The search for the lowest starts at 100, so a history holding only 150 reports 100.
  EXPECT_EQ(high.min(), 100.0f);
}

TEST(Awakening, StandardTimeline) {
  using namespace awakening;
  const auto t = AwakeningTimeline::standard({});
  EXPECT_EQ(t.events.size(), 19u);
  EXPECT_EQ(t.total_duration, 12.0f);
  std::vector<float> starts;
  for (const auto& e : t.events)
    if (std::holds_alternative<event::StageStarted>(e.kind)) starts.push_back(e.time);
  // The last stage starts at 12, which is also the total duration, so an event may lie exactly on
  // the end.
  EXPECT_EQ(starts, (std::vector<float>{0, 3, 6, 10, 12}));
  // A range includes its start and leaves out its end. The stage at 12 is found in 12 to 13, and
  // the range from 5 to 5 is empty.
  EXPECT_EQ(t.events_in_range(6, 7).size(), 3u);
  ASSERT_EQ(t.events_in_range(12, 13).size(), 1u);
  EXPECT_EQ(std::get<event::StageStarted>(t.events_in_range(12, 13)[0]->kind).stage, 4);
  EXPECT_TRUE(t.events_in_range(5, 5).empty());
  AwakeningConfig quiet;
  quiet.sounds_enabled = quiet.text_enabled = false;
  // Without sounds and text 8 of the 19 events remain. The coordinator below builds its timeline
  // from the same settings and must arrive at the same number.
  EXPECT_EQ(AwakeningTimeline::standard(quiet).events.size(), 8u);
  const AwakeningCoordinator c(nullptr, quiet);
  EXPECT_EQ(c.timeline().events.size(), 8u);
  // The stage reads 0 before anything has been run.
  EXPECT_EQ(*c.stage()->read_blocking(), 0);
}

}  // namespace
}  // namespace orvane::interaction
