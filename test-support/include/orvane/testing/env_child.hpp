#pragma once
// Runs a piece of test code in a forked child whose environment holds only the given variables
// (and whose working directory may be set), and hands back the text the code produced. The test
// process never changes its own environment, and process-wide values set once (resolved network
// defaults, the bind address, the log output) start fresh in every child.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/core/log/log.hpp"

namespace orvane::core::test {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

inline std::string in_child(const EnvVars& vars, const std::function<std::string()>& body,
                            const std::filesystem::path& cwd = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe failed>";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "<fork failed>";
  if (pid == 0) {
    ::close(fds[0]);
    ::clearenv();
    for (const auto& [k, v] : vars) ::setenv(k.c_str(), v.c_str(), 1);
    std::string out;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      out = "<chdir failed>";
    } else {
      try {
        out = body();
      } catch (const std::exception& e) {
        out = std::string("exception: ") + e.what();
      } catch (...) {
        out = "exception: unknown";
      }
    }
    std::size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child died, status " + std::to_string(status) + ">";
  return result;
}

/// In a child: installs the log output (JSON lines at `level` and above) on a temporary file in
/// place of standard error, runs `fn`, and returns what was logged.
inline std::string capture_log(const std::function<void()>& fn, const char* level = "debug") {
  char path[] = "/tmp/orvane-log-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  ::dup2(fd, 2);
  log::install(log::Options{log::Filter::parse(level), log::Layout::Json, false});
  fn();
  std::fflush(stderr);
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::unlink(path);
  return out;
}

}  // namespace orvane::core::test
