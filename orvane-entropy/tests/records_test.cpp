/*
 * Checks the records that captures produce: their JSON text, the error messages, the zeroing of
 * their memory and the agreement of their scores with a separate Python program. The JSON tests
 * compare exact strings, so a change in field order or number format fails them. The memory tests
 * watch blocks through the release hook, or read a destroyed record's storage directly. The last
 * test builds captures from fixed seeds, writes one JSON object per line and pipes the file
 * through Python, which must answer ok for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "orvane/entropy/error.hpp"
#include "orvane/entropy/gesture.hpp"
#include "orvane/entropy/narrative.hpp"
#include "orvane/entropy/types.hpp"
#include "orvane/entropy/visual.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::entropy {
namespace {

std::string str(const WipingString& s) { return std::string(s.data(), s.size()); }
// Splits into seconds and nanoseconds, so 1999 becomes {1, 999'000'000}. The value must not be
// negative, as the casts to unsigned would wrap.
Duration ms(int v) { return Duration{static_cast<std::uint64_t>(v / 1000), static_cast<std::uint32_t>(v % 1000) * 1'000'000u}; }

TEST(Records, JsonForms) {
  EXPECT_EQ(str(to_json(Duration{1, 999'999'900})), R"({"secs":1,"nanos":999999900})");
  AudioEntropyData audio;
  audio.duration = Duration{1, 999'999'900};
  // Inside a record, durations are written as whole milliseconds, rounded down: this one becomes
  // 1999 and the 400 us below becomes 0. Only a Duration written by itself keeps its nanoseconds.
  audio.timestamps.push_back(Duration{1, 999'999'900});
  audio.timestamps.push_back(Duration{0, 400'000});
  audio.sample_rate = 44100;
  audio.samples.push_back(0.5f);
  audio.peak_amplitude = 0.1f;
  EXPECT_EQ(str(to_json(audio)),
            R"({"samples":[0.5],"sample_rate":44100,"duration":1999,"peaks":[],"timestamps":[1999,0],)"
            R"("peak_amplitude":0.1,"avg_amplitude":0.0,"quality_metrics":{"amplitude_entropy":0.0,)"
            R"("timing_entropy":0.0,"spectral_entropy":0.0,"dynamic_range":0.0,"overall_quality":0.0}})");

  Stroke s;
  s.points.push_back({1.5f, 2});
  // JSON has no NaN, so it is written as null and the array keeps its length.
  s.pressure.push_back(NAN);
  s.pressure.push_back(0.25f);
  s.color = {1, 2, 3, 4};
  EXPECT_EQ(str(to_json(s)),
            R"({"points":[{"x":1.5,"y":2.0}],"timestamps":[],"pressure":[null,0.25],"color":{"r":1,"g":2,"b":3,"a":4}})");

  VisualEntropyData visual;
  visual.canvas_size = {800, 600};
  EXPECT_EQ(str(to_json(EntropyCapture(std::move(visual)))),
            R"({"Visual":{"strokes":[],"canvas_size":[800,600],"total_coverage":0.0,"quality_metrics":)"
            R"({"movement_entropy":0.0,"spatial_entropy":0.0,"timing_entropy":0.0,"overall_quality":0.0}}})");

  NarrativeEntropyCapture typing;
  typing.start();
  // The loop also visits the literal's closing NUL, so five characters are typed and the first
  // backspace removes that NUL.
  for (char32_t c : U"a\"é\n") typing.add_char(c);
  typing.add_backspace();  // the NUL
  typing.add_backspace();  // the line feed
  typing.add_backspace();  // é, at byte 2
  const auto json = str(to_json(EntropyCapture(std::move(typing).finalize())));
  // Searching backwards from position 0 can only match at the start, so this tests the prefix; the
  // timings after it come from the real clock and vary.
  EXPECT_EQ(json.rfind(R"({"Narrative":{"text":"a\"","keystroke_timings":[)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("position":2,"deleted_char":"é"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("deleted_char":"\n")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("deleted_char":"\u0000")"), std::string::npos) << json;

  NarrativeEntropyData bad;
  // The byte 0xFF never occurs in UTF-8, so writing must throw instead of producing broken JSON.
  bad.text = "\xff";
  try {
    (void)to_json(bad);
    ADD_FAILURE() << "invalid UTF-8 was written";
  } catch (const EntropyError& e) {
    EXPECT_EQ(e.kind(), EntropyError::Kind::Serialization);
    EXPECT_STREQ(e.what(), "Failed to serialize entropy: text is not valid UTF-8");
  }
  EXPECT_STREQ(EntropyError::server_rejected(503, "busy").what(), "Server rejected entropy: 503 - busy");
  EXPECT_STREQ(EntropyError::network("HTTP request failed: refused").what(),
               "Network request failed: HTTP request failed: refused");
}

// Every block released while the hook is set: its size, and whether a non-zero byte was seen.
std::size_t released_blocks = 0;
std::size_t dirty_blocks = 0;
// The hook is given only the block and its size, so the counts live outside it. The loop stops at
// the first non-zero byte, counting a block once.
void watch(const void* data, std::size_t bytes) {
  ++released_blocks;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i)
    if (p[i] != 0) {
      ++dirty_blocks;
      break;
    }
}

TEST(Records, HumanInputStorageHoldsOnlyZerosWhenReleased) {
  released_blocks = dirty_blocks = 0;
  set_release_hook(watch);
  {
    NarrativeEntropyCapture typing;
    typing.start();
    // The literal has 8 characters, so its NUL is never picked. 3000 of them take 375 * 11 = 4125
    // bytes, well under the text cap.
    for (int i = 0; i < 3000; ++i) typing.add_char(U"story é€"[i % 8]);  // grows many times
    for (int i = 0; i < 100; ++i) typing.add_backspace();
    auto data = std::move(typing).finalize();
    const auto json = to_json(EntropyCapture(std::move(data)));
    GestureEntropyCapture g;
    for (int i = 0; i < 50; ++i) g.add_touch({{1.0f * i, 2}, 0.5f, ms(i)});
    auto moved = std::move(g).finalize();
  }
  // The hook is removed only after the block above has ended, so the destructors of the captures
  // and records in it are watched too.
  set_release_hook(nullptr);
  // Without this, the next check would also pass if no block had gone through the hook.
  EXPECT_GT(released_blocks, 20u);
  EXPECT_EQ(dirty_blocks, 0u);
}

TEST(Records, DestroyedRecordsLeaveNoTextInPlace) {
  // A short text lives inside the record itself: that storage is zeroed as well.
  alignas(NarrativeEntropyData) unsigned char place[sizeof(NarrativeEntropyData)];
  // Placement new keeps the storage in the test's hands, so its bytes can be searched after the
  // destructor has run.
  auto* data = new (place) NarrativeEntropyData;
  data->text = "pin 4711";
  data->~NarrativeEntropyData();
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(place), sizeof place).find("4711"), std::string::npos);

}

// The written JSON as Python's json module reads it, and the scores recomputed by an independent
// replica of the measures from the record's own fields.
TEST(Records, PythonReadsTheJsonAndAgreesOnTheScores) {
  testing::TempDir dir;
  std::string lines;
  auto add = [&](EntropyCapture c) {
    lines += str(to_json(c));
    lines += '\n';
  };
  for (int seed = 1; seed <= 6; ++seed) {
    std::chrono::steady_clock::time_point now{};
    NarrativeEntropyCapture typing([&] { return now; });
    typing.start();
    // The generator is a xorshift, which would stay at zero for ever if started there; none of the
    // six seeds gives zero. Fixed seeds make runs repeatable.
    std::uint32_t r = 2463534242u * seed;
    auto next = [&] {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      return r;
    };
    for (int i = 0; i < 40 * seed; ++i) {
      // Odd seeds allow steps of up to 900 ms, enough to pass the 500 ms pause limit, while even
      // seeds keep each step under 300 ms.
      now += std::chrono::microseconds(next() % (seed % 2 ? 900'000 : 300'000));
      // About one key in seven is a backspace, possibly on empty text. The literal below has 30
      // characters, so index 30 types its NUL.
      if (next() % 7 == 0) typing.add_backspace();
      else typing.add_char(U"Tales of é, €, 𝄞 and the sea. "[next() % 31]);
    }
    add(std::move(typing).finalize());

    VisualEntropyCapture drawing(640 + seed, 480);
    for (int s = 0; s < seed; ++s) {
      Stroke st;
      for (int p = 0; p < 5 + s; ++p) {
        // y can reach about 685 on a canvas 480 high, so the box can outgrow the canvas and
        // coverage meets its cap of 1. The times below are unordered, so some intervals run
        // backwards.
        st.points.push_back({static_cast<float>(next() % 6400) / 10.0f, static_cast<float>(next() % 4800) / 7.0f});
        st.timestamps.push_back(ms(static_cast<int>(next() % 2000)));
        st.pressure.push_back(0.5f);
      }
      st.color = {static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()), 7, 255};
      drawing.add_stroke(std::move(st));
    }
    add(std::move(drawing).finalize());

    GestureEntropyCapture moving;
    for (int i = 0; i < 3 * seed; ++i)
      moving.add_sensor_reading({static_cast<float>(next() % 100) / 9.0f, -1.25f, static_cast<float>(next() % 50) / 3.0f},
                                {0.1f, 0, 0}, ms(static_cast<int>(next() % 5000)));
    // Seed 1 adds a single touch, which is too few to form a path.
    for (int i = 0; i < 2 * seed - 1; ++i)
      moving.add_touch({{static_cast<float>(next() % 300) / 3.0f, static_cast<float>(next() % 200)}, 0.5f, ms(i)});
    add(std::move(moving).finalize());
  }
  const auto input = dir.write("captures.jsonl", lines);
  const std::string command = "/usr/bin/python3 " ORVANE_ENTROPY_REPLICA " < " + input.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // A status of 0 means the shell command ended normally with exit code 0; otherwise the output is
  // shown.
  EXPECT_EQ(pclose(pipe), 0) << out;
  std::string want;
  // Six seeds with three captures each make 18 lines, and each must be answered by one ok.
  for (int i = 0; i < 18; ++i) want += "ok\n";
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace orvane::entropy
