#pragma once
// A bench main whose two sides run interleaved: repetitions of every benchmark in random order
// (`--benchmark_enable_random_interleaving`, 5 repetitions unless given), so that a load that
// comes and goes on a shared machine falls on both sides alike. Prints each ratio of medians
// of real time per iteration beside its aim, as "ratio <label>: <x> (aim <= <y>)"; a ratio that a
// benchmark takes itself, as a counter of its sides timed in turn, is printed the same way (the
// median of its repetitions).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace orvane_bench {

struct Ratio {
  std::string label;
  std::string ours;      // benchmark name, as reported (with its arguments)
  std::string baseline;  // the same
  double aim = 0;        // the ratio aimed at, ours / baseline; 0: none set
};

/// A ratio one benchmark sets as its counter `counter`.
struct CounterRatio {
  std::string label;
  std::string benchmark;  // as reported (with its arguments)
  std::string counter;
  double aim = 0;
};

/// The console's table, in colour only on a terminal, as the library's own reporter would have
/// it: a reporter handed to RunSpecifiedBenchmarks keeps the options it was made with, and would
/// colour a pipe too.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  TableReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  /// Call once the table is done, before lines of one's own: a coloured table ends in a reset
  /// code after its last line feed, which would stand at the head of the next line printed.
  void end_table() const {
    std::cout.flush();
    if (output_options_ & OO_Color) std::fputs("\n", stdout);
  }
};

class MedianReporter : public TableReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      times_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
      for (const auto& [name, counter] : r.counters) counters_[r.benchmark_name() + "\n" + name].push_back(counter.value);
    }
    TableReporter::ReportRuns(runs);
  }
  /// Median of a counter over the repetitions of one benchmark, 0 when it did not run.
  double median_counter(const std::string& benchmark, const std::string& counter) const {
    auto it = counters_.find(benchmark + "\n" + counter);
    return it == counters_.end() ? 0 : median_of(it->second);
  }
  /// Median real time per iteration of one benchmark, 0 when it did not run.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : median_of(it->second);
  }

 private:
  static double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> counters_;
};

inline void print_ratio(const std::string& label, double ratio, double aim) {
  if (aim > 0) std::printf("ratio %s: %.3f (aim <= %.2f)\n", label.c_str(), ratio, aim);
  else std::printf("ratio %s: %.3f (no aim set)\n", label.c_str(), ratio);
}

inline bool has_flag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

inline int run_interleaved(int argc, char** argv, const std::vector<Ratio>& ratios,
                           const std::vector<CounterRatio>& counter_ratios = {}) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string repetitions = "--benchmark_repetitions=5";
  if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.end_table();
  for (const Ratio& r : ratios) {
    const double ours = reporter.median(r.ours);
    const double base = reporter.median(r.baseline);
    if (ours <= 0 || base <= 0) continue;
    print_ratio(r.label, ours / base, r.aim);
  }
  for (const CounterRatio& r : counter_ratios) {
    const double v = reporter.median_counter(r.benchmark, r.counter);
    if (v > 0) print_ratio(r.label, v, r.aim);
  }
  return 0;
}

}  // namespace orvane_bench
