/*
 * Gathers processor and memory figures in two ways: a wrapper that holds the latest snapshot of a
 * metrics source, and a scanner that walks a proc directory for figures per process. A scan parses
 * the stat file of each numeric entry and compares its tick count with the one kept from the scan
 * before. The scanner must therefore live on between scans, and its first scan gives 0 percent
 * throughout.
 */
#include "orvane/ui/tools/proc_stats.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "orvane/desktop/text.hpp"

namespace orvane::ui::tools {

ProcStats::ProcStats() : ProcStats(pm::detect()) {}
ProcStats::ProcStats(std::unique_ptr<pm::PlatformMetrics> source) : metrics_(std::move(source)) {}

// Replaces the stored snapshot on every call; last_snapshot() then serves the other figures of the
// same reading.
float ProcStats::cpu_usage() {
  last_snapshot_ = metrics_->snapshot();
  return last_snapshot_.cpu_percent;
}

std::string debug_string(const ProcStats& stats) {
  return fmt::format("ProcStats {{ last_snapshot: {}, prev_process_times_len: 0, prev_total_cpu: 0, .. }}",
                     pm::debug_string(stats.last_snapshot()));
}

bool proc_available() { return pm::detect()->available(); }

bool parse_stat_line(std::string_view line, StatLine& out) {
  const auto open = line.find('(');
  // The name may itself hold blanks and parentheses, so the last ")" ends it: "7 (a) b) S" yields
  // "a) b".
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.name.assign(line.substr(open + 1, close - open - 1));
  // After ")": field 3 (state) onwards, separated by single blanks.
  std::string_view rest = line.substr(close + 1);
  int field = 2;
  std::uint64_t utime = 0, stime = 0, rss = 0;
  std::size_t i = 0;
  while (i < rest.size() && field < 24) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    ++field;
    std::uint64_t* slot = field == 14 ? &utime : field == 15 ? &stime : field == 24 ? &rss : nullptr;
    if (slot) {
      // rss may read negative for some kernel threads: treat it as 0.
      if (rest[i] == '-') *slot = 0;
      else if (std::from_chars(rest.data() + i, rest.data() + j, *slot).ec != std::errc{}) return false;
    }
    i = j;
  }
  // A line cut short before the resident size is refused, with only the name already written to
  // out.
  if (field < 24) return false;
  out.ticks = utime + stime;
  out.rss_pages = rss;
  return true;
}

ProcessScanner::ProcessScanner(std::filesystem::path proc_root)
    : root_(std::move(proc_root)),
      ticks_per_second_(std::max(1L, sysconf(_SC_CLK_TCK))),
      page_size_(static_cast<std::uint64_t>(std::max(1L, sysconf(_SC_PAGESIZE)))) {}

std::vector<ProcessInfo> ProcessScanner::scan(Clock::time_point now) {
  std::vector<ProcessInfo> out;
  std::unordered_map<std::uint32_t, std::uint64_t> ticks;
  const double elapsed = has_prev_ ? std::chrono::duration<double>(now - prev_time_).count() : 0.0;
  DIR* dir = opendir(root_.c_str());
  // Leaving here keeps the previous sample, so the next good scan measures over the longer span.
  if (!dir) return out;
  const int dfd = dirfd(dir);
  char buf[1024];
  StatLine stat;
  while (dirent* e = readdir(dir)) {
    if (out.size() >= kMaxProcesses) break;
    std::uint32_t pid = 0;
    const char* name = e->d_name;
    const char* end = name + std::strlen(name);
    // The whole entry name must be a number, which skips "self". A number too large for 32 bits
    // leaves pid at 0 and is skipped too.
    if (std::from_chars(name, end, pid).ptr != end || pid == 0) continue;
    char path[300];
    std::snprintf(path, sizeof path, "%s/stat", name);
    const int fd = openat(dfd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the process ended between the listing and the read
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0 || !parse_stat_line(std::string_view(buf, static_cast<std::size_t>(n)), stat)) continue;
    float cpu = 0;
    if (elapsed > 0) {
      // 50 more ticks over 2 s at 100 ticks per second give 25 percent. A count lower than before
      // means the pid now belongs to another process, which starts at 0.
      auto it = prev_ticks_.find(pid);
      if (it != prev_ticks_.end() && stat.ticks >= it->second)
        cpu = static_cast<float>(static_cast<double>(stat.ticks - it->second) / ticks_per_second_ / elapsed * 100.0);
    }
    ticks.emplace(pid, stat.ticks);
    out.push_back(ProcessInfo{pid, std::move(stat.name), cpu, stat.rss_pages * page_size_});
  }
  closedir(dir);
  // Replacing the whole map also forgets the processes that have ended.
  prev_ticks_ = std::move(ticks);
  prev_time_ = now;
  has_prev_ = true;
  return out;
}

}  // namespace orvane::ui::tools
