#pragma once
// The coordination service's report of the host's resources and its own activity, and the
// short rolling series of CPU readings behind the metrics chart.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "orvane/core/state/device_state.hpp"

namespace orvane::interaction::metrics {

struct SystemResourceMetrics {
  float cpu_percent = 0.0f;
  std::uint64_t memory_used_mb = 0;
  std::uint64_t memory_total_mb = 0;
  float memory_percent = 0.0f;
  std::uint64_t uptime_seconds = 0;
};

struct NerithApiMetrics {
  std::string family_id;
  std::uint32_t active_veltans = 0;
  std::uint32_t graphs_available = 0;
  std::uint32_t active_executions = 0;
};

struct SystemMetrics {
  core::UtcDateTime timestamp;
  SystemResourceMetrics system;
  NerithApiMetrics nerith_api;
  /// "1d 1h 1m", "1h 0m", "59m": seconds are never shown.
  std::string uptime_formatted() const;
};

std::string format_uptime(std::uint64_t seconds);

class CpuHistory {
 public:
  CpuHistory() : CpuHistory(30) {}
  static CpuHistory with_capacity(std::size_t n) { return CpuHistory(n); }
  /// Drops the oldest first when full; a history of size 0 keeps the last reading.
  void push(float reading);
  std::vector<float> values() const { return {values_.begin(), values_.end()}; }
  float average() const;
  float min() const;  // from 100
  float max() const;  // from 0
  void clear() { values_.clear(); }
  std::size_t max_size() const { return max_size_; }

 private:
  explicit CpuHistory(std::size_t n) : max_size_(n) {}
  std::deque<float> values_;
  std::size_t max_size_;
};

void read_value(core::serial::Source& s, SystemResourceMetrics& v);
void read_value(core::serial::Source& s, NerithApiMetrics& v);
void read_value(core::serial::Source& s, SystemMetrics& v);
void write_value(core::serial::Sink& s, const SystemResourceMetrics& v);
void write_value(core::serial::Sink& s, const NerithApiMetrics& v);
void write_value(core::serial::Sink& s, const SystemMetrics& v);

}  // namespace orvane::interaction::metrics
