// The host's own answers to the handlers' questions. "health.check" asks on every call; a system
// call costs more than the whole answer, so the framebuffer device is watched, not looked up.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/handlers/rpc_handlers.hpp"

namespace orvane::handlers {

namespace {

constexpr const char* kFramebufferDir = "/dev";
constexpr const char* kFramebufferName = "fb0";
constexpr const char* kFramebuffer = "/dev/fb0";

bool stat_exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// Whether a file exists, as a stat of it would say now: an inotify watch on its directory keeps
// the answer current from a thread of its own. Where the watch cannot see every change (no
// inotify, the name is a symbolic link, the directory itself went) each question is a stat again.
class WatchedFile {
 public:
  WatchedFile(const char* dir, const char* name, const char* path) : name_(name), path_(path) {
    inotify_ = inotify_init1(IN_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC);
    constexpr std::uint32_t mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_ < 0 || wake_ < 0 || inotify_add_watch(inotify_, dir, mask) < 0) {
      core::log::debug("orvane::handlers::host_probe", "no watch on {}: {}", dir, std::strerror(errno));
      return;  // stays AskEachTime
    }
    refresh();  // after the watch exists, so no change falls between the two
    try {
      thread_ = std::thread([this] {
        core::name_this_thread("orvane-hosts");
        run();
      });
    } catch (const std::system_error& e) {
      core::log::debug("orvane::handlers::host_probe", "no watch thread: {}", e.what());
      state_.store(State::AskEachTime, std::memory_order_release);
    }
  }
  ~WatchedFile() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
  }
  WatchedFile(const WatchedFile&) = delete;
  WatchedFile& operator=(const WatchedFile&) = delete;

  bool exists() const {
    const auto s = state_.load(std::memory_order_acquire);
    return s == State::AskEachTime ? stat_exists(path_) : s == State::Present;
  }

 private:
  enum class State { Absent, Present, AskEachTime };

  void refresh() {
    struct stat st;
    if (::lstat(path_, &st) == 0 && S_ISLNK(st.st_mode)) {
      state_.store(State::AskEachTime, std::memory_order_release);  // the link's target is not watched
      return;
    }
    state_.store(stat_exists(path_) ? State::Present : State::Absent, std::memory_order_release);
  }

  void run() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) return;
      const ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bool changed = false, unwatched = false;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) unwatched = true;
        if ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && std::strcmp(e->name, name_) == 0)) changed = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      if (unwatched) break;
      if (changed) refresh();
    }
    state_.store(State::AskEachTime, std::memory_order_release);
  }

  const char* name_;
  const char* path_;
  int inotify_ = -1;
  int wake_ = -1;
  std::atomic<State> state_{State::AskEachTime};
  std::thread thread_;
};

// Set and valid UTF-8, as core::env::is_set says, without copying the value.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && core::env::is_valid_utf8(v);
}

}  // namespace

HostProbe HostProbe::system() {
  auto framebuffer = std::make_shared<WatchedFile>(kFramebufferDir, kFramebufferName, kFramebuffer);
  HostProbe p;
  // The order and rules of the server's own modality detection.
  p.active_modalities = [framebuffer] {
    std::vector<std::string> out;
    out.reserve(4);
    out.emplace_back("ui.terminal");
    if (env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) out.emplace_back("ui.visualization");
    out.emplace_back("ui.audio");
    if (framebuffer->exists()) out.emplace_back("ui.framebuffer");
    return out;
  };
  p.framebuffer_present = [framebuffer] { return framebuffer->exists(); };
  p.sensory = [] { return interaction::sensory::SensoryCapabilities::discover(); };
  return p;
}

}  // namespace orvane::handlers
