#pragma once
// The standard output of a shell command, for tests that drive helper programs.

#include <cstdio>
#include <string>

namespace orvane::livelink_tests {

inline std::string run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

}  // namespace orvane::livelink_tests
