// Channel records, their reviews and the tracker's assessment, on a clock the test moves.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/selfaware/tracker.hpp"

namespace orvane::ui::selfaware {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The function from clock() points back at this object, so the object must outlive the system that
// uses it and must not move. That is why the tests declare it first.
struct TestClock {
  Instant now = Instant{} + 1000h;
  MonoClock clock() {
    return [this] { return now; };
  }
  void advance(std::chrono::nanoseconds d) { now += d; }
};

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(InputVerification, InteractivityBandsAndStaleEdges) {
  // Each limit belongs to the band after it: 4.9 s is still Active, 5 s is Recent, 30 s is Idle
  // and 300 s is Inactive. The cases sit on both sides of each limit.
  const struct {
    std::chrono::nanoseconds age;
    InteractivityState band;
  } cases[] = {{4900ms, InteractivityState::Active}, {5s, InteractivityState::Recent},
               {29900ms, InteractivityState::Recent}, {30s, InteractivityState::Idle},
               {299900ms, InteractivityState::Idle},  {300s, InteractivityState::Inactive}};
  for (const auto& c : cases) {
    TestClock t;
    auto v = InputVerification::unverified(input::Kind::Keyboard);
    v.record_input(t.now);
    t.advance(c.age);
    // The record has no clock of its own. Its band is worked out from the time passed in and stays
    // as it was until the next call.
    v.update_interactivity(t.now);
    EXPECT_EQ(v.interactivity, c.band) << c.age.count();
  }
  // The summary counts a record stale only past 30 s.
  TestClock t;
  InputVerificationSystem sys(t.clock());
  sys.record_input(input::Kind::Pointer);
  t.advance(30s);
  // No update() runs here, so the summary takes the ages from the clock when it is asked. The
  // channel still counts as active at 30 s, well past the 5 s of the Active band: the two words do
  // not mean the same.
  EXPECT_EQ(sys.get_status_summary(), "Inputs: 1/1 active, 0 stale");
  t.advance(1ns);
  EXPECT_EQ(sys.get_status_summary(), "Inputs: 1/1 active, 1 stale");
}

TEST(InputVerification, RegistrationReviewAndGenericNames) {
  TestClock t;
  const std::string log = testing::capture_log([&] {
    InputVerificationSystem sys(t.clock());
    sys.register_input(input::Kind::Keyboard);
    // Registering a channel again changes nothing: the summary below counts three channels, and
    // the log has a single line for Keyboard.
    sys.register_input(input::Kind::Keyboard);
    sys.register_input(input::Kind::Pointer);
    sys.register_input(input::Kind::Audio);
    // A channel that has never had an input counts as stale from the start.
    EXPECT_EQ(sys.get_status_summary(), "Inputs: 0/3 active, 3 stale");
    EXPECT_TRUE(sys.has_inactive_inputs());
    EXPECT_FALSE(sys.most_recent_interaction());

    // This channel was never registered; its first input adds it. The quotes in its name have to
    // appear escaped in the message, so the name is printed as a quoted literal.
    sys.record_input(InputModality::generic("pen \"2\""));
    EXPECT_EQ(sys.get_verification(InputModality::generic("pen \"2\""))->status_message,
              "Generic(\"pen \\\"2\\\"\") input active - receiving signals");
    // Within 5 s of construction the review changes nothing.
    t.advance(4s);
    sys.update();
    EXPECT_EQ(sys.get_verification(input::Kind::Audio)->suggested_action, std::nullopt);

    // Keyboard is used at 4 s, the pen at 0 s, and the reviews run at 10, 16, 22 and 28 s. The
    // steps of 6 s exceed the 5 s between reviews, so all four take effect. Audio and Pointer
    // never had an input and are found stale in each.
    sys.record_input(input::Kind::Keyboard);
    for (int i = 0; i < 4; ++i) {
      t.advance(6s);
      sys.update();
    }
    const auto* audio = sys.get_verification(input::Kind::Audio);
    EXPECT_EQ(audio->status_message, "Audio input: No recent activity detected");
    EXPECT_EQ(audio->suggested_action, "Try using Audio input to confirm it's working");
    // Exactly 300 s after the input: inactive, but not stale.
    TestClock t2;
    // The separate system and clock leave the times of the first one alone. At 300 s the band has
    // already changed, but the review gives advice only beyond that limit, so no suggestion
    // appears.
    InputVerificationSystem edge(t2.clock());
    edge.record_input(input::Kind::Keyboard);
    t2.advance(300s);
    edge.update();
    EXPECT_EQ(edge.get_verification(input::Kind::Keyboard)->interactivity, InteractivityState::Inactive);
    EXPECT_EQ(edge.get_verification(input::Kind::Keyboard)->suggested_action, std::nullopt);
  });
  // The second system adds Keyboard through an input, which is logged as "Auto-registering", so it
  // does not add to this count.
  EXPECT_EQ(count(log, "📥 Registering input modality: Keyboard"), 1u);
  EXPECT_EQ(count(log, "📥 Auto-registering input modality: Generic"), 1u);
  // Four reviews, each finding Audio and Pointer stale: one WARN per channel, the rest DEBUG.
  EXPECT_EQ(count(log, "⚠️  Audio input is stale (no recent input)"), 4u);
  // Counts the lines that hold both the message and the level. Counting the level over the whole
  // log would also take in Pointer's lines. Without a final newline, end is npos: substr then
  // takes the rest and the loop stops.
  const auto audio_lines = [&](const char* level) {
    std::size_t n = 0;
    std::size_t start = 0;
    while (start < log.size()) {
      const auto end = log.find('\n', start);
      const std::string line = log.substr(start, end - start);
      if (line.find("Audio input is stale") != std::string::npos && line.find(level) != std::string::npos) ++n;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return n;
  };
  // The first review warns and the other three repeat at DEBUG, which makes up the four lines
  // counted above.
  EXPECT_EQ(audio_lines("WARN"), 1u);
  EXPECT_EQ(audio_lines("DEBUG"), 3u);
}

TEST(OutputVerification, ConfirmationsStaleReviewAndEvidenceCap) {
  TestClock t;
  OutputVerificationSystem sys(t.clock());
  // An unregistered channel is left alone.
  sys.confirm_via_interaction(output::Kind::Olfactory);
  // Inputs add themselves on first use, outputs do not: a confirmation for an unknown output
  // creates no record, and the lookup gives null.
  EXPECT_EQ(sys.get_verification(output::Kind::Olfactory), nullptr);

  for (auto m : {output::Kind::Visual, output::Kind::Audio, output::Kind::Haptic}) sys.register_output(m);
  EXPECT_EQ(sys.get_status_summary(), "Outputs: 0/3 confirmed, 3 stale");
  EXPECT_TRUE(sys.has_unconfirmed_outputs());

  // A device's acknowledgement shows that the output was played, not that someone perceived it, so
  // visibility reaches Probable and not Confirmed. It still sets the confirmed flag, as the count
  // of 2/3 further down shows.
  sys.confirm_via_device(output::Kind::Audio, "dac");
  EXPECT_EQ(sys.get_verification(output::Kind::Audio)->visibility, VisibilityState::Probable);
  EXPECT_EQ(sys.get_verification(output::Kind::Audio)->status_message, "Audio output acknowledged by device: dac");

  sys.confirm_via_interaction(output::Kind::Visual);
  // One second past the 300 s after which a confirmation is stale.
  t.advance(301s);
  sys.update();
  const auto* visual = sys.get_verification(output::Kind::Visual);
  // The review lowers the visibility and rewrites the message but leaves the flag set. So the
  // summary can report two outputs confirmed and all three stale at once.
  EXPECT_TRUE(visual->confirmed);
  EXPECT_EQ(visual->visibility, VisibilityState::Uncertain);
  EXPECT_EQ(visual->status_message, "Visual output: No recent confirmation, cannot verify user perception");
  EXPECT_EQ(sys.get_status_summary(), "Outputs: 2/3 confirmed, 3 stale");
  // An echo keeps the stale suggestion; an interaction clears it.
  sys.confirm_via_echo(output::Kind::Visual, "pixel");
  EXPECT_TRUE(sys.get_verification(output::Kind::Visual)->suggested_action);
  EXPECT_EQ(sys.get_verification(output::Kind::Visual)->evidence.back(), "Echo detected: pixel");
  // More interactions than the evidence list can hold, so the echo and the older entries are
  // pushed out and the front entry is an interaction too.
  for (int i = 0; i < 100; ++i) sys.confirm_via_interaction(output::Kind::Visual);
  visual = sys.get_verification(output::Kind::Visual);
  EXPECT_FALSE(visual->suggested_action);
  ASSERT_EQ(visual->evidence.size(), kEvidenceCap);
  EXPECT_EQ(visual->evidence.front(), "User interaction confirms perception");
  // A second review within 5 s changes nothing.
  t.advance(301s);
  sys.update();
  EXPECT_EQ(sys.get_verification(output::Kind::Visual)->visibility, VisibilityState::Uncertain);
  sys.confirm_via_interaction(output::Kind::Visual);
  t.advance(4s);
  sys.update();
  EXPECT_EQ(sys.get_verification(output::Kind::Visual)->visibility, VisibilityState::Confirmed);
}

// A confirmation repeated every frame leaves the record as if each had been applied in full:
// other entries still age out one per confirmation, and a stale record is rebuilt.
TEST(OutputVerification, RepeatedInteractionsKeepTheRecordExact) {
  // The cases show a cap of 32 entries. After 40 interactions the list is full; the echo drops the
  // oldest entry and leaves 31 interactions ahead of it. Another 31 interactions push those out
  // and bring the echo to the front, where it still counts; the 32nd removes it. With 3 before and
  // 100 after it is long gone.
  const struct {
    int before, after;  // interactions before and after one echo
    std::size_t echoes_left;
  } cases[] = {{0, 0, 1}, {40, 1, 1}, {40, 31, 1}, {40, 32, 0}, {3, 100, 0}};
  for (const auto& c : cases) {
    TestClock t;
    auto v = OutputVerification::unverified(output::Kind::Visual);
    for (int i = 0; i < c.before; ++i) v.confirm_via_interaction(t.now);
    v.confirm_via_echo("pixel", t.now);
    for (int i = 0; i < c.after; ++i) {
      // Time moves before each confirmation, so last_confirmation equals the final t.now only if
      // the last call was recorded too.
      t.advance(16ms);
      v.confirm_via_interaction(t.now);
    }
    const auto echoes = static_cast<std::size_t>(std::count(v.evidence.begin(), v.evidence.end(), "Echo detected: pixel"));
    EXPECT_EQ(echoes, c.echoes_left) << c.before << "/" << c.after;
    // Interactions before the echo, at most 32, plus the echo, plus those after it, cut to the
    // cap: 0/0 gives 1, and 40/1 gives min(32, 34) = 32.
    EXPECT_EQ(v.evidence.size(), std::min<std::size_t>(kEvidenceCap, static_cast<std::size_t>(std::min(c.before, 32) + 1 + c.after)))
        << c.before << "/" << c.after;
    // With no interaction after it, the echo is the latest confirmation, so the checks below do
    // not apply.
    if (c.after == 0) continue;
    EXPECT_EQ(v.evidence.back(), "User interaction confirms perception");
    EXPECT_EQ(v.confirmation_method, ConfirmationMethod::Interaction);
    EXPECT_EQ(v.status_message, "Visual output confirmed via user interaction - user can perceive output");
    EXPECT_EQ(v.last_confirmation, t.now);
  }

  // Stale, then seen again: the texts come back although nothing else changed.
  TestClock t;
  OutputVerificationSystem out(t.clock());
  InputVerificationSystem in(t.clock());
  out.register_output(output::Kind::Visual);
  // After 32 rounds the evidence is full of equal entries, and another confirmation changes
  // nothing in the list. If an update were skipped on that ground alone, the texts rewritten by
  // the stale review below would stay.
  for (int i = 0; i < 40; ++i) {
    out.confirm_via_interaction(output::Kind::Visual);
    in.record_input(input::Kind::Pointer);
  }
  t.advance(301s);
  out.update();
  in.update();
  EXPECT_EQ(in.get_verification(input::Kind::Pointer)->status_message, "Pointer input: No recent activity detected");
  out.confirm_via_interaction(output::Kind::Visual);
  in.record_input(input::Kind::Pointer);
  const auto* o = out.get_verification(output::Kind::Visual);
  EXPECT_EQ(o->visibility, VisibilityState::Confirmed);
  EXPECT_FALSE(o->suggested_action);
  EXPECT_EQ(o->status_message, "Visual output confirmed via user interaction - user can perceive output");
  const auto* p = in.get_verification(input::Kind::Pointer);
  EXPECT_EQ(p->status_message, "Pointer input active - receiving signals");
  EXPECT_FALSE(p->suggested_action);
  EXPECT_EQ(p->interactivity, InteractivityState::Active);
  EXPECT_EQ(p->last_input, t.now);
}

TEST(ChannelProbes, DeviceTreesAndAudioListing) {
  testing::TempDir empty;
  testing::TempDir root;
  root.write("dev/input/event0", "");
  // Only the event nodes count as input devices, so the keyboard probe reports two and not three.
  // The mice node is what the pointer probe goes by.
  root.write("dev/input/event1", "");
  root.write("dev/input/mice", "");
  // The pointer probe's answer depends on SSH_CONNECTION and DISPLAY, so the probes run through
  // in_child with an explicit list of variables. The answers come back as one string, one line per
  // probe in the order of the list.
  const std::string out = testing::in_child({}, [&] {
    std::string s;
    for (const auto& p : {detect_keyboard_topology(root.path()), detect_keyboard_topology(empty.path()),
                          detect_haptic_topology(root.path()), detect_pointer_topology(root.path()),
                          detect_pointer_topology(empty.path()),
                          detect_audio_topology({"/dev/snd/pcmC0D0p", "/dev/snd/RemotePcm"}, empty.path()),
                          detect_audio_topology({"/dev/snd/pcmC0D0p", "/dev/snd/pcmC1D0p"}, empty.path()),
                          detect_audio_topology({}, empty.path())}) {
      s += std::string(debug_name(p.topology));
      for (const auto& e : p.evidence) s += " | " + e;
      s += "\n";
    }
    return s;
  });
  EXPECT_EQ(out,
            "DirectLocal | Found 2 input devices\n"
            "Unknown | No keyboard input detected\n"
            "DirectLocal | Found 2 input devices (may support haptic)\n"
            "DirectLocal | Mouse device detected\n"
            "Unknown | No pointer input detected\n"
            "Forwarded | Audio Canvas: 2 device(s) found in /dev/snd (100% pure Tessik!) | Network audio device detected\n"
            "DirectLocal | Audio Canvas: 2 device(s) found in /dev/snd (100% pure Tessik!)\n"
            "Unknown | No audio devices found in /dev/snd\n");
  // SSH without DISPLAY falls through to the mouse device.
  EXPECT_EQ(testing::in_child({{"SSH_CONNECTION", "a b c d"}},
                              [&] { return std::string(debug_name(detect_pointer_topology(root.path()).topology)); }),
            "DirectLocal");
  // With both variables set, the forwarded display decides before the device tree is looked at:
  // the same root with its mouse device gave DirectLocal above.
  EXPECT_EQ(testing::in_child({{"SSH_CONNECTION", "a"}, {"DISPLAY", "localhost:10.0"}},
                              [&] { return detect_pointer_topology(root.path()).evidence.at(0); }),
            "SSH with X11 forwarding - pointer input forwarded");
}

TEST(Tracker, FreshStandardTrackerAndEmptyTracker) {
  TestClock t;
  ProprioceptionSystem empty(t.clock());
  const auto e = empty.assess();
  // Without channels there is nothing to confirm, so health is 0. Motor and sensory still count as
  // functional because no channel is failing; the loop needs a working channel on both sides and
  // stays open.
  EXPECT_EQ(e.health, 0.0f);
  EXPECT_TRUE(e.motor_functional);
  EXPECT_TRUE(e.sensory_functional);
  EXPECT_FALSE(e.loop_complete);
  EXPECT_EQ(e.status_message, "Proprioception impaired - limited sensory-motor awareness, 0.0 FPS");

  auto p = initialize_standard_proprioception(t.clock());
  const auto s = p.assess();
  EXPECT_EQ(s.health, 0.0f);
  EXPECT_EQ(s.confidence, 0.0f);
  EXPECT_EQ(s.frame_rate, 0.0f);
  // Now outputs are registered but none is confirmed, so motor is no longer functional, unlike in
  // the empty tracker.
  EXPECT_FALSE(s.motor_functional);
  EXPECT_EQ(s.status_message, "Proprioception impaired - limited sensory-motor awareness, 0.0 FPS");

  // Keyboard confirms the screen; position confirms nothing.
  p.input_received(input::Kind::Position);
  EXPECT_FALSE(p.output_verification.get_verification(output::Kind::Visual)->confirmed);
  p.input_received(input::Kind::Keyboard);
  EXPECT_TRUE(p.output_verification.get_verification(output::Kind::Visual)->confirmed);
  // The list of frame times keeps the newest 60 while the counter goes on to 61. Sixty times 10 ms
  // apart span 59 gaps, or 590 ms: 59 / 0.59 s = 100. Dividing the 60 frames by that span would
  // give 101.7 and fail.
  for (int i = 0; i < 61; ++i) {
    t.advance(10ms);
    p.record_frame();
  }
  EXPECT_EQ(p.frame_times().size(), 60u);
  EXPECT_EQ(p.frame_count(), 61u);
  const auto after = p.assess();
  // 1 confirmed of 3 outputs, Keyboard and Position active of 4 inputs: 3/7.
  EXPECT_FLOAT_EQ(after.health, 3.0f / 7.0f);
  EXPECT_NEAR(after.frame_rate, 100.0f, 0.01f);
  EXPECT_TRUE(after.loop_complete);
  EXPECT_TRUE(after.last_interaction);
  // 3/7 is 42.9%, shown as 43%; the average of 1/3 and 2/4 would show 42%. Motor and sensory each
  // need all of their channels, while the loop is complete with some on both sides.
  EXPECT_THAT(p.get_diagnostic_report(), HasSubstr("Health: 43%\nConfidence: 43%\nMotor: ❌\nSensory: ❌\nLoop: ✅\n"));
}

TEST(Tracker, FrameRateEdgesConfidenceAgeAndEventList) {
  TestClock t;
  ProprioceptionSystem p(t.clock());
  // A rate needs two frames and some time between them. A single frame, or two at the same
  // instant, gives 0 and not a division by zero.
  p.record_frame();
  EXPECT_EQ(p.assess().frame_rate, 0.0f);
  p.record_frame();  // same instant
  EXPECT_EQ(p.assess().frame_rate, 0.0f);

  p.register_input(input::Kind::Keyboard);
  p.input_received(input::Kind::Keyboard);
  // The only channel is fully counted at 29.9 s and not at all at 30 s. The limit is exclusive
  // here, whereas the input summary calls a record stale only past 30 s. The fresh frame before
  // each assessment keeps its age clear of the 5 s hang limit.
  t.advance(29900ms);
  p.record_frame();
  EXPECT_FLOAT_EQ(p.assess().confidence, 1.0f);
  t.advance(100ms);
  p.record_frame();
  EXPECT_FLOAT_EQ(p.assess().confidence, 0.0f);

  // Events 0 to 100 are one more than the log keeps, so "0" is dropped. The list is newest first,
  // from "100" to "1", and asking for 500 gives just what there is.
  for (int i = 0; i < 101; ++i) p.log_diagnostic_event("e", std::to_string(i));
  EXPECT_TRUE(p.get_diagnostic_events(0).empty());
  const auto all = p.get_diagnostic_events(500);
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(std::get<2>(all.front()), "100");
  EXPECT_EQ(std::get<2>(all.back()), "1");
}

TEST(Tracker, HangIsReportedOnceAndRecoveryOnce) {
  TestClock t;
  std::vector<ProprioceptiveState> states;
  const std::string log = testing::capture_log([&] {
    ProprioceptionSystem p(t.clock());
    // The age of the last frame decides a hang, so one has to be recorded before time moves.
    p.record_frame();
    t.advance(5s);
    states.push_back(p.assess());  // exactly 5 s: not hanging
    // One nanosecond past the limit is enough. With one decimal the reason still reads 5.0s, the
    // same as the threshold.
    t.advance(1ns);
    states.push_back(p.assess());
    t.advance(1s);
    states.push_back(p.assess());  // still hanging: no second report
    for (int i = 0; i < 5; ++i) p.record_frame();
    states.push_back(p.assess());
    std::size_t detected = 0, recovered = 0;
    // Both reports also go into the event list, once each, although the hang was assessed twice.
    for (const auto& [type, age, text] : p.get_diagnostic_events(100)) {
      detected += type == "hang_detected" ? 1 : 0;
      recovered += type == "hang_recovery" ? 1 : 0;
    }
    EXPECT_EQ(detected, 1u);
    EXPECT_EQ(recovered, 1u);
  });
  // The states are read by index below, so a missing one must end the test here.
  ASSERT_EQ(states.size(), 4u);
  EXPECT_FALSE(states[0].is_hanging);
  EXPECT_TRUE(states[1].is_hanging);
  EXPECT_EQ(states[1].hang_reason, "No frames rendered for 5.0s (threshold: 5.0s)");
  EXPECT_EQ(states[1].status_message, "HANGING: No frames rendered for 5.0s (threshold: 5.0s) - degraded");
  EXPECT_FALSE(states[3].is_hanging);
  EXPECT_EQ(count(log, "HANG DETECTED"), 1u);
  // The duration runs from the last frame before the hang: 5 s + 1 ns + 1 s, shown as 6.0s.
  // Counted from the first report it would be 1.0s.
  EXPECT_EQ(count(log, "🔄 Recovered from hang! Duration: 6.0s"), 1u);
}

}  // namespace
}  // namespace orvane::ui::selfaware
