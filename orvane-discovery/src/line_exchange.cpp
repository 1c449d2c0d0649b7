#include <utility>

#include "line_exchange.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "orvane/core/env.hpp"
#include "orvane/core/transport.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace orvane::discovery::detail {

namespace {

using Failure = ExchangeFailure;

/// Closes the stream when the time runs out, unless disarmed first.
class Deadline {
 public:
  Deadline(core::TransportStream& stream, Duration limit) : st_(std::make_shared<State>(stream.get_executor())) {
    st_->timer.expires_after(limit);
    st_->timer.async_wait([st = st_, s = &stream](const boost::system::error_code& ec) {
      if (ec || !st->armed) return;
      st->fired = true;
      s->close();
    });
  }
  ~Deadline() { disarm(); }
  /// True when the deadline had already fired.
  bool disarm() {
    st_->armed = false;
    st_->timer.cancel();
    return st_->fired;
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool armed = true;
    bool fired = false;
  };
  std::shared_ptr<State> st_;
};

// Runs on a strand: the connect task and the timer share it, so neither races the other.
awaitable<core::TransportStream> connect_on_strand(std::filesystem::path path, Duration limit) {
  auto ex = co_await asio::this_coro::executor;
  struct State {
    explicit State(const asio::any_io_executor& e) : timer(e) {}
    asio::steady_timer timer;
    std::optional<core::TransportStream> stream;
    std::exception_ptr error;
    bool done = false;
  };
  auto st = std::make_shared<State>(ex);
  st->timer.expires_after(limit);
  asio::co_spawn(
      ex,
      [st, path]() -> awaitable<void> {
        try {
          auto s = co_await core::connect_transport(core::TransportEndpoint::uds(path));
          st->stream.emplace(std::move(s));
        } catch (...) {
          st->error = std::current_exception();
        }
        st->done = true;
        st->timer.cancel();
      },
      asio::detached);
  boost::system::error_code ec;
  co_await st->timer.async_wait(asio::redirect_error(use_awaitable, ec));
  // A late connect finishes in the background; its stream is dropped with the state.
  if (!st->done) throw Failure(Failure::Cause::ConnectTimeout, "connect timed out");
  if (st->error) {
    try {
      std::rethrow_exception(st->error);
    } catch (const core::TransportError& e) {
      throw Failure(Failure::Cause::ConnectFailed, e.what(), e.code());
    } catch (const std::exception& e) {
      throw Failure(Failure::Cause::ConnectFailed, e.what());
    }
  }
  co_return std::move(*st->stream);
}

awaitable<std::string> exchange_on_strand(std::filesystem::path path, std::string line, LineLimits limits) {
  auto stream = co_await connect_on_strand(path, limits.connect);
  {
    Deadline d(stream, limits.write);
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(line), asio::redirect_error(use_awaitable, ec));
    if (d.disarm()) throw Failure(Failure::Cause::WriteTimeout, "write timed out");
    if (ec) throw Failure(Failure::Cause::WriteFailed, ec.message(), ec);
  }
  std::string out;
  {
    const auto end = std::chrono::steady_clock::now() + limits.read;
    char buf[8192];
    for (;;) {
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= Duration::zero()) throw Failure(Failure::Cause::ReadTimeout, "read timed out");
      Deadline d(stream, std::chrono::duration_cast<Duration>(left));
      boost::system::error_code ec;
      std::size_t n = co_await stream.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
      if (d.disarm()) throw Failure(Failure::Cause::ReadTimeout, "read timed out");
      if (ec == asio::error::eof) break;
      if (ec) throw Failure(Failure::Cause::ReadFailed, ec.message(), ec);
      std::string_view chunk(buf, n);
      auto nl = chunk.find('\n');
      if (nl != std::string_view::npos) chunk = chunk.substr(0, nl + 1);
      if (out.size() + chunk.size() > limits.max_line)
        throw Failure(Failure::Cause::ReadFailed, "answer line exceeds the size limit");
      out.append(chunk);
      if (nl != std::string_view::npos) break;
    }
  }
  boost::system::error_code ignored;
  stream.shutdown(ignored);
  stream.close();
  if (!core::env::is_valid_utf8(out))
    throw Failure(Failure::Cause::ReadFailed, "stream did not contain valid UTF-8",
                  std::make_error_code(std::errc::illegal_byte_sequence));
  co_return out;
}

}  // namespace

awaitable<std::string> exchange_line(std::filesystem::path path, std::string line, LineLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), exchange_on_strand(std::move(path), std::move(line), limits),
                                    use_awaitable);
}

awaitable<void> try_connect(std::filesystem::path path, Duration limit) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::co_spawn(
      asio::make_strand(ex),
      [path = std::move(path), limit]() -> awaitable<void> {
        auto stream = co_await connect_on_strand(path, limit);
        stream.close();
      },
      use_awaitable);
}

bool usable_candidate(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  struct stat dir {};
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const bool shared_dir = ::stat(parent.c_str(), &dir) == 0 && (dir.st_mode & S_IWOTH) != 0;
  if (!shared_dir) return true;
  return st.st_uid == ::getuid() || st.st_uid == 0;
}

}  // namespace orvane::discovery::detail
