// The JSONL telemetry reader over real directories: which files count, which lines are skipped
// (with the rest kept), the series per section and key, their bindings, and the directory choice.
#include <utility>

#include <fstream>

#include <gtest/gtest.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/discovery/jsonl_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"

using namespace orvane::discovery;
using orvane::testing::TempDir;

namespace {
// Binary mode lets bytes such as \xff\xfe reach the disk unchanged. The temporary stream closes at
// the end of the statement, so the file is complete before the reader opens it.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
}  // namespace

TEST(JsonlTelemetry, SeriesPerSectionAndKey) {
  TempDir dir;
  // Only the lines at 0.5 and 2 give points for net.rx. Those between them are blank, not JSON,
  // without a section, or have a string as "t". The last line has no numeric key besides "t", so
  // its section must appear without a series.
  write(dir.file("a.jsonl"),
        "{\"t\":0.5,\"section\":\"net\",\"rx\":10,\"state\":\"ok\"}\n"
        "\n   \n not json\n{\"t\":1,\"rx\":3}\n{\"t\":\"x\",\"section\":\"net\",\"rx\":3}\n"
        "{\"t\":2,\"section\":\"net\",\"rx\":12.5}\n"
        "{\"t\":3,\"section\":\"quiet\",\"flag\":true}\n");
  // The line of invalid UTF-8 must not take its neighbours with it, and the last line counts
  // although no newline ends it.
  write(dir.file("b.jsonl"), "{\"t\":4,\"section\":\"net\",\"rx\":1}\n\xff\xfe\n{\"t\":5,\"section\":\"net\",\"rx\":2}");
  // Near misses of the file name. If one were read, the point (9, 99) would show up in the
  // comparison below.
  for (const char* skipped : {"c.JSONL", "d.json", "e.jsonl.bak", ".jsonl"})
    write(dir.file(skipped), "{\"t\":9,\"section\":\"net\",\"rx\":99}\n");
  // A directory with a matching name must not be opened as a file.
  std::filesystem::create_directory(dir.file("sub.jsonl"));

  const auto sections = read_telemetry_dir(dir.path());
  ASSERT_EQ(sections.size(), 2u);
  ASSERT_TRUE(sections.count("quiet"));
  EXPECT_TRUE(sections.at("quiet").empty());
  const auto& rx = sections.at("net").at("rx");
  // File order is the listing's: compare as a set of points.
  std::vector<std::pair<double, double>> points;
  // times and values run in parallel: index i in both is one point.
  for (std::size_t i = 0; i < rx.times.size(); ++i) points.emplace_back(rx.times[i], rx.values[i]);
  std::sort(points.begin(), points.end());
  EXPECT_EQ(points, (std::vector<std::pair<double, double>>{{0.5, 10}, {2, 12.5}, {4, 1}, {5, 2}}));
  // The text value "state" must not have become a series beside rx.
  EXPECT_EQ(sections.at("net").size(), 1u);

  // The section "quiet" has no series, so it adds no binding and net.rx stays the only one.
  const auto bindings = telemetry_to_bindings(sections);
  ASSERT_EQ(bindings.size(), 1u);
  const auto* ts = bindings[0].get_if<orvane::types::DataBinding::TimeSeries>();
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->id, "net.rx");
  EXPECT_EQ(ts->label, "net — rx");
  EXPECT_EQ(ts->x_label, "time (s)");
  EXPECT_EQ(ts->y_label, "rx");
  EXPECT_EQ(ts->unit, "");
  EXPECT_EQ(ts->x_values, rx.times);

  if (const auto e = orvane::testing::catch_error<DiscoveryError>([&] { read_telemetry_dir(dir.file("missing")); })) {
    EXPECT_STREQ(e->what(), "I/O error");
  }
  // This directory was made above and left empty: with nothing to read, the result is an empty
  // map.
  EXPECT_TRUE(read_telemetry_dir(dir.file("sub.jsonl")).empty());
}

TEST(JsonlTelemetry, DirectoryChoice) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("data") / "orvane" / "telemetry");
  std::filesystem::create_directory(dir.file("explicit"));
  // This fixed path lies outside the temporary directory, so the test notes whether it exists and
  // the last case accepts the matching answer.
  const auto legacy_exists = std::filesystem::is_directory("/tmp/orvane-telemetry");
  const auto xdg_dir = dir.file("data") / "orvane" / "telemetry";
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_TELEMETRY_DIR", dir.file("explicit").string()}}),
                         [&] { EXPECT_EQ(telemetry_dir(), dir.file("explicit")); });
  // A named directory that does not exist is passed over, and the choice moves on to
  // orvane/telemetry under XDG_DATA_HOME.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_TELEMETRY_DIR", dir.file("missing").string()},
                           {"XDG_DATA_HOME", dir.file("data").string()}}),
                         [&] { EXPECT_EQ(telemetry_dir(), xdg_dir); });
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_TELEMETRY_DIR", ""}, {"XDG_DATA_HOME", dir.file("none").string()}}), [&] {
    if (legacy_exists) {
      EXPECT_EQ(telemetry_dir(), std::filesystem::path("/tmp/orvane-telemetry"));
    } else {
      EXPECT_FALSE(telemetry_dir());
    }
  });
}
