/*
 * Checks the resource metrics sources and the symlink helpers, on the live system and in temporary
 * directories. ProcMetrics takes the proc directory as an argument, so fixture files can stand in
 * for the kernel's. Its CPU load is the change between two samples, which makes the order of
 * writes and snapshots matter.
 */
#include <gtest/gtest.h>

#include "orvane/core/base/platform_metrics.hpp"
#include "orvane/core/base/platform_substrate.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::core {
namespace {

using namespace platform_metrics;
using orvane::testing::TempDir;

TEST(PlatformMetrics, StubAndDetectedSources) {
  StubMetrics stub;
  EXPECT_FALSE(stub.available());
  EXPECT_EQ(stub.source_id(), "stub");
  const auto s = stub.snapshot();
  EXPECT_GE(s.cpu_count, 1u);
  // The processor count differs by machine, so the expected text takes it from the snapshot.
  EXPECT_EQ(debug_string(s), "ResourceSnapshot { cpu_percent: 0.0, memory_total: 0, memory_used: 0, cpu_count: " +
                                 std::to_string(s.cpu_count) + " }");

  const auto detected = detect();
  ASSERT_TRUE(detected);
  EXPECT_TRUE(detected->available());
  EXPECT_EQ(detected->source_id(), "procfs");
  const auto live = detected->snapshot();
  EXPECT_GT(live.memory_total, 0u);
  EXPECT_LE(live.memory_used, live.memory_total);
  EXPECT_GE(live.cpu_percent, 0.0f);
  EXPECT_LE(live.cpu_percent, 100.0f);
}

TEST(PlatformMetrics, ProcSamplesFromFixtureFiles) {
  TempDir proc;
  auto stat = [&](std::string_view cpu_line) { proc.write("stat", std::string(cpu_line) + "\ncpu0 1 2 3 4\n"); };
  // user nice system idle iowait irq softirq steal
  stat("cpu  100 0 100 700 100 0 0 0 0 0");
  proc.write("meminfo", "MemTotal:       1000 kB\nMemFree:         100 kB\nMemAvailable:    250 kB\n");
  // Construction takes the first CPU sample, so stat must be written before it.
  ProcMetrics m(proc.path());

  // 300 busy of 400 jiffies since construction.
  stat("cpu  300 0 200 800 100 0 0 0 0 0");
  auto s = m.snapshot();
  // The total goes from 1000 to 1400 and idle from 700 to 800, so 300 / 400 = 75%.
  EXPECT_FLOAT_EQ(s.cpu_percent, 75.0f);
  EXPECT_EQ(s.memory_total, 1000u * 1024);
  // Used is the total less MemAvailable, 1000 - 250 kB; MemFree would give 900.
  EXPECT_EQ(s.memory_used, 750u * 1024);

  // No time passed: the previous interval's load stays.
  EXPECT_FLOAT_EQ(m.snapshot().cpu_percent, 75.0f);
  // Only idle time passed.
  stat("cpu  300 0 200 900 100 0 0 0 0 0");
  EXPECT_FLOAT_EQ(m.snapshot().cpu_percent, 0.0f);

  // Old kernels without MemAvailable: free + buffers + cached.
  proc.write("meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 50 kB\n");
  // 1000 - (100 + 50 + 50) = 800 kB.
  EXPECT_EQ(m.snapshot().memory_used, 800u * 1024);

  // Unreadable files give zeros, never an error.
  std::filesystem::remove(proc.file("meminfo"));
  std::filesystem::remove(proc.file("stat"));
  s = m.snapshot();
  EXPECT_EQ(s.memory_total, 0u);
  EXPECT_FALSE(ProcMetrics::readable(proc.path()));
}

TEST(PlatformSubstrate, LinksAndRemoval) {
  TempDir dir;
  const auto target_dir = dir.file("target");
  std::filesystem::create_directory(target_dir);
  const auto link = dir.file("link");
  platform_substrate::platform_link(target_dir, link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), target_dir);
  // A second link at the same place fails and leaves the first alone.
  EXPECT_THROW(platform_substrate::platform_link(dir.file("elsewhere"), link), std::system_error);
  EXPECT_EQ(std::filesystem::read_symlink(link), target_dir);
  platform_substrate::remove_link(link);
  // symlink_status looks at the link itself; exists on the path alone would follow it to the
  // target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  EXPECT_TRUE(std::filesystem::is_directory(target_dir));
  // Removing a link that is already gone is an error, not a quiet success.
  EXPECT_THROW(platform_substrate::remove_link(link), std::system_error);
}

}  // namespace
}  // namespace orvane::core
