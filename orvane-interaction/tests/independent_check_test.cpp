// Texts this library writes, read back by independent parsers: python3's datetime for the
// event timestamps, numpy's float32 repr for the 32-bit float fields.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <string>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/result.hpp"
#include "orvane/interaction/sensor_ipc.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::interaction {
namespace {

// Runs `script` under python3 with `input` on its standard input; returns what it printed.
std::string run_python(const std::string& script, const std::string& input) {
  // The directory object lives until the function returns, so both files still exist while python
  // runs.
  orvane::testing::TempDir dir;
  // Each stream is a temporary that closes at the end of its statement. The text is therefore
  // flushed to disk before the command below reads it.
  std::ofstream(dir.path() / "check.py") << script;
  std::ofstream(dir.path() / "input.txt") << input;
  // Standard error joins the output, so a python traceback ends up in the returned text and is
  // shown by the failing test.
  const std::string cmd = "/usr/bin/python3 '" + (dir.path() / "check.py").string() + "' < '" +
                          (dir.path() / "input.txt").string() + "' 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(IndependentChecks, EventTimestampsReadBackToTheirInstant) {
  std::string lines;
  // The fractions range from none through whole milliseconds and microseconds down to single
  // nanoseconds, so python meets each length of fraction.
  for (const std::uint32_t n : {0u, 500'000'000u, 1'000u, 7u, 123'456'789u, 999'999'999u}) {
    core::UtcDateTime t = core::UtcDateTime::parse_rfc3339("2026-02-28T23:59:59Z");
    t.nanos = n;
    const auto e = InteractionEvent::from_result({intent::Dismiss{}, {}, {}, 1, 0}, "test", [t] { return t; });
    // python keeps microseconds: the instant to that precision.
    const long long micros = static_cast<long long>(t.seconds.time_since_epoch().count()) * 1'000'000 + n / 1000;
    // One line holds the written text and the expected count of microseconds. The integer division
    // cuts: 123456789 ns gives 123456, and 7 ns gives 0.
    lines += e.timestamp + " " + std::to_string(micros) + "\n";
  }
  const std::string out = run_python(R"(import sys
from datetime import datetime, timezone, timedelta
bad = 0
for line in sys.stdin.read().splitlines():
    text, micros = line.split()
    d = datetime.fromisoformat(text)
    got = (d - datetime(1970, 1, 1, tzinfo=timezone.utc)) // timedelta(microseconds=1)
    if d.utcoffset() != timedelta(0) or got != int(micros):
        bad += 1
        print(text, got, micros)
print("bad", bad)
)", lines);
  // The script prints its tally last, so a crash or a missing module leaves no "bad 0" and fails
  // the test too.
  EXPECT_NE(out.find("bad 0"), std::string::npos) << out;
}

TEST(IndependentChecks, Float32FieldsMatchNumpy) {
  // The values include the largest finite float, the smallest normal one, and 16777217, which a
  // 32-bit float cannot hold and which becomes 16777216 before it is written.
  const float values[] = {0.1f, 1.0f, 3.4028235e38f, 1.17549435e-38f, 1e-7f, 123.456f, -2.5f, 16777217.0f, 0.3f};
  std::string lines;
  for (const float v : values) {
    const std::string json = core::serial::write_json(sensor::SensorEventIpc{sensor::ipc::PointerMove{v, v, 0}});
    const auto x = json.find("\"x\":") + 4;
    // The number runs from just after the four characters of "x": to the next comma. The bit
    // pattern goes along as an integer, so python knows the exact float without reading any
    // decimal text.
    lines += json.substr(x, json.find(',', x) - x) + " " + std::to_string(std::bit_cast<std::uint32_t>(v)) + "\n";
  }
  const std::string out = run_python(R"(import sys
import numpy as np
bad = 0
for line in sys.stdin.read().splitlines():
    text, bits = line.split()
    want = np.array([int(bits)], dtype=np.uint32).view(np.float32)[0]
    # the same shortest text as numpy's repr, and it reads back to the same float32
    if np.float32(text) != want or float(repr(want)) != float(text):
        bad += 1
        print(text, repr(want))
print("bad", bad)
)", lines);
  EXPECT_NE(out.find("bad 0"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvane::interaction
