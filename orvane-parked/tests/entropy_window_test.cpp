/*
 * Tests the entropy window in steps: its display functions alone, the window driven by direct
 * calls, the window drawn in headless frames, and whole uploads to a local python sink. A capture
 * goes from Idle through Recording to Stopped, then is discarded or sent. Uploads run in a child
 * process, since the endpoint is read from the environment, and report back as JSON text. The
 * memory scan works on masked stories: mask hides them at compile time, type_story unmasks a few
 * characters per frame, and story_found_in_memory looks for what remained.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "orvane/testing/journal_helpers.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/entropy/wiping.hpp"
#include "orvane/testing/background_process.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/parked/ecosystem/human_entropy_window.hpp"

namespace orvane::ui::ecosystem {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace testing_support;

TEST(EntropyPresentation, StatesLabelsColoursAndTexts) {
  struct Case {
    CaptureState state;
    const char* label;
    const char* button;
    bool start, stop, send;
  };
  const Case cases[] = {{CaptureState::Idle, "Idle", "Start Capture", true, false, false},
                        {CaptureState::Recording, "Recording", "Stop Capture", false, true, false},
                        {CaptureState::Stopped, "Stopped", "Send to Entropy Source", false, false, true},
                        {CaptureState::Processing, "Processing", "Processing...", false, false, false}};
  for (const Case& c : cases) {
    // Passes a quality in each state, so whether it is shown depends on the state alone: while
    // recording and once stopped. The check after the loop covers the other condition, a missing
    // quality.
    const Presentation p = presentation(c.state, 0.5);
    EXPECT_STREQ(p.state_label, c.label);
    EXPECT_STREQ(p.button_label, c.button);
    EXPECT_EQ(p.start_enabled, c.start);
    EXPECT_EQ(p.stop_enabled, c.stop);
    EXPECT_EQ(p.send_discard_enabled, c.send);
    EXPECT_EQ(p.quality_shown, c.state == CaptureState::Recording || c.state == CaptureState::Stopped);
  }
  EXPECT_FALSE(presentation(CaptureState::Recording, std::nullopt).quality_shown);
  const desktop::Color32 green{0, 255, 0, 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255};
  // The limits themselves belong to the lower colour: 0.7 is still yellow and 0.4 is already red,
  // while 0.71 and 0.41 lie just above them.
  const std::pair<double, desktop::Color32> colours[] = {{0.75, green}, {0.71, green}, {0.7, yellow},
                                                         {0.5, yellow}, {0.41, yellow}, {0.4, red}};
  for (auto [q, c] : colours) EXPECT_EQ(quality_color(q), c) << q;
  EXPECT_EQ(stopped_state_message(0.5), "Capture complete! Quality: 50.0%");
  EXPECT_EQ(stopped_state_message(std::nullopt), "Capture complete!");
  EXPECT_EQ(format_recording_duration(12.34), "12.3s");
  EXPECT_EQ(format_recording_duration(0), "0.0s");
  EXPECT_EQ(quality_to_percent_display(0.875), "87.5%");
  // The display rounds and does not cut off: 87.66 becomes 87.7, while 12.34 seconds above becomes
  // 12.3.
  EXPECT_EQ(quality_to_percent_display(0.8766), "87.7%");
  EXPECT_EQ(quality_to_percent_display(1), "100.0%");
}

TEST(EntropyUpload, GoesOnlyOverHttpsOrToThisMachine) {
  // Plain http is accepted for loopback only, which includes the whole 127 range, the IPv6 form
  // and localhost. A host name that merely begins like a loopback address is refused, so comparing
  // the front of the text would not do. Another scheme is refused even towards this machine.
  const std::pair<const char*, bool> cases[] = {
      {"https://entropy.example.org/api/v1/stream", true},
      {"http://127.0.0.1:8080/stream", true},
      {"http://127.8.9.10/stream", true},
      {"http://[::1]:9000/", true},
      {"http://localhost:9000/", true},
      {"http://192.0.2.10/stream", false},
      {"http://entropy.example.org/stream", false},
      {"http://127.0.0.1.example.org/", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
  };
  for (auto [url, ok] : cases) EXPECT_EQ(!upload_refusal(url).has_value(), ok) << url;
  // Being allowed and being encrypted are separate questions: http to loopback passes the check
  // above but does not count as encrypted.
  EXPECT_TRUE(upload_encrypted("https://entropy.example.org/"));
  EXPECT_FALSE(upload_encrypted("http://127.0.0.1/"));
}

TEST(EntropyWindow, OnlyNarrativeRecordsAndEveryWayOutOfStoppedReleasesTheCapture) {
  HumanEntropyWindow w;
  EXPECT_EQ(w.state, CaptureState::Idle);
  EXPECT_EQ(w.modality, EntropyModality::Audio);
  EXPECT_EQ(w.status, "Ready to capture human entropy");
  // Audio is the modality selected at first, and starting it only changes the status; the window
  // stays Idle.
  w.start_capture();
  EXPECT_EQ(w.state, CaptureState::Idle);
  EXPECT_EQ(w.status, "Modality not yet implemented");

  w.stop_capture();  // without a capture: still Stopped, quality untouched
  EXPECT_EQ(w.state, CaptureState::Stopped);
  EXPECT_FALSE(w.quality);
  w.discard();
  EXPECT_EQ(w.state, CaptureState::Idle);

  w.select_modality(EntropyModality::Narrative);
  EXPECT_EQ(w.status, "Selected: 📝 Narrative (Tell a Story)");
  w.start_capture();
  ASSERT_EQ(w.state, CaptureState::Recording);
  EXPECT_EQ(w.status, "Type your story...");
  desktop::FrameInput in;
  in.text = "Once upón";
  w.feed_input(in);
  // The same input object is used for the next frame, so its text must be cleared or it would be
  // typed a second time.
  in.text.clear();
  in.pressed = {desktop::key::Backspace};
  w.feed_input(in);
  // Backspace takes off the n only. The ó before it, two bytes in UTF-8, stays whole.
  EXPECT_EQ(w.narrative_capture->text(), "Once upó");
  w.update();
  ASSERT_TRUE(w.quality);
  w.stop_capture();
  EXPECT_EQ(w.status, "Capture stopped. Ready to send or discard.");
  in.text = "more";
  // This frame still carries the Backspace from before as well as the new text. The unchanged
  // capture shows that neither has an effect once stopped.
  w.feed_input(in);
  EXPECT_EQ(w.narrative_capture->text(), "Once upó") << "nothing is captured once stopped";
  w.discard();
  EXPECT_EQ(w.state, CaptureState::Idle);
  // Discarding drops the capture, its quality and its start time together, so the next recording
  // begins with nothing from this one.
  EXPECT_FALSE(w.narrative_capture);
  EXPECT_FALSE(w.quality);
  EXPECT_FALSE(w.capture_start);
  EXPECT_EQ(w.status, "Entropy discarded and zeroized.");
}

TEST(EntropyWindow, TextTypedIntoTheWindowReachesTheCaptureAndShowsReadOnly) {
  HumanEntropyWindow w;
  desktop::HeadlessFrames f({1000, 800});
  // One frame of the window: update runs before show, so what is drawn reflects the state after
  // the update.
  auto body = [&](desktop::Ui& ui) {
    w.update();
    w.show(ui);
  };
  // The first frame fills the journal of drawn items, which the next check reads.
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "(unavailable)"));
  ASSERT_TRUE(click_on(f, body, "selectable", "📝 Narrative (Tell a Story)"));
  EXPECT_EQ(w.modality, EntropyModality::Narrative);
  ASSERT_TRUE(click_on(f, body, "button", "🎙️ Start Capture"));
  ASSERT_EQ(w.state, CaptureState::Recording);
  // Seven characters are queued, two are taken back, and four follow: "Hi thre" becomes "Hi th"
  // and then "Hi there!". Text and key events must be handled in the order they were pushed for
  // this result.
  for (char32_t c : std::u32string(U"Hi thre")) f.push(desktop::InputEvent::text(c));
  f.press_key(desktop::key::Backspace);
  f.press_key(desktop::key::Backspace);
  for (char32_t c : std::u32string(U"ere!")) f.push(desktop::InputEvent::text(c));
  f.run_until_idle(body);
  ASSERT_TRUE(w.narrative_capture);
  EXPECT_EQ(w.narrative_capture->text(), "Hi there!");
  // The deleted characters are gone from the text, but the two key presses stay on record as data
  // of the capture.
  EXPECT_EQ(w.narrative_capture->backspace_events().size(), 2u);
  auto boxes = of_kind(f.journal(), "text_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"], "Hi there!");
  EXPECT_TRUE(has_text(f.journal(), "Quality:"));
  EXPECT_TRUE(of_kind(f.journal(), "text_field").empty()) << "the typed text cannot be edited";
  // The selector is closed while recording.
  ASSERT_TRUE(click_on(f, body, "selectable", "📝 Narrative (Tell a Story)"));
  // The click on the selector just before has not disturbed the recording, so the stop button is
  // still there to be found.
  ASSERT_TRUE(click_on(f, body, "button", "⏹️ Stop Capture"));
  EXPECT_EQ(w.state, CaptureState::Stopped);
  EXPECT_TRUE(has_text(f.journal(), stopped_state_message(w.quality)));
  ASSERT_TRUE(click_on(f, body, "button", "🗑️ Discard"));
  EXPECT_EQ(w.state, CaptureState::Idle);
}

// A story kept masked in the program: neither the test's own bytes nor the needles of the memory
// scan hold it in the clear, so a scan finds only what the window and its client left behind.
constexpr unsigned char kMask = 0xA5;
// Holds a story only in masked form, each byte combined with kMask by XOR. Applying the same XOR
// again gives the clear character.
struct MaskedStory {
  std::vector<unsigned char> bytes;
};
// Being consteval, this runs only in the compiler, so the clear literal is not needed at run time.
// N counts the terminating zero, which is why the result has N - 1 bytes and the loop stops one
// short.
template <std::size_t N>
consteval std::array<unsigned char, N - 1> mask(const char (&clear)[N]) {
  std::array<unsigned char, N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<unsigned char>(clear[i]) ^ kMask;
  return out;
}

// Types the story into the window a few characters a frame, as a person would; the frame's own
// text buffer is wiped after each frame, as the toolkit's would be.
void type_story(HumanEntropyWindow& w, const MaskedStory& story) {
  desktop::FrameInput in;
  // Room for eight characters is reserved up front and at most five are put in, so the string does
  // not move to a new buffer and leave an unwiped old one behind.
  in.text.reserve(8);
  // Takes five bytes a step, with the rest in the last one: a story of nine bytes arrives as five
  // and then four.
  for (std::size_t at = 0; at < story.bytes.size(); at += 5) {
    in.text.clear();
    for (std::size_t i = at; i < std::min(at + 5, story.bytes.size()); ++i)
      in.text.push_back(static_cast<char>(story.bytes[i] ^ kMask));
    w.feed_input(in);
    // Wipes the full capacity and not just the current size, so characters from a longer earlier
    // frame go as well.
    entropy::wipe_bytes(in.text.data(), in.text.capacity());
  }
}

// The mappings of this process where any 8 bytes in a row of the story lie.
std::vector<std::string> story_found_in_memory(const MaskedStory& story) {
  // The length searched for. A story of nine bytes has two such runs, and one shorter than eight
  // would have none and could never be found.
  constexpr std::size_t kRun = 8;
  std::unordered_set<std::uint64_t> runs;  // each run of the story, masked byte by byte
  std::array<bool, 256> in_story{};
  for (std::size_t i = 0; i + kRun <= story.bytes.size(); ++i) {
    std::uint64_t v = 0;
    std::memcpy(&v, story.bytes.data() + i, kRun);
    runs.insert(v);
  }
  // Marks which clear byte values occur at all. The table says nothing about their order, so it
  // does not hold the story itself.
  for (unsigned char b : story.bytes) in_story[b ^ kMask] = true;
  // Eight copies of the mask byte, so one XOR masks a whole run at once. As the bytes are equal,
  // the machine's byte order makes no difference.
  std::uint64_t mask64 = 0;
  std::memset(&mask64, kMask, sizeof mask64);

  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  // This file presents the process's own memory, with the address as the offset. A page that
  // cannot be read makes pread fail, where reading through a pointer would crash.
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  // The message takes the place of a finding, so a scan that could not run fails the test and does
  // not pass as an empty result.
  if (mem < 0) return {"cannot open /proc/self/mem"};
  std::vector<unsigned char> buf(std::size_t{1} << 20);
  for (std::string line; std::getline(maps, line);) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3 || perms[0] != 'r') continue;
    // These mappings are supplied by the kernel and do not hold data of the program.
    if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    bool hit = false;
    // Chunks overlap by a run's length so that no run is cut in two.
    for (unsigned long at = lo; at < hi && !hit;) {
      const std::size_t want = std::min<unsigned long>(buf.size(), hi - at);
      const ssize_t got = ::pread(mem, buf.data(), want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(kRun)) break;
      for (std::size_t i = 0; i + kRun <= static_cast<std::size_t>(got) && !hit; ++i) {
        // Compares the first and last byte with the table before anything is looked up, which
        // spares the hash set the positions that cannot match.
        if (!in_story[buf[i]] || !in_story[buf[i + kRun - 1]]) continue;
        std::uint64_t v = 0;
        std::memcpy(&v, buf.data() + i, kRun);
        // Masks the bytes just read and looks them up in masked form, so the set of runs never has
        // to hold clear text.
        hit = runs.contains(v ^ mask64);
      }
      // After a full chunk with more to come, steps back by one run: a chunk of 1048576 bytes
      // moves on by 1048568. At the end of the mapping it must not step back, or the last eight
      // bytes would be read again without end.
      at += static_cast<unsigned long>(got) - (static_cast<unsigned long>(got) == want && at + want < hi ? kRun : 0);
      // A short read means that the rest of the mapping cannot be read, so the scan goes on with
      // the next mapping.
      if (static_cast<std::size_t>(got) < want) break;
    }
    if (hit) found.push_back(line);
  }
  ::close(mem);
  return found;
}

// A python entropy source on 127.0.0.1 answering `mode`; the window records, stops and sends to it.
struct SinkRun {
  std::string status;     // the window's status once the upload ended
  // With a masked story this is only true or false, telling whether the sink wrote a record.
  json received;          // what the sink read with python's json
  // True if, straight after finalize_and_stream, the window was Processing, showed the streaming
  // status and had already let go of the capture.
  bool sent_at_once = false;
  std::vector<std::string> story_found;  // with a masked story: where its text was left in memory
};

// With `story`, types it instead of the fixed text and scans the process's memory once the upload
// has ended; the sink's record is then not read back, so that no later test process inherits it.
SinkRun send_to_sink(const std::string& mode, bool advance_past_timeout = false, const MaskedStory* story = nullptr) {
  testing::TempDir dir;
  testing::BackgroundProcess sink("/usr/bin/python3",
                                  {std::string(ORVANE_UI_FIXTURES) + "/ecosystem/entropy_sink.py", mode,
                                   dir.file("port").string(), dir.file("got.json").string()},
                                  {}, dir.file("sink.err"));
  // The sink writes its port into a file once it is running. Waits up to ten seconds for it, in
  // steps of 10 ms, because the URL cannot be built before.
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir.file("port")); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  const std::string url = "http://127.0.0.1:" + testing::slurp(dir.file("port")) + "/api/v1/entropy/stream";
  SinkRun run;
  // The endpoint is set for the child only, so this process's environment stays as it was. The
  // child's result comes back as text.
  const std::string text = testing::in_child({{"ENTROPY_SOURCE_ENDPOINT", url}}, [&] {
    // Runner and window share this clock, so the time-out moves only when the test advances it and
    // no test waits thirty real seconds.
    ManualClock clock;
    auto runner = std::make_shared<desktop::TaskRunner>(
        desktop::TaskRunnerOptions{.max_threads = 1, .max_tasks = 4, .clock = clock.fn()});
    HumanEntropyWindow w(runner, clock.fn());
    w.select_modality(EntropyModality::Narrative);
    w.start_capture();
    desktop::FrameInput in;
    if (story) {
      type_story(w, *story);
    } else {
      in.text = "The quick brown fox";
      w.feed_input(in);
    }
    w.stop_capture();
    w.finalize_and_stream();
    // Taken before the first update, so it shows what the call itself did and not what a later
    // frame made of the answer.
    const bool at_once = w.state == CaptureState::Processing && w.status == "Streaming to entropy source..." &&
                         !w.narrative_capture;
    if (advance_past_timeout) {
      // Wait for the request to arrive, then let the injected clock pass the time-out.
      for (int i = 0; i < 1000 && !std::filesystem::exists(dir.file("got.json")); ++i)
        std::this_thread::sleep_for(milliseconds(10));
      // Tests both sides of the limit: after 29 seconds the upload must still be running, and one
      // more second reaches 30. An early end returns text that is not JSON, which the parent
      // reports as a failure.
      clock.advance(seconds(29));
      w.update();
      if (w.status != "Streaming to entropy source...") return "early: " + w.status;
      clock.advance(seconds(1));
    }
    // The window learns of the end of the upload through update, so it is called repeatedly, for
    // about ten seconds of real time at most.
    for (int i = 0; i < 1000 && w.state == CaptureState::Processing; ++i) {
      w.update();
      if (w.state == CaptureState::Processing) std::this_thread::sleep_for(milliseconds(10));
    }
    json out{{"status", w.status}, {"at_once", at_once}};
    // The scan has to run here in the child, whose memory held the typed text, and while the
    // window still exists.
    if (story) out["found"] = story_found_in_memory(*story);
    return out.dump();
  });
  json got;
  try {
    // Text that is not JSON, such as the early notice above, lands in the catch block and is shown
    // as the failure message.
    got = json::parse(text);
  } catch (const std::exception&) {
    ADD_FAILURE() << text;
    return run;
  }
  run.status = got["status"];
  run.sent_at_once = got["at_once"];
  if (story) {
    run.story_found = got["found"].get<std::vector<std::string>>();
    run.received = std::filesystem::exists(dir.file("got.json"));
  } else if (std::filesystem::exists(dir.file("got.json"))) {
    run.received = json::parse(testing::slurp(dir.file("got.json")));
  }
  // The sink is stopped only after its record has been looked at, and before the temporary
  // directory goes away.
  sink.stop_with(SIGTERM);
  return run;
}

TEST(EntropyUpload, ThePythonSourceReadsTheRecordAndTheStatusFollowsItsAnswer) {
  const SinkRun ok = send_to_sink("200");
  EXPECT_TRUE(ok.sent_at_once);
  EXPECT_EQ(ok.status, "✅ Entropy accepted by entropy source");
  EXPECT_EQ(ok.received["content_type"], "application/json");
  EXPECT_EQ(ok.received["path"], "/api/v1/entropy/stream");
  // The record must hold one variant with exactly the five fields listed next, so a renamed or
  // added field is noticed here.
  EXPECT_EQ(ok.received["variants"], json::array({"Narrative"}));
  EXPECT_EQ(ok.received["fields"],
            json::array({"backspace_events", "keystroke_timings", "pause_durations", "quality_metrics", "text"}));
  EXPECT_EQ(ok.received["text"], "The quick brown fox");

  // A refusal comes after the record has arrived: the sink still has the full text, and the status
  // gives the code it answered with.
  const SinkRun refused = send_to_sink("500");
  EXPECT_EQ(refused.status, "❌ Entropy upload failed: HTTP 500");
  EXPECT_EQ(refused.received["text"], "The quick brown fox");

  // The sink accepts the request but does not answer, so the moved clock ends the upload and not
  // the network.
  const SinkRun silent = send_to_sink("silent", true);
  EXPECT_EQ(silent.status, "❌ Entropy upload failed: HTTP request timed out after 30s");
}

// After the upload has ended, however it ended, no run of the typed story is left anywhere in the
// process: not in the capture, the JSON body, the client's request or the buffers they grew from.
// A story short enough to sit inside its string object is scanned for as well as a long one.
TEST(EntropyUpload, NoTypedTextIsLeftInMemoryAfterTheUpload) {
  // Runs of a story in plain words may lie in memory by chance (another test's text); these not.
  static constexpr auto kLong = mask("qZx7Vw kJ9pLm3 rT8yBn2 hG5dSa1 wE4cXv6 uI0oPq9 zM2nBk7 yH6tRf3");
  // Nine characters fit into the buffer inside a std::string object, so no heap block is involved.
  // That is a different place to wipe than the one the long story uses.
  static constexpr auto kShort = mask("zQ8x kV3j");
  const MaskedStory long_story{{kLong.begin(), kLong.end()}}, short_story{{kShort.begin(), kShort.end()}};
  // The long story goes through success, refusal and time-out, each of which ends the upload
  // differently. The short one repeats the success.
  const struct {
    const char* mode;
    bool timeout;
    const MaskedStory* story;
    const char* status;
  } cases[] = {
      {"200", false, &long_story, "✅ Entropy accepted by entropy source"},
      {"500", false, &long_story, "❌ Entropy upload failed: HTTP 500"},
      {"silent", true, &long_story, "❌ Entropy upload failed: HTTP request timed out after 30s"},
      {"200", false, &short_story, "✅ Entropy accepted by entropy source"},
  };
  for (const auto& c : cases) {
    const SinkRun run = send_to_sink(c.mode, c.timeout, c.story);
    EXPECT_EQ(run.status, c.status) << c.mode;
    // Without this check an upload that never sent anything could pass, as an empty scan alone
    // does not show that the story was delivered.
    EXPECT_EQ(run.received, true) << c.mode << ": the sink got no record";
    EXPECT_EQ(run.story_found, std::vector<std::string>{}) << c.mode << ", " << c.story->bytes.size() << " bytes";
  }
}

TEST(EntropyUpload, NoEndpointOrAPlainUrlToAnotherHostSendsNothingAndWipes) {
  struct Case {
    std::optional<std::string> endpoint;
    std::string status;
  };
  // In both cases the decision falls before any request: one has no endpoint at all, the other
  // names a different host over plain http. The second status names the host that needs https.
  const Case cases[] = {
      {std::nullopt, "⚠️ Entropy source not found. Entropy discarded."},
      {"http://192.0.2.10:8080/stream",
       "⚠️ Entropy not sent: plain http goes only to this machine; 192.0.2.10 needs https. Entropy discarded."},
  };
  for (const Case& c : cases) {
    const std::string text = testing::in_child({{"ENTROPY_SOURCE_ENDPOINT", c.endpoint}}, [] {
      HumanEntropyWindow w;
      w.select_modality(EntropyModality::Narrative);
      w.start_capture();
      desktop::FrameInput in;
      in.text = "secret words";
      w.feed_input(in);
      w.stop_capture();
      w.finalize_and_stream();
      // Read straight after finalize_and_stream, with no update in between, so the refusal must
      // have returned the window to Idle and released capture and quality within that call.
      return json{{"status", w.status},
                  {"idle", w.state == CaptureState::Idle},
                  {"uploading", w.uploading()},
                  {"held", w.narrative_capture.has_value() || w.quality.has_value()}}
          .dump();
    });
    json got = json::parse(text);
    EXPECT_EQ(got["status"], c.status);
    EXPECT_EQ(got["idle"], true);
    EXPECT_EQ(got["uploading"], false);
    EXPECT_EQ(got["held"], false);
  }
}

}  // namespace
}  // namespace orvane::ui::ecosystem
