/*
 * Runs one request and its optional reply over a new connection, with separate limits for connect,
 * write and read, and reports failures by stage and cause. `exchange` first tries an immediate
 * connect to a local socket and sends on the bare descriptor; a stream is built only when bytes
 * remain or a reply is wanted, and `write_rest_then_read` finishes the work. Other endpoints, and
 * local sockets with a full queue, go through `connect_within` on a strand. `Deadline` bounds work
 * on an open stream by closing it when the time is up.
 */
#include <utility>

#include "orvane/ipc/exchange.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <exception>

#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "orvane/core/base/duration_text.hpp"
#include "step_clock.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace orvane::ipc {

std::string duration_text(Duration d) { return core::duration_text(d); }

namespace {

// The completion handler of `co_spawn` is passed a value even when the task threw; the optional
// supplies an empty one, so T needs no default constructor.
template <class T> awaitable<std::optional<T>> as_optional(awaitable<T> task) { co_return co_await std::move(task); }

std::error_code timed_out() { return std::make_error_code(std::errc::timed_out); }

[[noreturn]] void throw_connect_failure(const core::TransportError& t) {
  ExchangeError e(ExchangeError::Stage::Connect, ExchangeError::Cause::Transport, t.what(), t.into_io_error().code());
  e.transport_error = t;
  throw e;
}

// A local socket that connects at once, as a bare descriptor that the caller owns; none for
// other endpoints or a full listener queue.
std::optional<int> connect_fd_now(const core::TransportEndpoint& endpoint) {
  const auto* uds = std::get_if<core::TransportEndpoint::Uds>(&endpoint.value);
  if (!uds) return std::nullopt;
  try {
    return core::connect_unix_fd_now(uds->path);
  } catch (const core::TransportError& t) {
    throw_connect_failure(t);
  }
}

// A stream over a descriptor from `connect_fd_now`, which it takes over.
core::TransportStream adopt(const asio::any_io_executor& ex, int fd) {
  try {
    return core::adopt_unix_socket(ex, fd);
  } catch (const core::TransportError& t) {
    throw_connect_failure(t);
  }
}

// The same as a stream.
std::optional<core::TransportStream> connect_now(const asio::any_io_executor& ex,
                                                 const core::TransportEndpoint& endpoint) {
  if (const auto fd = connect_fd_now(endpoint)) return adopt(ex, *fd);
  return std::nullopt;
}

// Closes a descriptor unless released.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

[[noreturn]] void throw_write_failure(const boost::system::error_code& ec) {
  throw ExchangeError(ExchangeError::Stage::Write, ExchangeError::Cause::Io, ec.message(), ec);
}

// Writes what the socket takes now; the count written.
std::size_t write_now(int fd, std::string_view bytes, boost::system::error_code& ec) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_DONTWAIT keeps the call from blocking whatever the descriptor's mode, and MSG_NOSIGNAL
    // turns a vanished peer into an error code instead of a SIGPIPE. A full send buffer is no
    // failure: if 60 of 100 bytes fit, 60 is returned with `ec` clear and the caller sends the
    // rest from offset 60. EINTR simply goes round the loop again.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno != EINTR) {
      ec.assign(errno, boost::system::system_category());
      break;
    }
  }
  return done;
}

}  // namespace

Deadline::Deadline(core::TransportStream& stream, Duration limit) : Deadline(stream, limit, stream.get_executor()) {}

Deadline::Deadline(core::TransportStream& stream, Duration limit, boost::asio::any_io_executor executor)
    : st_(std::make_shared<State>(executor)) {
  // A bare pointer: the stream must stay alive and at the same address while the deadline is
  // armed. The state itself is shared with the pending wait, so a late handler still finds it.
  st_->stream = &stream;
  st_->due = asio::steady_timer::clock_type::now() + limit;
  st_->timer.expires_at(st_->due);
  wait(st_);
}

void Deadline::wait(const std::shared_ptr<State>& st) {
  st->timer.async_wait([st](const boost::system::error_code& ec) {
    if (ec || !st->armed || st->fired) return;
    // `restart` may have moved `due` later without touching the timer. With a 2 s limit set at 0 s
    // and again at 1 s, the timer wakes at 2 s, finds `due` at 3 s and waits once more.
    if (asio::steady_timer::clock_type::now() < st->due) {
      if (st->timer.expiry() < st->due) {
        st->timer.expires_at(st->due);
        wait(st);
      }
      return;
    }
    // Closing the stream makes its pending operation fail; `fired` is what lets `disarm` tell that
    // failure from an ordinary I/O error.
    st->fired = true;
    st->stream->close();
  });
}

void Deadline::restart(Duration limit) {
  if (st_->fired || !st_->armed) return;
  st_->due = asio::steady_timer::clock_type::now() + limit;
  // A later `due` is left for the pending wait to discover, which saves a timer reset per restart.
  // An earlier one must be set now, or the old wait would wake too late; `expires_at` cancels that
  // wait, and its handler returns on the error code.
  if (st_->due < st_->timer.expiry()) {
    st_->timer.expires_at(st_->due);
    wait(st_);
  }
}

bool Deadline::disarm() {
  // Cancelling cannot recall a handler that is already queued, so the flag stops it from closing
  // the stream. The result is true when the deadline had already closed it.
  st_->armed = false;
  st_->timer.cancel();
  return st_->fired;
}

awaitable<core::TransportStream> connect_within(core::TransportEndpoint endpoint, Duration limit) {
  const auto start = std::chrono::steady_clock::now();
  auto ex = co_await asio::this_coro::executor;
  if (auto now = connect_now(ex, endpoint)) co_return std::move(*now);
  if (const auto* uds = std::get_if<core::TransportEndpoint::Uds>(&endpoint.value)) {
    // A full listener queue: waited for here, so that nothing goes on trying after the limit.
    std::optional<core::TransportStream> stream;
    try {
      // The limit counts from `start`, so time spent on the first attempt is included. An empty
      // result means that it ran out.
      stream = co_await core::connect_unix_when_room(uds->path, start + limit);
    } catch (const core::TransportError& t) {
      throw_connect_failure(t);
    }
    if (!stream)
      throw ExchangeError(ExchangeError::Stage::Connect, ExchangeError::Cause::Timeout,
                          "connect timed out after " + duration_text(limit), timed_out());
    co_return std::move(*stream);
  }
  // Shared because the connect attempt can outlast this coroutine: after a time-out it still
  // completes into this state. The state has no lock, so the executor must not run the handler and
  // this coroutine at the same time.
  struct State {
    explicit State(const asio::any_io_executor& e) : timer(e) {}
    asio::steady_timer timer;
    std::optional<core::TransportStream> stream;
    std::exception_ptr error;
    bool done = false;
  };
  auto st = std::make_shared<State>(ex);
  st->timer.expires_after(limit);
  asio::co_spawn(ex, as_optional(core::connect_transport(std::move(endpoint))),
                 [st](std::exception_ptr e, std::optional<core::TransportStream> s) {
                   st->done = true;
                   st->error = e;
                   st->stream = std::move(s);
                   // The timer doubles as the completion signal: cancelling it ends the wait below
                   // early.
                   st->timer.cancel();
                 });
  boost::system::error_code ec;
  co_await st->timer.async_wait(asio::redirect_error(use_awaitable, ec));
  // `done` decides, not `ec`, so a connect that finishes just as the timer expires still counts as
  // a success.
  if (!st->done)
    throw ExchangeError(ExchangeError::Stage::Connect, ExchangeError::Cause::Timeout,
                        "connect timed out after " + duration_text(limit), timed_out());
  if (st->error) {
    try {
      std::rethrow_exception(st->error);
    } catch (const core::TransportError& t) {
      throw_connect_failure(t);
    } catch (const boost::system::system_error& s) {
      throw ExchangeError(ExchangeError::Stage::Connect, ExchangeError::Cause::Io, s.code().message(), s.code());
    }
  }
  co_return std::move(*st->stream);
}

namespace {

// The rest of an exchange once the first `written` bytes of the request went out.
awaitable<std::string> write_rest_then_read(core::TransportStream& stream, std::string bytes, std::size_t written,
                                            const ExchangeLimits& limits, ReplyForm form) {
  boost::system::error_code ec;
  // One clock for both steps, armed only while a step waits.
  detail::StepClock clock(stream);
  if (written < bytes.size()) {
    clock.arm(limits.write);
    co_await asio::async_write(stream, asio::buffer(bytes.data() + written, bytes.size() - written),
                               asio::redirect_error(use_awaitable, ec));
    // Asked before `ec`, so a write cut off by its limit is reported as Timeout and not as the I/O
    // error that comes with it.
    if (clock.disarm())
      throw ExchangeError(ExchangeError::Stage::Write, ExchangeError::Cause::Timeout,
                          "write timed out after " + duration_text(limits.write), timed_out());
    if (ec) throw_write_failure(ec);
  }
  if (form == ReplyForm::None) co_return std::string();
  if (form == ReplyForm::ToEndHalf) {
    stream.shutdown(ec);
    if (ec) throw_write_failure(ec);
  }

  // Read straight into the reply: the unused tail is cut after each read.
  constexpr std::size_t chunk = 8192;
  std::string got;
  // Armed once for the whole reply: a peer that trickles bytes does not extend the limit.
  clock.arm(limits.read);
  for (;;) {
    const std::size_t before = got.size();
    got.resize(before + chunk);
    const std::size_t n =
        co_await stream.async_read_some(asio::buffer(got.data() + before, chunk), asio::redirect_error(use_awaitable, ec));
    // Cuts the buffer back to what arrived: with 8192 bytes held and 100 read, it grows to 16384
    // and shrinks to 8292.
    got.resize(before + (ec ? 0 : n));
    // The end of the stream completes the reply in every form, so a last line without a line feed
    // is returned as it is, and a peer that sends nothing gives an empty string.
    if (ec == asio::error::eof) break;
    if (ec) {
      if (clock.disarm())
        throw ExchangeError(ExchangeError::Stage::Read, ExchangeError::Cause::Timeout,
                            "read timed out after " + duration_text(limits.read), timed_out());
      throw ExchangeError(ExchangeError::Stage::Read, ExchangeError::Cause::Io, ec.message(), ec);
    }
    // Earlier chunks held no line feed, so the search starts at the new bytes. The line feed and
    // whatever follows it are dropped.
    if (const auto lf = form == ReplyForm::Line ? got.find('\n', before) : std::string::npos; lf != std::string::npos) {
      got.resize(lf);
      break;
    }
    // Checked after each read, so the buffer passes the limit by at most one chunk before the
    // exchange fails.
    if (got.size() > limits.max_reply)
      throw ExchangeError(ExchangeError::Stage::Read, ExchangeError::Cause::TooLong,
                          fmt::format("reply exceeds {} bytes", limits.max_reply));
  }
  if (clock.disarm())
    throw ExchangeError(ExchangeError::Stage::Read, ExchangeError::Cause::Timeout,
                        "read timed out after " + duration_text(limits.read), timed_out());
  // Needed for lines, which leave the loop before the check inside it. With a limit of 10000, a
  // line feed at offset 12000 is caught here, while one at 9999 passes even if more bytes were
  // read.
  if (got.size() > limits.max_reply)
    throw ExchangeError(ExchangeError::Stage::Read, ExchangeError::Cause::TooLong,
                        fmt::format("reply exceeds {} bytes", limits.max_reply));
  co_return got;
}

}  // namespace

// Leaves the stream open on success. With ReplyForm::Line, bytes read past the line feed are lost,
// so a stream can be used again only if the peer sends nothing ahead of the next request.
awaitable<std::string> write_then_read(core::TransportStream& stream, std::string bytes, const ExchangeLimits& limits,
                                       ReplyForm form) {
  boost::system::error_code ec;
  const std::size_t written = write_now(stream.native_handle(), bytes, ec);
  if (ec) throw_write_failure(ec);
  co_return co_await write_rest_then_read(stream, std::move(bytes), written, limits, form);
}

namespace {

awaitable<std::string> exchange_here(core::TransportEndpoint endpoint, std::string bytes, ExchangeLimits limits,
                                     ReplyForm form) {
  auto stream = co_await connect_within(std::move(endpoint), limits.connect);
  auto answer = co_await write_then_read(stream, std::move(bytes), limits, form);
  stream.close();
  co_return answer;
}

}  // namespace

// A local socket that connects at once runs the exchange where it was called: its clock needs
// no strand. Its request is written at once on the bare socket, which the event loop hears of
// only if the exchange must wait. Anything else goes to a strand for the connect's own deadline.
awaitable<std::string> exchange(core::TransportEndpoint endpoint, std::string bytes, ExchangeLimits limits,
                                ReplyForm form) {
  const auto ex = co_await asio::this_coro::executor;
  if (const auto fd = connect_fd_now(endpoint)) {
    FdGuard guard{*fd};
    boost::system::error_code ec;
    const std::size_t written = write_now(*fd, bytes, ec);
    if (ec) throw_write_failure(ec);
    // The socket took everything and no answer is wanted: the guard closes the descriptor and no
    // stream is ever made.
    if (form == ReplyForm::None && written == bytes.size()) co_return std::string();
    // The guard must let go here, or it would close a descriptor that the stream also owns.
    core::TransportStream stream = adopt(ex, guard.release());
    auto answer = co_await write_rest_then_read(stream, std::move(bytes), written, limits, form);
    stream.close();
    co_return answer;
  }
  co_return co_await on_strand(exchange_here(std::move(endpoint), std::move(bytes), limits, form));
}

// Sends `line` as given, so the caller supplies the line feed; the reply comes back without its
// own.
awaitable<std::string> exchange_line(core::TransportEndpoint endpoint, std::string line, ExchangeLimits limits) {
  co_return co_await exchange(std::move(endpoint), std::move(line), limits, ReplyForm::Line);
}

// Completes once the socket has taken the bytes, which does not show that the peer read them. The
// read limit plays no part.
awaitable<void> send_only(core::TransportEndpoint endpoint, std::string bytes, ExchangeLimits limits) {
  co_await exchange(std::move(endpoint), std::move(bytes), limits, ReplyForm::None);
}

}  // namespace orvane::ipc
