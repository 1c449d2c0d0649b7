/*
 * Samples CPU load, memory use and CPU count on Linux. detect picks ProcMetrics when its stat and
 * meminfo files can be read and falls back to StubMetrics, which fills in the CPU count alone. CPU
 * load is a difference between two readings of cumulative counters, so ProcMetrics keeps the last
 * reading and the last percentage under a mutex from one snapshot to the next.
 */
#include "orvane/core/base/platform_metrics.hpp"

#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "orvane/core/base/number_text.hpp"

namespace orvane::core::platform_metrics {

std::string debug_string(const ResourceSnapshot& s) {
  std::string pct;
  append_f32_plain(pct, s.cpu_percent);
  return fmt::format("ResourceSnapshot {{ cpu_percent: {}, memory_total: {}, memory_used: {}, cpu_count: {} }}", pct,
                     s.memory_total, s.memory_used, s.cpu_count);
}

std::size_t available_cpu_count() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this process may run on, which can be fewer than are online.
  // The call can fail where the kernel's mask is larger than cpu_set_t, and sysconf then answers.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

ResourceSnapshot StubMetrics::snapshot() const {
  ResourceSnapshot s;
  s.cpu_count = available_cpu_count();
  return s;
}

namespace {

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return !in.bad();
}

// "MemTotal:       16318480 kB" -> 16318480 (kB); false when the key is absent.
bool meminfo_value(std::string_view text, std::string_view key, std::uint64_t& kib) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // The colon test rejects longer names that merely begin with key, and matching at the line
    // start keeps Cached from finding SwapCached.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Parsing stops at the blank before the unit, so " kB" needs no removal.
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    return ec == std::errc();
  }
  return false;
}

}  // namespace

// Takes a first reading, so that the first snapshot already has an interval to measure.
ProcMetrics::ProcMetrics(std::filesystem::path proc_root) : root_(std::move(proc_root)) {
  read_cpu_times(root_, last_);
}

bool ProcMetrics::readable(const std::filesystem::path& proc_root) {
  std::string text;
  return read_file(proc_root / "stat", text) && read_file(proc_root / "meminfo", text);
}

bool ProcMetrics::read_cpu_times(const std::filesystem::path& root, CpuTimes& out) {
  std::string text;
  if (!read_file(root / "stat", text)) return false;
  // First line: "cpu  user nice system idle iowait irq softirq steal guest guest_nice".
  std::istringstream line(text.substr(0, text.find('\n')));
  std::string label;
  line >> label;
  if (label != "cpu") return false;
  // Eight fields end at steal. The kernel already includes guest time in user time, so adding the
  // guest fields would count it twice.
  std::uint64_t v[8] = {};
  int n = 0;
  while (n < 8 && line >> v[n]) ++n;
  // idle is the fourth field; without it no busy time can be derived. The later fields are
  // optional.
  if (n < 4) return false;
  std::uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += v[i];
  const std::uint64_t idle = v[3] + (n > 4 ? v[4] : 0);  // idle + iowait
  out.total = total;
  out.busy = total - idle;
  return true;
}

ResourceSnapshot ProcMetrics::snapshot() const {
  ResourceSnapshot s;
  s.cpu_count = available_cpu_count();

  std::string mem;
  if (read_file(root_ / "meminfo", mem)) {
    std::uint64_t total = 0, avail = 0;
    if (meminfo_value(mem, "MemTotal", total)) {
      if (!meminfo_value(mem, "MemAvailable", avail)) {
        // Kernels before 3.14: free + buffers + page cache.
        std::uint64_t free = 0, buffers = 0, cached = 0;
        meminfo_value(mem, "MemFree", free);
        meminfo_value(mem, "Buffers", buffers);
        meminfo_value(mem, "Cached", cached);
        avail = free + buffers + cached;
      }
      // The fallback sum may exceed the total, and the unsigned subtraction below would then wrap.
      if (avail > total) avail = total;
      s.memory_total = total * 1024;
      s.memory_used = (total - avail) * 1024;
    }
  }

  CpuTimes now;
  // The method is const but updates the saved reading. The lock is taken before the file is read,
  // so a thread cannot store an older reading over a newer one.
  std::lock_guard lock(mutex_);
  if (read_cpu_times(root_, now)) {
    // These tests keep the unsigned differences from wrapping. If total grew by 200 and busy by
    // 50, the load is 25 percent.
    if (now.total > last_.total && now.busy >= last_.busy) {
      const double d_total = static_cast<double>(now.total - last_.total);
      const double d_busy = static_cast<double>(now.busy - last_.busy);
      last_percent_ = static_cast<float>(d_busy > d_total ? 100.0 : 100.0 * d_busy / d_total);
    }
    // No time passed: keep the previous interval's load. Counters went back: start over.
    if (now.total != last_.total) last_ = now;
  }
  // When stat cannot be read, this repeats the last known load.
  s.cpu_percent = last_percent_;
  return s;
}

std::unique_ptr<PlatformMetrics> detect() {
  if (ProcMetrics::readable()) return std::make_unique<ProcMetrics>();
  return std::make_unique<StubMetrics>();
}

}  // namespace orvane::core::platform_metrics
