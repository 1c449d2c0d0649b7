/*
 * Runs parts of a test where they cannot disturb the rest: in a forked child with its own
 * environment, or in this process with standard error caught in a file. `run_child` forks,
 * collects the child's text through a pipe and then its exit status; `run_isolated` passes on the
 * status, `in_child` the text. Since the child is a copy, changes to its environment, working
 * directory or globals do not reach the caller.
 */
#include "orvane/testing/isolated.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "orvane/core/log/log.hpp"

namespace orvane::testing {

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    // An interrupted write is tried again and a short one goes on from `off`; any other error
    // drops the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

/// The private directories of a PrivateDirs child, under `root`.
void set_private_dirs(const std::filesystem::path& root, const std::string& path) {
  ::setenv("PATH", path.c_str(), 1);
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", "home"}, {"XDG_RUNTIME_DIR", "run"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}};
  for (const auto& [name, sub] : dirs) {
    const auto dir = root / sub;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    ::setenv(name, dir.c_str(), 1);
  }
  ::setenv("ORVANE_CONFIG", (root / "config" / "orvane" / "config.toml").c_str(), 1);
}

}  // namespace

ChildResult run_child(BaseEnv base, const EnvVars& env, const std::function<int(std::string& text)>& body,
                      const std::filesystem::path& cwd) {
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env ? path_env : "/usr/bin:/bin";
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Output still in stdio buffers would be copied by the fork and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    int status = 2;
    std::string text;
    std::filesystem::path root;
    try {
      if (base == BaseEnv::PrivateDirs) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-env-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so `tmpl` holds the path afterwards.
        if (!::mkdtemp(tmpl.data())) ::_exit(3);
        root = tmpl;
      }
      ::clearenv();
      if (!root.empty()) set_private_dirs(root, path);
      // The caller's variables come after the private ones and can override them; one without a
      // value is removed.
      for (const auto& [name, value] : env) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
      }
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        text = "<chdir failed>";
        status = 0;
      } else {
        status = body(text);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "isolated test part threw: %s\n", e.what());
      status = 4;
    } catch (...) {
      status = 4;
    }
    if (!root.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
    write_all(fds[1], text);
    // `_exit` flushes no streams and runs no exit handlers, so the flushing is done by hand.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }
  ::close(fds[1]);
  ChildResult result;
  // The pipe is emptied before the wait: a child with more text than the pipe holds would block in
  // its write and never exit. The parent's write end has to be closed by now, or the read would
  // see no end.
  result.text = read_all(fds[0]);
  ::close(fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return {};
  }
  // A child killed by a signal has no exit code and is reported as -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

// The result passes through an exit code, which keeps 8 bits: a body returning 256 is seen as 0.
int run_isolated(const EnvVars& env, const std::function<int()>& body) {
  return run_child(BaseEnv::PrivateDirs, env, [&](std::string&) { return body(); }).status;
}

std::string in_child(const EnvVars& vars, const std::function<std::string()>& body, const std::filesystem::path& cwd) {
  const auto result = run_child(
      BaseEnv::Empty, vars,
      [&](std::string& text) {
        // Exceptions become text here, so the status stays 0 and the caller gets the message.
        try {
          text = body();
        } catch (const std::exception& e) {
          text = std::string("exception: ") + e.what();
        } catch (...) {
          text = "exception: unknown";
        }
        return 0;
      },
      cwd);
  if (result.status != 0) return "<child died, status " + std::to_string(result.status) + ">";
  return result.text;
}

std::string capture_log(const std::function<void()>& fn, const char* level) {
  char path[] = "/tmp/orvane-log-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  ::unlink(path);
  // Flushed first so that older output goes to the real standard error.
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(fd, 2);
  auto previous = core::log::replace(core::log::Options{core::log::Filter::parse(level), core::log::Layout::Json, false});
  // Standard error and the output go back as they were, also when `fn` throws: the tests after
  // this one in the same process log at their own level, or not at all.
  struct Restore {
    int saved;
    std::optional<core::log::Options>& previous;
    ~Restore() {
      // What was logged last must reach the file before descriptor 2 is switched back.
      std::fflush(stderr);
      core::log::replace(std::move(previous));
      ::dup2(saved, 2);
      ::close(saved);
    }
  };
  {
    Restore restore{saved, previous};
    try {
      fn();
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  ::lseek(fd, 0, SEEK_SET);
  // Descriptor 2 shared this file offset, which stood behind the log text until the rewind above.
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

}  // namespace orvane::testing
