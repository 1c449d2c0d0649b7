/*
 * Runs the built binary in a child process and gathers what it leaves behind. The sandbox prepares
 * directories and an environment, which a test may alter before passing it to the run. The parent
 * drains both output pipes until they close or the time limit passes, then reaps the child and
 * records its status. The resulting text is split into lines or JSON events only when a test asks
 * for them.
 */
#include "run_orvane.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::e2e {

namespace fs = std::filesystem;

std::vector<nlohmann::json> Outcome::events() const {
  std::vector<nlohmann::json> out_events;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a line that is not JSON yields a discarded value, which is not
    // an object and so is dropped along with arrays and bare numbers.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object()) out_events.push_back(std::move(j));
  }
  return out_events;
}

nlohmann::json Outcome::event(const std::string& message) const {
  for (auto& e : events()) {
    if (e["fields"].value("message", "") == message) return e;
  }
  return nullptr;
}

std::vector<std::string> Outcome::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Sandbox::Sandbox() {
  for (const char* sub : {"home", "run", "data", "config"}) fs::create_directories(dir_.file(sub));
  // Directories are created under the umask of the test run, so the runtime directory is set
  // explicitly to owner-only access, as the XDG specification requires.
  fs::permissions(dir_.file("run"), fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir_.file("config.toml")).close();
}

std::string Sandbox::runtime_dir() const { return dir_.file("run").string(); }

// The map is built anew on each call, so a test can change its copy freely. The constructor does
// not create no-discovery.sock, so a run finds no discovery service unless a test overrides the
// entry.
std::map<std::string, std::string> Sandbox::env() const {
  return {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", dir_.file("home").string()},
      {"XDG_RUNTIME_DIR", runtime_dir()},
      {"XDG_DATA_HOME", dir_.file("data").string()},
      {"XDG_CONFIG_HOME", dir_.file("config").string()},
      {"ORVANE_CONFIG", dir_.file("config.toml").string()},
      // Sockets of other services are looked for only inside the sandbox.
      {"QUENMAR_SOCKET_DIR", runtime_dir()},
      {"DISCOVERY_SOCKET", dir_.file("run/no-discovery.sock").string()},
  };
}

Outcome run_orvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

  // The pointer arrays refer into these strings, so the stores must not change once the pointers
  // are taken. Everything is prepared before the fork, leaving the child only system calls to
  // make.
  std::vector<std::string> argv_store{ORVANE_BINARY};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test process; 127 is also what a shell reports for a command it cannot find.
    _exit(127);
  }
  // While the parent held a write end open, reading would never reach end of file and the loop
  // would run until the limit.
  close(out_pipe[1]);
  close(err_pipe[1]);

  Outcome run;
  // Both pipes are watched together, because a child blocked on one full pipe would never finish
  // while the parent waited on the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  // A hung binary must not hang the test run: it is killed after a generous limit.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_fds > 0) {
    // The one-second timeout lets the limit be checked even when the child prints nothing.
    const int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the closed stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  // Reaps the child after a kill as well, so no zombie remains; death by a signal is reported as
  // -1, with the output gathered so far kept.
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

}  // namespace orvane::e2e
