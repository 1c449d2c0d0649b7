/*
 * Drives a terminal through descriptors 0 and 1, and has a second backend that plays the terminal
 * with pipes and a string. Signal handlers cannot reach an object, so the saved settings, old
 * handlers and signal pipe live in one global shared by every TtyBackend. Signals become single
 * bytes in that pipe, whose read end signal_fd() hands out for polling. Between enable_raw and
 * disable_raw, the fatal-signal and terminate handlers put the terminal back before the process
 * dies.
 */
#include "orvane/tui/backend.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "orvane/tui/error.hpp"
#include "orvane/tui/writer.hpp"

namespace orvane::tui {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// One write may take only part of the bytes, so the rest is sent again: of 10 bytes with 4
// accepted, 6 remain. An interrupted call is retried; other errors throw, including a full
// non-blocking pipe.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(last_error(), "pipe");
}

// The saved terminal settings and the signal pipe, reachable from signal handlers.
struct TtyGlobals {
  termios saved{};
  volatile sig_atomic_t raw = 0;
  int sig_pipe[2] = {-1, -1};
  // Slots 0 to 3 belong to kCaught and 4 to 7 to kFatal; enable_raw and disable_raw must walk both
  // lists in the same order.
  struct sigaction old[8];
  std::terminate_handler old_terminate = nullptr;
};
TtyGlobals g_tty;

constexpr int kCaught[] = {SIGWINCH, SIGINT, SIGTERM, SIGHUP};
constexpr int kFatal[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// Async-signal-safe: the saved settings back, the leave sequences by write(2).
void emergency_restore() {
  if (!g_tty.raw) return;
  // Cleared before the restore, so the abort that follows on_terminate does not run it again
  // through the SIGABRT handler.
  g_tty.raw = 0;
  ::tcsetattr(0, TCSAFLUSH, &g_tty.saved);
  [[maybe_unused]] ssize_t n = ::write(1, ansi::kLeave.data(), ansi::kLeave.size());
}

void on_signal(int sig) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved_errno = errno;
  const char byte = sig == SIGWINCH ? kSignalResize : kSignalQuit;
  [[maybe_unused]] ssize_t n = ::write(g_tty.sig_pipe[1], &byte, 1);
  errno = saved_errno;
}

void on_fatal(int sig) {
  emergency_restore();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_terminate() {
  emergency_restore();
  if (g_tty.old_terminate) g_tty.old_terminate();
  std::abort();
}

}  // namespace

TtyBackend::TtyBackend() {
  if (g_tty.sig_pipe[0] < 0) make_pipe(g_tty.sig_pipe);
}

TtyBackend::~TtyBackend() {
  if (g_tty.raw) {
    try {
      disable_raw();
    } catch (...) {
    }
  }
}

int TtyBackend::signal_fd() { return g_tty.sig_pipe[0]; }

void TtyBackend::enable_raw() {
  termios t{};
  if (::tcgetattr(0, &t) != 0) throw TuiError::terminal("Failed to enable raw mode", last_error());
  g_tty.saved = t;
  ::cfmakeraw(&t);
  if (::tcsetattr(0, TCSAFLUSH, &t) != 0) throw TuiError::terminal("Failed to enable raw mode", last_error());
  // Set once the settings have changed and before the handlers are in place, so they know there is
  // something to restore.
  g_tty.raw = 1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  int slot = 0;
  for (int s : kCaught) ::sigaction(s, &sa, &g_tty.old[slot++]);
  struct sigaction fatal {};
  fatal.sa_handler = on_fatal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND;
  for (int s : kFatal) ::sigaction(s, &fatal, &g_tty.old[slot++]);
  g_tty.old_terminate = std::set_terminate(on_terminate);
}

void TtyBackend::disable_raw() {
  if (!g_tty.raw) return;
  int slot = 0;
  for (int s : kCaught) ::sigaction(s, &g_tty.old[slot++], nullptr);
  for (int s : kFatal) ::sigaction(s, &g_tty.old[slot++], nullptr);
  std::set_terminate(g_tty.old_terminate);
  g_tty.raw = 0;
  if (::tcsetattr(0, TCSAFLUSH, &g_tty.saved) != 0) throw TuiError::terminal("Failed to disable raw mode", last_error());
}

void TtyBackend::write(std::string_view bytes) { write_all(1, bytes); }

TermSize TtyBackend::size() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) != 0 && ::ioctl(0, TIOCGWINSZ, &ws) != 0) throw std::system_error(last_error());
  return TermSize{ws.ws_col, ws.ws_row};
}

TestBackend::TestBackend(std::uint16_t width, std::uint16_t height) : size_{width, height} {
  // Blocking, unlike the signal pipe: type() waits for room when the pipe is full instead of
  // throwing.
  if (::pipe2(in_, O_CLOEXEC) != 0) throw std::system_error(last_error(), "pipe");
  make_pipe(sig_);
}

TestBackend::~TestBackend() {
  for (int fd : {in_[0], in_[1], sig_[0], sig_[1]})
    if (fd >= 0) ::close(fd);
}

void TestBackend::write(std::string_view bytes) {
  std::lock_guard lock(m_);
  out_.append(bytes);
}

TermSize TestBackend::size() {
  std::lock_guard lock(m_);
  return size_;
}

void TestBackend::type(std::string_view bytes) { write_all(in_[1], bytes); }

void TestBackend::close_input() {
  ::close(in_[1]);
  in_[1] = -1;
}

void TestBackend::resize(std::uint16_t width, std::uint16_t height) {
  {
    std::lock_guard lock(m_);
    // Stored before the signal byte goes out, so a reader woken by the byte sees the new size.
    size_ = {width, height};
  }
  write_all(sig_[1], std::string_view(&kSignalResize, 1));
}

void TestBackend::send_quit_signal() { write_all(sig_[1], std::string_view(&kSignalQuit, 1)); }

std::string TestBackend::output() {
  std::lock_guard lock(m_);
  return out_;
}

}  // namespace orvane::tui
