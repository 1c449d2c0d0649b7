// The status reporter on an injected clock: the file's exact form, each change, the caps, the
// write rate, the file's mode and whole-file replacement.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/selfaware/status_feed.hpp"
#include "orvane/selfaware/status_reporter.hpp"

namespace orvane::ui::selfaware {
namespace {

using namespace std::chrono_literals;

// Starts on a whole second, so a timestamp shows a fraction only after a test adds one. The
// function from fn() points at this object, which therefore has to outlive the reporter.
struct FakeClock {
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s;
  StatusReporter::Clock fn() {
    return [this] { return now; };
  }
};

// Binary mode, so that the text compares byte for byte. A file that cannot be opened reads as an
// empty string, which no JSON parser accepts.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a command through the shell, so paths in it need quotes. The output is read to its end
// before pclose; a command that fails returns its output behind "<failed> ", so a comparison fails
// with the cause in view.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return ::pclose(p) == 0 ? out : "<failed> " + out;
}

TEST(StatusReporter, NewReporterWritesTheFullPictureInOrder) {
  testing::TempDir dir;
  FakeClock clock;
  StatusReporter r(clock.fn());
  r.enable_status_file(dir.file("status.json"));
  // Makes the expected timestamp end in .500, while the whole-second times in the next test are
  // written without a fraction.
  clock.now += 500ms;
  r.force_write();
  const auto text = read_file(dir.file("status.json"));
  // The six modalities start out the same, so their text is written once, already indented for its
  // place in the document.
  const std::string state = R"({
      "available": false,
      "tested": false,
      "reason": "Not yet tested",
      "last_used": null
    })";
  const std::string expected = R"({
  "timestamp": "2026-01-02T03:04:05.500+00:00",
  "health": "initializing",
  "modalities": {
    "visual2d": )" + state + ",\n    \"audio\": " + state + ",\n    \"animation\": " + state +
                               ",\n    \"text_description\": " + state + ",\n    \"haptic\": " + state +
                               ",\n    \"vr3d\": " + state + R"(
  },
  "audio": {
    "initialized": false,
    "current_provider": "none",
    "available_providers": [],
    "last_sound": null,
    "recent_failures": [],
    "system_players": []
  },
  "discovery": {
    "mdns_enabled": false,
    "providers_found": 0,
    "veltans_discovered": 0,
    "last_discovery": null,
    "discovery_errors": []
  },
  "ui": {
    "window_open": false,
    "fps": 0.0,
    "active_view": "initializing",
    "keyboard_shortcuts_enabled": false,
    "accessibility_features": []
  },
  "recent_events": [],
  "issues": []
})";
  EXPECT_EQ(text, expected);
  // keys_unsorted lists the keys as they stand in the file, where plain keys would sort them. This
  // check needs jq on the machine.
  EXPECT_EQ(run("jq -c keys_unsorted '" + dir.file("status.json").string() + "'"),
            R"(["timestamp","health","modalities","audio","discovery","ui","recent_events","issues"])" "\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("status.json").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // It reads back as the record it was written from.
  EXPECT_EQ(core::serial::read_json<SystemStatus>(text), r.get_status());
}

TEST(StatusReporter, ChangesEventsAndCaps) {
  FakeClock clock;
  StatusReporter r(clock.fn());
  r.update_modality("audio", true, true, "ALSA");
  // Tested but not available: such a modality gets no last_used time, unlike audio above.
  r.update_modality("haptic", false, true, "none");
  // Names are matched exactly, case included. "Audio" is warned about and leaves the audio record
  // with its reason "ALSA", yet it still adds an event, which is why three are counted below.
  const auto warn = testing::capture_log([&] { r.update_modality("Audio", true, true, "dropped"); }, "warn");
  EXPECT_NE(warn.find("Unknown modality: Audio"), std::string::npos) << warn;
  auto s = r.get_status();
  EXPECT_EQ(s.modalities.audio.last_used, "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(s.modalities.audio.reason, "ALSA");
  EXPECT_FALSE(s.modalities.haptic.last_used.has_value());
  ASSERT_EQ(s.recent_events.size(), 3u);
  EXPECT_EQ(s.recent_events[0].message, "Audio modality: available");
  EXPECT_EQ(s.recent_events[1].message, "haptic modality: unavailable");
  EXPECT_EQ(s.recent_events[2].message, "audio modality: available");

  // A failure without an error text is recorded as "unknown" and adds both a failure and an issue.
  // The success after it replaces last_sound but clears neither of them.
  r.report_audio_event("chime", "alsa", false, std::nullopt);
  r.report_audio_event("chime", "alsa", true, std::nullopt);
  s = r.get_status();
  ASSERT_EQ(s.audio.recent_failures.size(), 1u);
  EXPECT_EQ(s.audio.recent_failures[0], "Failed to play 'chime': unknown");
  ASSERT_EQ(s.issues.size(), 1u);
  EXPECT_EQ(s.issues[0].suggested_action, "Check audio system availability. Install mpv or aplay.");
  EXPECT_EQ(s.recent_events[0].message, "Played 'chime' with alsa");
  EXPECT_EQ(s.recent_events[1].severity, "error");
  EXPECT_TRUE(s.audio.last_sound->success);

  // Every list keeps its newest 100; a snapshot carries the newest 10 events, newest first.
  for (int i = 0; i < 150; ++i) r.report_audio_event("s" + std::to_string(i), "p", false, "e");
  s = r.get_status();
  EXPECT_EQ(s.audio.recent_failures.size(), 100u);
  EXPECT_EQ(s.audio.recent_failures.back(), "Failed to play 's149': e");
  EXPECT_EQ(s.audio.recent_failures.front(), "Failed to play 's50': e");
  EXPECT_EQ(s.issues.size(), 100u);
  ASSERT_EQ(s.recent_events.size(), 10u);
  EXPECT_EQ(s.recent_events[0].message, "Failed to play 's149': e");
  EXPECT_EQ(s.recent_events[9].message, "Failed to play 's140': e");
  EXPECT_EQ(r.get_critical_issues().size(), 100u);

  // Only the exact word "healthy" counts: a capital letter or a trailing space makes it another
  // state.
  const struct {
    const char* health;
    bool healthy;
  } words[] = {{"healthy", true}, {"Healthy", false}, {"healthy ", false}, {"initializing", false}};
  for (const auto& w : words) {
    r.update_health(w.health);
    EXPECT_EQ(r.is_healthy(), w.healthy) << w.health;
  }
}

TEST(StatusReporter, WritesAtMostOnceASecondAndKeepsUiCurrent) {
  testing::TempDir dir;
  FakeClock clock;
  StatusReporter r(clock.fn());
  r.enable_status_file(dir.file("s.json"));
  // Reads from disk on each call, so the checks see what was really written and not the reporter's
  // own state.
  const auto fps_in_file = [&] { return nlohmann::json::parse(read_file(dir.file("s.json")))["ui"]["fps"].get<double>(); };
  // Nothing has been written before, so the first change goes out at once and starts the
  // one-second limit.
  r.update_ui(UIStatus{true, 60.0f, "graph", true, {}});
  EXPECT_EQ(fps_in_file(), 60.0);
  clock.now += 200ms;
  r.update_ui(UIStatus{true, 59.5f, "graph", true, {}});
  EXPECT_EQ(fps_in_file(), 60.0);  // held back
  // 200 ms have passed since the write, so 0.8 s remain. An empty result would become -1 and fail.
  EXPECT_NEAR(r.flush_held_back().value_or(-1), 0.8, 1e-9) << "due when the second since the write has passed";
  EXPECT_EQ(fps_in_file(), 60.0);
  // Now 1.1 s since the write. The update brings no new value, but it still has to let the waiting
  // one through.
  clock.now += 900ms;
  r.update_ui(UIStatus{true, 59.5f, "graph", true, {}});  // unchanged, but the held change is due
  EXPECT_EQ(fps_in_file(), 59.5);
  EXPECT_FALSE(r.flush_held_back()) << "nothing waits";
  // No later change comes to write the held one: the flush writes it once due.
  clock.now += 100ms;
  r.update_ui(UIStatus{true, 30.0f, "graph", true, {}});
  // Held back 100 ms after the last write and flushed 900 ms later: at exactly one second the
  // write is due. The empty result means that nothing is waiting any more.
  clock.now += 900ms;
  EXPECT_FALSE(r.flush_held_back());
  EXPECT_EQ(fps_in_file(), 30.0);
  // This change comes at the very instant of the last write and would be held back; force_write
  // ignores the limit.
  r.update_health("healthy");
  r.force_write();
  EXPECT_EQ(nlohmann::json::parse(read_file(dir.file("s.json")))["health"], "healthy");
}

// The file is replaced only when what it says changed: a change that comes back to what the file
// holds, or a snapshot differing only in its time, leaves the file (its inode and timestamp) as
// it was; a forced write always replaces it.
TEST(StatusReporter, RewritesOnlyWhenTheContentChanged) {
  testing::TempDir dir;
  FakeClock clock;
  StatusReporter r(clock.fn());
  const auto file = dir.file("s.json");
  r.enable_status_file(file);
  // The inode changes when the file is replaced by another one, and the timestamp when new content
  // is written. Together they show whether a write happened and that it did not go into the
  // existing file.
  const auto written = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return std::pair{st.st_ino, nlohmann::json::parse(read_file(file))["timestamp"].get<std::string>()};
  };
  r.update_ui(UIStatus{true, 1.0f, "graph", true, {}});
  auto last = written();
  const std::string health = r.get_status().health;
  // The steps run in order and each starts from the state the one before it left. A pause of 2 s
  // is longer than the write limit, so in those steps only the content decides. In the third step
  // the flush is due 1.5 s after the last write but finds the health word restored.
  const struct {
    std::function<void()> change;
    bool rewritten;
  } steps[] = {
      {[&] { clock.now += 2s, r.update_ui(UIStatus{true, 1.0f, "graph", true, {}}); }, false},
      {[&] { clock.now += 2s, r.update_ui(UIStatus{true, 0.99f, "graph", true, {}}); }, true},
      // Held back by the rate limit, a change and its undoing: the flush finds nothing new.
      {[&] { clock.now += 500ms, r.update_health("sick"), r.update_health(health), clock.now += 1s, r.flush_held_back(); }, false},
      {[&] { clock.now += 2s, r.update_health("healthy"); }, true},
      {[&] { clock.now += 2s, r.update_health("healthy"); }, false},
      {[&] { clock.now += 2s, r.force_write(); }, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].change();
    const auto now = written();
    EXPECT_EQ(now != last, steps[i].rewritten) << "step " << i;
    // Both must change or neither: a new timestamp in the old inode would be a write in place.
    EXPECT_EQ(now.first != last.first, now.second != last.second) << "step " << i;
    last = now;
  }
}

TEST(StatusFeed, TheFramesKeepTheWindowAndTheSoundTrue) {
  testing::TempDir dir;
  FakeClock clock;
  StatusReporter r(clock.fn());
  r.enable_status_file(dir.file("s.json"));
  r.update_modality("audio", false, false, "Not yet tested");
  StatusFeed feed;
  // The feed measures frames on this steady time, apart from the reporter's clock, so each has to
  // be moved on its own.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  const auto frame = [&](std::chrono::milliseconds at, std::uint64_t frames, bool window) {
    feed.frame(r, {t0 + at, frames, window, "graph", true, {"high_contrast"}, "window rendering"});
  };
  const auto file = [&] { return nlohmann::json::parse(read_file(dir.file("s.json"))); };

  // The reporter's own clock moves past its write limit before each report.
  clock.now += 2s;
  frame(0ms, 1, true);
  frame(500ms, 30, true);  // within the second: not reported
  clock.now += 2s;
  // 60 frames in the second since the first report give 60 fps. Had the call at 500 ms been taken
  // as a sample, it would be 31 frames in 0.5 s, or 62.
  frame(1000ms, 61, true);
  auto s = file();
  EXPECT_EQ(s["ui"], (nlohmann::json{{"window_open", true}, {"fps", 60.0}, {"active_view", "graph"},
                                     {"keyboard_shortcuts_enabled", true}, {"accessibility_features", {"high_contrast"}}}));
  EXPECT_EQ(s["modalities"]["visual2d"]["tested"], true);
  EXPECT_EQ(s["modalities"]["visual2d"]["reason"], "window rendering");

  // A headless frame is no open window; the screen stays as the window reported it.
  clock.now += 2s;
  // One more frame in the 2 s since the last report: 0.5 fps.
  frame(3000ms, 62, false);
  s = file();
  EXPECT_EQ(s["ui"]["window_open"], false);
  EXPECT_NEAR(s["ui"]["fps"].get<double>(), 0.5, 1e-6);

  // Silent only: before any sound the audio system is reported but audio is untested; a sound
  // through the silent backend tries no audio, so it stays untested and unavailable, as the
  // missing last sound says.
  audio::AudioManager::Options silent;
  silent.silent_only = true;
  audio::AudioSystemV2 sound(std::move(silent));
  clock.now += 2s;
  feed.audio(r, sound);
  s = file();
  EXPECT_EQ(s["audio"]["initialized"], true);
  EXPECT_EQ(s["audio"]["current_provider"], "none");
  EXPECT_EQ(s["audio"]["available_providers"].size(), 1u);
  // The one provider is listed but not available, so having a provider at all does not mean that
  // sound can be heard.
  EXPECT_EQ(s["audio"]["available_providers"][0]["available"], false);
  EXPECT_EQ(s["modalities"]["audio"]["tested"], false);
  sound.play("beep");
  // The sound is played in the background. Until the system is idle, the feed could still find the
  // state from before it.
  ASSERT_TRUE(sound.wait_idle(10s));
  clock.now += 2s;
  feed.audio(r, sound);
  clock.now += 2s;
  frame(5000ms, 70, false);  // the next report writes what the write limit held back
  s = file();
  EXPECT_EQ(s["audio"]["current_provider"], "Silent Mode");
  EXPECT_EQ(s["modalities"]["audio"]["available"], false);
  EXPECT_EQ(s["modalities"]["audio"]["tested"], false);
  EXPECT_EQ(s["audio"]["last_sound"], nullptr);
  // rfind from position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the reason open.
  EXPECT_EQ(s["modalities"]["audio"]["reason"].get<std::string>().rfind("Silent Mode: ", 0), 0u);
}

TEST(StatusReporter, FileFailuresAreLogged) {
  testing::TempDir dir;
  StatusReporter r;
  // Without a path the write is skipped with a warning, not an error.
  auto log = testing::capture_log([&] { r.write_status_file(); }, "warn");
  EXPECT_NE(log.find("Status file path not set - cannot write status file"), std::string::npos) << log;
  // The directory does not exist. Setting the path does not fail; the writes do.
  r.enable_status_file(dir.file("missing/s.json"));
  log = testing::capture_log([&] {
    r.force_write();
    // The second failure has to be logged like the first, so two lines are expected: an earlier
    // failure does not silence later ones.
    r.force_write();
  }, "error");
  std::size_t count = 0;
  for (auto at = log.find("Failed to write status file to"); at != std::string::npos; at = log.find("Failed to write status file to", at + 1)) ++count;
  EXPECT_EQ(count, 2u) << log;
  // A failed write must not create the missing directory.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// A reader polling while the file is rewritten always meets a whole document.
TEST(StatusReporter, ReadersNeverMeetAPartialFile) {
  testing::TempDir dir;
  StatusReporter r;
  r.enable_status_file(dir.file("s.json"));
  // The file has to exist before the reader starts, since a missing one reads as empty text and
  // would be counted as partial.
  r.force_write();
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const auto text = read_file(dir.file("s.json"));
      if (!nlohmann::json::accept(text)) ++partial;
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) {
    // The error text grows from 0 to 980 characters and then starts again, so the length of the
    // document keeps changing between writes.
    r.report_audio_event("sound", "provider", false, std::string(static_cast<std::size_t>(i % 50) * 20, 'x'));
    r.force_write();
  }
  done = true;
  // The counters are final only once the reader has ended.
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  // Without a single read, zero partial files would prove nothing.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace orvane::ui::selfaware
