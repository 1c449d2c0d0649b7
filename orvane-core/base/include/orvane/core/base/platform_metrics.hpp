#pragma once
// Replaceable sources of host resource samples (processor and memory), used as an owned
// `PlatformMetrics`. `detect` picks the /proc source when it can be read, else the stub.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::core::platform_metrics {

struct ResourceSnapshot {
  float cpu_percent = 0.0f;
  std::uint64_t memory_total = 0;  // bytes
  std::uint64_t memory_used = 0;   // bytes
  std::size_t cpu_count = 1;

  friend bool operator==(const ResourceSnapshot&, const ResourceSnapshot&) = default;
};

/// "ResourceSnapshot { cpu_percent: 0.0, memory_total: 0, memory_used: 0, cpu_count: 4 }"
std::string debug_string(const ResourceSnapshot& s);

class PlatformMetrics {
 public:
  virtual ~PlatformMetrics() = default;
  virtual ResourceSnapshot snapshot() const = 0;
  /// Whether the source delivers real samples.
  virtual bool available() const = 0;
  virtual std::string_view source_id() const = 0;
};

/// No probing: zero load and memory, the real processor count.
class StubMetrics final : public PlatformMetrics {
 public:
  ResourceSnapshot snapshot() const override;
  bool available() const override { return false; }
  std::string_view source_id() const override { return "stub"; }
};

/// Samples /proc/stat and /proc/meminfo. The processor load is the busy share of the time that
/// passed since the previous sample (the first sample is taken at construction), so callers
/// polling at their own pace get the load of their interval without a sleep here.
class ProcMetrics final : public PlatformMetrics {
 public:
  explicit ProcMetrics(std::filesystem::path proc_root = "/proc");
  ResourceSnapshot snapshot() const override;
  bool available() const override { return true; }
  std::string_view source_id() const override { return "procfs"; }

  /// Whether `proc_root` holds readable stat and meminfo files.
  static bool readable(const std::filesystem::path& proc_root = "/proc");

 private:
  struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };
  static bool read_cpu_times(const std::filesystem::path& root, CpuTimes& out);

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  mutable CpuTimes last_{};
  mutable float last_percent_ = 0.0f;
};

/// Processors the process may run on (its affinity mask), at least 1.
std::size_t available_cpu_count() noexcept;

std::unique_ptr<PlatformMetrics> detect();

}  // namespace orvane::core::platform_metrics
