#pragma once
// Growth of the peak resident set while a step runs, from /proc.

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace orvane::server::testing {

inline std::size_t peak_growth(const std::function<void()>& f) {
  const auto kib = [](const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field)) return std::stoul(line.substr(std::strlen(field))) * 1024;
    }
    return std::size_t{0};
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current set
  const std::size_t before = kib("VmRSS:");
  f();
  const std::size_t peak = kib("VmHWM:");
  return peak > before ? peak - before : 0;
}

}  // namespace orvane::server::testing
