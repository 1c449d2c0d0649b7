#pragma once
// One exchange on a local socket: connect, write one line, read one line back, close. Every step
// has a deadline and the answer a size cap, so a peer that accepts and never answers (or answers
// without end) cannot hold a caller. Each client maps the failures onto its own errors.

#include <utility>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>

namespace orvane::discovery::detail {

using Duration = std::chrono::nanoseconds;

/// Answer lines longer than this are refused.
inline constexpr std::size_t max_line_len = 16 * 1024 * 1024;

struct LineLimits {
  Duration connect;
  Duration write;
  Duration read;
  std::size_t max_line = max_line_len;
};

class ExchangeFailure : public std::runtime_error {
 public:
  enum class Cause : std::uint8_t {
    ConnectTimeout,
    ConnectFailed,  // connect_transport failed; what() is the transport error's text
    WriteTimeout,
    WriteFailed,
    ReadTimeout,
    ReadFailed,  // the operating system's error, an over-long line or a line that is not UTF-8
  };
  ExchangeFailure(Cause cause, std::string text, std::error_code code = {})
      : std::runtime_error(std::move(text)), cause_(cause), code_(code) {}
  Cause cause() const noexcept { return cause_; }
  std::error_code code() const noexcept { return code_; }

 private:
  Cause cause_;
  std::error_code code_;
};

/// Connects to the Unix socket at `path`, writes `line` (which carries its own line feed), reads
/// up to and including the first line feed or to the end of the stream. Throws ExchangeFailure.
boost::asio::awaitable<std::string> exchange_line(std::filesystem::path path, std::string line, LineLimits limits);

/// Connects within `limit` and closes at once. Throws ExchangeFailure (ConnectTimeout, ConnectFailed).
boost::asio::awaitable<void> try_connect(std::filesystem::path path, Duration limit);

/// True when `path` exists (its metadata can be read, links followed) and, when it lies in a
/// directory that other users may write to (such as /tmp), it is owned by this user or root.
bool usable_candidate(const std::filesystem::path& path);

}  // namespace orvane::discovery::detail
