/*
 * Runs a program as a child process and offers the socket helpers tests use to talk to it. The
 * child's standard error goes to a file, which the log functions read back while it runs; stopping
 * it sends a signal and polls for its exit within a patience limit. The connect helpers return a
 * descriptor the caller owns, or -1, and exchange_lines accepts either and closes the descriptor
 * itself. A separate listener keeps its own queue full so that a test can see what a client does
 * when connecting stalls.
 */
#include "orvane/testing/background_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvane::testing {

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env, std::filesystem::path err_file)
    : err_file_(std::move(err_file)) {
  // These strings are the child's whole environment: execve gets this list alone, so not even PATH
  // is inherited unless the map has it.
  std::vector<std::string> env_store;
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // Truncated at each start, so err() shows this run only.
    const int err = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    std::vector<char*> envp, argv;
    // The pointers refer into env_store and argv_store, which must stay unchanged until execve;
    // both lists need the closing null.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream flushes copied from
    // the parent; stop_with then reports 127.
    _exit(127);
  }
}

// Kills a child that was not yet reaped and waits for it, so no zombie remains. After a successful
// stop_with pid_ is -1 and nothing is signalled.
BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int BackgroundProcess::interrupt() { return stop_with(SIGINT); }

// Returns the exit code, -1 when a signal ended the child, or -2 when it outlived the patience.
// After -2 pid_ is kept, so the destructor still kills it.
int BackgroundProcess::stop_with(int signal) {
  kill(pid_, signal);
  for (auto end = std::chrono::steady_clock::now() + patience_; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    // WNOHANG makes this return 0 while the child runs; equality with pid_ means it has ended and
    // been reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -2;
}

std::string BackgroundProcess::err() const {
  std::ifstream in(err_file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool BackgroundProcess::wait_for_log(const std::string& text) const {
  for (auto end = std::chrono::steady_clock::now() + patience_; std::chrono::steady_clock::now() < end;) {
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for text written during the final sleep; it also gives a patience of zero one
  // check.
  return err().find(text) != std::string::npos;
}

int connect_unix_socket(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; as addr starts zeroed, the path stays
  // terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Listens with a backlog of 0 and then fills the queue with its own connections, so the next
// client finds no room.
FullUnixListener::FullUnixListener(const std::filesystem::path& path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 0) != 0)
    throw std::runtime_error("cannot listen at " + path.string());
  for (;;) {
    // Non-blocking, so that connect fails once the queue is full; a blocking one would hang here
    // and the loop would never end.
    const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(c);
      break;
    }
    queued_.push_back(c);
  }
}

FullUnixListener::~FullUnixListener() {
  for (int c : queued_) close(c);
  close(fd_);
}

// Takes one queued connection, which frees a place for a waiting client. The caller owns the
// descriptor.
int FullUnixListener::accept_next() { return accept(fd_, nullptr, nullptr); }

int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binding port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not held for the caller.
std::uint16_t free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::string> exchange_lines(int fd, const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  if (fd < 0) return lines;
  // Limits each recv to ten seconds. A timeout ends the read loop below, and what arrived until
  // then is still returned.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The pause makes it likely that the peer reads the chunks separately, which exercises
    // requests split across reads.
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::send(fd, chunks[i].data(), chunks[i].size(), MSG_NOSIGNAL);
  }
  // Closes only the sending side: the peer sees the end of the input while its answers can still
  // be read.
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::istringstream in(got);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvane::testing
