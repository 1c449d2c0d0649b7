#include "orvane/testing/isolated.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::testing {

int run_isolated(const EnvVars& env, const std::function<int()>& body) {
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env ? path_env : "/usr/bin:/bin";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int status = 2;
    try {
      std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-env-XXXXXX").string();
      if (!::mkdtemp(tmpl.data())) ::_exit(3);
      const std::filesystem::path root = tmpl;
      ::clearenv();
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
      for (const auto& [name, value] : env) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
      }
      status = body();
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "isolated test part threw: %s\n", e.what());
      status = 4;
    } catch (...) {
      status = 4;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace orvane::testing
