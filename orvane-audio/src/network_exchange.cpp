// The audio provider's exchange: one request line over a new Unix-socket connection, one reply
// line, every step bounded.
#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "orvane/audio/backends.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include <nlohmann/json.hpp>

namespace orvane::audio {

namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` until the deadline; false when it passed.
bool wait_for(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

}  // namespace

std::string play_request_line(std::span<const float> samples, std::uint32_t sample_rate) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return fmt::format(R"({{"id":1,"jsonrpc":"2.0","method":"audio.play","params":{{"channels":1,"data":"{}","format":"f32le","sample_rate":{}}}}})"
                     "\n",
                     base64(bytes), sample_rate);
}

void judge_reply(std::string_view line) {
  core::serial::JsonValue reply;
  try {
    reply = core::serial::read_json<core::serial::JsonValue>(line);
  } catch (const std::exception& e) {
    throw NetworkAudioError(std::string("parse: ") + e.what());
  }
  const auto& v = reply.get();
  if (v.is_object() && v.contains("error")) {
    std::string text;
    core::serial::JsonTextSink sink(text);
    core::serial::write_json_value(sink, v["error"]);
    throw NetworkAudioError("audio.play error: " + text);
  }
}

std::optional<std::string> provider_socket_path(std::string_view endpoint) {
  std::string path(endpoint.substr(0, 7) == "unix://" ? endpoint.substr(7) : endpoint);
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  if (st.st_uid != ::getuid() && st.st_uid != 0) return std::nullopt;
  return path;
}

void send_play_request(const std::string& socket_path, std::span<const float> samples, std::uint32_t sample_rate,
                       const ProviderLimits& limits) {
  if (samples.size() > limits.max_samples)
    throw NetworkAudioError(fmt::format("{} samples exceed {}", samples.size(), limits.max_samples));
  const std::string line = play_request_line(samples, sample_rate);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) throw NetworkAudioError("connect: socket path too long");
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw NetworkAudioError("connect: " + errno_text(errno));
  const auto now = [] { return std::chrono::steady_clock::now(); };
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) throw NetworkAudioError("connect: " + errno_text(errno));
    if (!wait_for(fd.get(), POLLOUT, now() + limits.connect)) throw NetworkAudioError("connect: timed out");
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) throw NetworkAudioError("connect: " + errno_text(err));
  }
  const Deadline write_by = now() + limits.write;
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::send(fd.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd.get(), POLLOUT, write_by)) throw NetworkAudioError("write: timed out");
      continue;
    }
    throw NetworkAudioError("write: " + (n == 0 ? std::string("wrote no bytes") : errno_text(errno)));
  }
  const Deadline reply_by = now() + limits.reply;
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      if (const auto lf = reply.find('\n'); lf != std::string::npos) {
        reply.resize(lf);
        break;
      }
      if (reply.size() > limits.max_reply_bytes)
        throw NetworkAudioError(fmt::format("read: reply over {} bytes", limits.max_reply_bytes));
      continue;
    }
    if (n == 0) break;
    if (errno == EAGAIN || errno == EINTR) {
      if (!wait_for(fd.get(), POLLIN, reply_by)) throw NetworkAudioError("read: timed out");
      continue;
    }
    throw NetworkAudioError("read: " + errno_text(errno));
  }
  judge_reply(reply);
}

}  // namespace orvane::audio
