#pragma once
// A bench main whose two sides run interleaved: repetitions of every benchmark in random order
// (`--benchmark_enable_random_interleaving`, 5 repetitions unless given), so that a load that
// comes and goes on a shared machine falls on both sides alike. Prints each ratio of medians
// of real time per iteration beside its aim, as "ratio <label>: <x> (aim <= <y>)".

#include <algorithm>
#include <cstdio>
#include <cstring>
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

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  /// Median real time per iteration of one benchmark, 0 when it did not run.
  double median(const std::string& name) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

inline bool has_flag(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

inline int run_interleaved(int argc, char** argv, const std::vector<Ratio>& ratios) {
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
  for (const Ratio& r : ratios) {
    const double ours = reporter.median(r.ours);
    const double base = reporter.median(r.baseline);
    if (ours <= 0 || base <= 0) continue;
    if (r.aim > 0) std::printf("ratio %s: %.3f (aim <= %.2f)\n", r.label.c_str(), ours / base, r.aim);
    else std::printf("ratio %s: %.3f (no aim set)\n", r.label.c_str(), ours / base);
  }
  return 0;
}

}  // namespace orvane_bench
