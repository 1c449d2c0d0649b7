#pragma once
// The reading source the system dashboard and the two tools share: the platform's resource
// source with its newest snapshot, and a scan of the process table under /proc.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/core/base/platform_metrics.hpp"

namespace orvane::ui::tools {

namespace pm = core::platform_metrics;

class ProcStats {
 public:
  /// Over the source `detect` gives.
  ProcStats();
  explicit ProcStats(std::unique_ptr<pm::PlatformMetrics> source);

  /// Takes a snapshot, keeps it as the last one and returns its processor load.
  float cpu_usage();
  const pm::ResourceSnapshot& last_snapshot() const { return last_snapshot_; }
  const pm::PlatformMetrics& source() const { return *metrics_; }

 private:
  std::unique_ptr<pm::PlatformMetrics> metrics_;
  pm::ResourceSnapshot last_snapshot_{0.0f, 0, 0, 0};
};

/// "ProcStats { last_snapshot: ResourceSnapshot { .. }, .. }"
std::string debug_string(const ProcStats& stats);

/// Whether the detected source delivers real samples.
bool proc_available();

/// One process as the viewer lists it.
struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
  float cpu_percent = 0;  // of one processor over the last interval, as top shows it
  std::uint64_t memory_bytes = 0;  // resident set
  bool operator==(const ProcessInfo&) const = default;
};

/// Reads pid, name, processor time and resident memory of every process under a /proc root.
/// A process's share is its user plus system time since the previous scan over the wall time
/// between the scans; a process first seen shows 0.
class ProcessScanner {
 public:
  using Clock = std::chrono::steady_clock;
  /// At most this many processes are read per scan.
  static constexpr std::size_t kMaxProcesses = 65536;

  explicit ProcessScanner(std::filesystem::path proc_root = "/proc");
  std::vector<ProcessInfo> scan(Clock::time_point now = Clock::now());

 private:
  std::filesystem::path root_;
  std::unordered_map<std::uint32_t, std::uint64_t> prev_ticks_;
  Clock::time_point prev_time_{};
  bool has_prev_ = false;
  long ticks_per_second_;
  std::uint64_t page_size_;
};

/// The fields of one /proc/PID/stat line: the name between the first "(" and the last ")",
/// utime + stime (fields 14 and 15) and rss in pages (field 24). False when the line is malformed.
struct StatLine {
  std::string name;
  std::uint64_t ticks = 0;
  std::uint64_t rss_pages = 0;
};
bool parse_stat_line(std::string_view line, StatLine& out);

}  // namespace orvane::ui::tools
