#pragma once
// One bounded exchange with a peer: connect, write one message, read one answer, close. Every
// step has its own deadline, and the answer is read with a size cap. The clients of this library
// map the failures onto their own error types.
//
// A local socket connects at once, and the exchange then runs on the caller's executor: a step
// whose time runs out has its socket shut down, which needs no strand. Other connects run on a
// strand of the caller's executor with their own deadline; one that outlives it is left to
// finish in the background and its stream is dropped.

#include <utility>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/net/transport.hpp"

namespace orvane::ipc {

using Duration = std::chrono::nanoseconds;

/// Replies bigger than this are refused.
inline constexpr std::size_t max_reply_len = 16 * 1024 * 1024;

struct ExchangeLimits {
  Duration connect;
  Duration write;
  Duration read;
  std::size_t max_reply = max_reply_len;

  static ExchangeLimits all(Duration d) { return {d, d, d, max_reply_len}; }
};

class ExchangeError : public std::runtime_error {
 public:
  enum class Stage : std::uint8_t { Connect, Write, Read };
  enum class Cause : std::uint8_t {
    Transport,  // connect_transport failed (`transport_error` holds it)
    Timeout,    // the stage's deadline passed
    Io,         // the operating system's error (`code`)
    TooLong,    // the answer exceeded the cap
  };

  ExchangeError(Stage stage, Cause cause, std::string message, std::error_code code = {})
      : std::runtime_error(std::move(message)), stage_(stage), cause_(cause), code_(code) {}

  Stage stage() const noexcept { return stage_; }
  Cause cause() const noexcept { return cause_; }
  /// For Io: the error; for Timeout: timed_out; for Transport: the transport's I/O error.
  std::error_code code() const noexcept { return code_; }
  std::optional<core::TransportError> transport_error;

 private:
  Stage stage_;
  Cause cause_;
  std::error_code code_;
};

/// Closes the stream when the time runs out, unless disarmed first. The timer's handler may run
/// after the guarded operation: it touches the stream only while armed. Use on the stream's
/// strand.
class Deadline {
 public:
  Deadline(core::TransportStream& stream, Duration limit);
  /// The clock runs on `executor` (the strand of the task that uses the stream).
  Deadline(core::TransportStream& stream, Duration limit, boost::asio::any_io_executor executor);
  ~Deadline() { disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  /// Stops the clock; true when it had already run out (and closed the stream).
  bool disarm();
  /// True when the time has run out (and the stream is closed).
  bool fired() const noexcept { return st_->fired; }
  /// A new limit from now for the next step, on the same timer: a later end is only noted, and
  /// the timer waits on when it wakes before it.
  void restart(Duration limit);

 private:
  struct State {
    explicit State(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    boost::asio::steady_timer::time_point due;
    core::TransportStream* stream = nullptr;
    bool armed = true;
    bool fired = false;
  };
  static void wait(const std::shared_ptr<State>& st);
  std::shared_ptr<State> st_;
};

/// "2s", "100ms", "1.5s": the core duration text.
std::string duration_text(Duration d);

/// Opens `endpoint` within `limit` (ExchangeError at stage Connect).
boost::asio::awaitable<core::TransportStream> connect_within(core::TransportEndpoint endpoint, Duration limit);

/// What is read after the request is written.
enum class ReplyForm : std::uint8_t {
  None,       // nothing: the request is a notification
  Line,       // up to the first line feed (or the end of the stream), without the line feed
  ToEnd,      // everything until the peer ends the stream
  ToEndHalf,  // as ToEnd, after closing the writing direction to mark the end of the request
};

/// Writes `bytes` within `limits.write`, then reads the reply of `form` within `limits.read`; a
/// step past its time shuts the socket down. Runs on any executor of the stream's context.
boost::asio::awaitable<std::string> write_then_read(core::TransportStream& stream, std::string bytes,
                                                    const ExchangeLimits& limits, ReplyForm form);

/// connect, write `line` (which carries its own line end), read one line, close.
boost::asio::awaitable<std::string> exchange_line(core::TransportEndpoint endpoint, std::string line,
                                                  ExchangeLimits limits);

/// connect, write `bytes`, read a reply of `form`, close.
boost::asio::awaitable<std::string> exchange(core::TransportEndpoint endpoint, std::string bytes, ExchangeLimits limits,
                                             ReplyForm form);

/// connect, write `bytes`, close without reading.
boost::asio::awaitable<void> send_only(core::TransportEndpoint endpoint, std::string bytes, ExchangeLimits limits);

/// Runs `task` on a new strand of the current executor and waits for it there.
template <class T> boost::asio::awaitable<T> on_strand(boost::asio::awaitable<T> task) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task),
                                           boost::asio::use_awaitable);
}

}  // namespace orvane::ipc
