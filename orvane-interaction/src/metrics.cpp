/*
 * Converts metric snapshots to and from serial form, formats an uptime as text, and keeps a
 * bounded window of CPU readings. The Record blocks pair field names with member pointers, and the
 * read_value and write_value overloads at the end hand each type to read_record or write_record,
 * so a new member is serialised only once its Record lists it. CpuHistory is independent of this:
 * push feeds values_, and average, min and max rescan it on every call.
 */
#include "orvane/interaction/metrics.hpp"

#include <cmath>

#include <fmt/format.h>

#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
namespace mt = orvane::interaction::metrics;
template <> struct Record<mt::SystemResourceMetrics> {
  using T = mt::SystemResourceMetrics;
  static constexpr std::string_view name = "SystemResourceMetrics";
  static constexpr auto fields =
      std::make_tuple(field("cpu_percent", &T::cpu_percent), field("memory_used_mb", &T::memory_used_mb),
                      field("memory_total_mb", &T::memory_total_mb), field("memory_percent", &T::memory_percent),
                      field("uptime_seconds", &T::uptime_seconds));
};
template <> struct Record<mt::NerithApiMetrics> {
  using T = mt::NerithApiMetrics;
  static constexpr std::string_view name = "NerithApiMetrics";
  static constexpr auto fields =
      std::make_tuple(field("family_id", &T::family_id), field("active_veltans", &T::active_veltans),
                      field("graphs_available", &T::graphs_available), field("active_executions", &T::active_executions));
};
template <> struct Record<mt::SystemMetrics> {
  using T = mt::SystemMetrics;
  static constexpr std::string_view name = "SystemMetrics";
  static constexpr auto fields =
      std::make_tuple(field("timestamp", &T::timestamp), field("system", &T::system), field("nerith_api", &T::nerith_api));
};
}  // namespace orvane::core::serial

namespace orvane::interaction::metrics {

namespace serial = core::serial;

// Leftover seconds are dropped, not rounded: 90061 s gives d = 1, h = 3661 / 3600 = 1 and m = 61 /
// 60 = 1, so "1d 1h 1m", while 59 s gives "0m".
std::string format_uptime(std::uint64_t s) {
  const std::uint64_t d = s / 86400, h = (s % 86400) / 3600, m = (s % 3600) / 60;
  if (s >= 86400) return fmt::format("{}d {}h {}m", d, h, m);
  // Whole days have already returned, so the remainder here is s itself.
  if (s % 86400 >= 3600) return fmt::format("{}h {}m", h, m);
  return fmt::format("{}m", m);
}

std::string SystemMetrics::uptime_formatted() const { return format_uptime(system.uptime_seconds); }

void CpuHistory::push(float reading) {
  // The empty check matters when max_size_ is 0: popping an empty container is undefined, and such
  // a history simply holds the newest reading.
  if (values_.size() >= max_size_ && !values_.empty()) values_.pop_front();
  values_.push_back(reading);
}

float CpuHistory::average() const {
  if (values_.empty()) return 0.0f;
  float sum = 0.0f;
  for (float v : values_) sum += v;
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(values_.size()));
}

float CpuHistory::min() const {
  // Starting at 100 makes an empty history report 100 and caps the result there; fmin skips NaN
  // readings.
  float m = 100.0f;
  for (float v : values_) m = std::fmin(m, v);
  return m;
}

float CpuHistory::max() const {
  // Mirror of min(): an empty history reports 0, and the result never falls below it.
  float m = 0.0f;
  for (float v : values_) m = std::fmax(m, v);
  return m;
}

void read_value(serial::Source& s, SystemResourceMetrics& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, NerithApiMetrics& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, SystemMetrics& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SystemResourceMetrics& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const NerithApiMetrics& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const SystemMetrics& v) { serial::write_record(s, v); }

}  // namespace orvane::interaction::metrics
