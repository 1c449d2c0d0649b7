#pragma once
// A program running in the background with exactly the given environment (standard error to a
// file), and plain line exchanges with a local or loopback socket, for end-to-end tests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvane::testing {

class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, std::filesystem::path err_file);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  /// SIGINT, then the exit status (-1 abnormal end, -2 still running after the patience).
  int interrupt();
  /// The same with another signal (SIGTERM).
  int stop_with(int signal);
  std::string err() const;
  /// Waits up to the patience for `text` in standard error.
  bool wait_for_log(const std::string& text) const;
  /// How long the waits above last (15 s unless set): a program under an instrumenting tool on a
  /// busy machine needs far longer.
  void set_patience(std::chrono::milliseconds patience) { patience_ = patience; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path err_file_;
  pid_t pid_ = -1;
  std::chrono::milliseconds patience_{15'000};
};

/// A connected socket, or -1.
int connect_unix_socket(const std::filesystem::path& path);
int connect_loopback(std::uint16_t port);
/// A port free on 127.0.0.1 right now.
std::uint16_t free_loopback_port();

/// A Unix-socket listener that accepts only when asked, its queue filled by connections of its
/// own until the system refuses one: the next connect finds no room.
class FullUnixListener {
 public:
  explicit FullUnixListener(const std::filesystem::path& path);
  ~FullUnixListener();
  FullUnixListener(const FullUnixListener&) = delete;
  FullUnixListener& operator=(const FullUnixListener&) = delete;
  /// The oldest waiting connection (the caller closes it), or -1.
  int accept_next();
  /// How many connections of its own filled the queue.
  std::size_t queued() const { return queued_.size(); }

 private:
  int fd_ = -1;
  std::vector<int> queued_;
};

/// Writes each chunk (20 ms apart, so a request can arrive split), closes the sending side and returns
/// every line received until the peer closes (10 s receive time-out); closes `fd`.
std::vector<std::string> exchange_lines(int fd, const std::vector<std::string>& chunks);

}  // namespace orvane::testing
