/*
 * Runs the server side of a test peer: `serve` fetches the script for a connection's number and
 * leads the connection through read, record, delay, reply and closing step. The coroutines run on
 * the thread made by `start`; the script queue, the request list and the counters are guarded by
 * `mu`, and `cv` wakes whoever waits for them to change. Bytes read past one request stay in the
 * connection's buffer for the next. `stop` has to end the thread before it takes sockets and
 * context apart.
 */
#pragma once
// The fake peer's state and its connection loop, shared by the plain and the TLS listeners (each
// instantiates the loop for its own stream type).

#include <utility>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "orvane/testing/fake_peer.hpp"

namespace orvane::testing {

namespace asio = boost::asio;

struct FakePeer::State {
  // Held by pointer so that `stop` can destroy the context, and the coroutines with it, while the
  // recorded requests stay readable.
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::optional<asio::local::stream_protocol::acceptor> unix_acceptor;
  std::optional<asio::ip::tcp::acceptor> tcp_acceptor;
  /// The TLS server context (kept for the connections' lifetime) and the server side of the
  /// handshake for each accepted TCP connection; both empty for plain peers.
  std::shared_ptr<void> tls;
  std::function<void(asio::ip::tcp::socket, std::size_t)> accept_tls;
  std::string cert_pem;
  std::filesystem::path path;
  std::string host;
  std::uint16_t port = 0;
  std::thread thread;
  bool stopped = false;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Script> scripts;
  std::vector<std::string> requests;
  std::size_t connections = 0;
  std::size_t script_base = 0;  // the connection that takes the first script of the queue

  // Once the queue is used up the last script repeats: with base 3 and two scripts, connection 3
  // takes the first, 4 the second and 9 the second again. An index below the base takes the first.
  // The copy returned keeps a running connection independent of later changes to the queue.
  Script script_for(std::size_t index) {
    std::lock_guard lock(mu);
    if (scripts.empty()) return Script::silence();
    const std::size_t i = index >= script_base ? index - script_base : 0;
    return scripts[std::min(i, scripts.size() - 1)];
  }
  std::size_t next_connection() {
    std::lock_guard lock(mu);
    const std::size_t i = connections++;
    cv.notify_all();
    return i;
  }
  void record(std::string request) {
    std::lock_guard lock(mu);
    requests.push_back(std::move(request));
    cv.notify_all();
  }

  void start() {
    thread = std::thread([this] {
      // An exception leaving a thread function would terminate the whole test process.
      try {
        io->run();
      } catch (...) {
      }
    });
  }

  // Must not run on the thread made by `start`, which cannot join itself. The acceptors go before
  // the context they belong to, and the context goes before `tls`, because suspended connections
  // may still hold TLS streams. Later calls return at once.
  void stop() {
    if (stopped) return;
    stopped = true;
    io->stop();
    if (thread.joinable()) thread.join();
    unix_acceptor.reset();
    tcp_acceptor.reset();
    io.reset();  // destroys the suspended connection tasks with their sockets
    accept_tls = nullptr;
    tls.reset();
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
};

namespace fake_peer_detail {

using asio::awaitable;
using asio::use_awaitable;

// With ab, a newline and c in the buffer, `n` is 3: ab is returned and c stays. When the stream
// ends, leftover text without a newline still counts as a last line, and the next call reports the
// end with nullopt.
template <class Stream> awaitable<std::optional<std::string>> read_line(Stream& s, std::string& buf) {
  boost::system::error_code ec;
  std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), '\n',
                                                   asio::redirect_error(use_awaitable, ec));
  if (ec) {
    if (buf.empty()) co_return std::nullopt;
    std::string all = std::move(buf);
    // A moved-from string has no specified content, and the next call tests for empty.
    buf.clear();
    co_return all;
  }
  std::string line = buf.substr(0, n - 1);
  buf.erase(0, n);
  co_return line;
}

inline std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto pos = lower.find("\r\ncontent-length:");
  if (pos == std::string::npos) return 0;
  // 17 is the length of the search text, whose leading line break keeps a header that merely ends
  // in content-length from matching. No number after the colon gives 0.
  pos += 17;
  while (pos < lower.size() && lower[pos] == ' ') ++pos;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + pos, nullptr, 10));
}

template <class Stream> awaitable<std::optional<std::string>> read_http(Stream& s, std::string& buf) {
  boost::system::error_code ec;
  std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                   asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  const std::size_t body = content_length(std::string_view(buf).substr(0, n));
  // The first read may already have brought in part of the body: with a head of 80, a body of 20
  // and 90 bytes buffered, 10 are still to come.
  if (buf.size() < n + body) {
    co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(n + body - buf.size()),
                              asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::nullopt;
  }
  std::string req = buf.substr(0, n + body);
  buf.erase(0, n + body);
  co_return req;
}

template <class Stream> awaitable<std::optional<std::string>> read_frame(Stream& s, std::string& buf) {
  boost::system::error_code ec;
  if (buf.size() < 4) {
    co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(4 - buf.size()),
                              asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::nullopt;
  }
  // `b` points into `buf`, so it holds only until the next read, which may reallocate.
  const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
  const std::size_t n = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  if (buf.size() < 4 + n) {
    co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(4 + n - buf.size()),
                              asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::nullopt;
  }
  std::string payload = buf.substr(4, n);
  buf.erase(0, 4 + n);
  co_return payload;
}

template <class Stream> awaitable<void> drain_until_closed(Stream& s) {
  char scratch[4096];
  boost::system::error_code ec;
  while (!ec) co_await s.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
}

template <class Stream> void close_stream(Stream& s) {
  boost::system::error_code ec;
  // The transport is shut directly, so a TLS stream sends no closing alert. Errors are dropped
  // because the client may be gone already.
  if constexpr (requires { s.lowest_layer(); }) {
    s.lowest_layer().shutdown(asio::socket_base::shutdown_both, ec);
    s.lowest_layer().close(ec);
  } else {
    s.shutdown(asio::socket_base::shutdown_both, ec);
    s.close(ec);
  }
}

template <class Stream> awaitable<void> serve(FakePeer::State& st, Stream s, std::size_t index) {
  Script sc = st.script_for(index);
  std::string buf;
  boost::system::error_code ec;
  asio::steady_timer timer(s.get_executor());
  for (;;) {
    std::optional<std::string> req;
    switch (sc.read) {
      case Script::Read::Line: req = co_await read_line(s, buf); break;
      case Script::Read::HttpRequest: req = co_await read_http(s, buf); break;
      case Script::Read::Frame: req = co_await read_frame(s, buf); break;
      case Script::Read::Nothing: req = std::string(); break;
    }
    if (!req) break;  // the client went away
    if (sc.read != Script::Read::Nothing) st.record(*req);
    // With pieces, the delay is spent before each of them and not before the reply.
    if (sc.delay.count() > 0 && sc.pieces.empty()) {
      timer.expires_after(sc.delay);
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (sc.reply) {
      auto out = sc.reply(*req);
      if (!out) break;
      co_await asio::async_write(s, asio::buffer(*out), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
    for (const auto& piece : sc.pieces) {
      timer.expires_after(sc.delay);
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      co_await asio::async_write(s, asio::buffer(piece), asio::redirect_error(use_awaitable, ec));
      // This leaves the piece loop only; the closing step below still runs.
      if (ec) break;
    }
    if (sc.after == Script::After::Hold) {
      // A timer that never fires parks the coroutine, its socket open and unread, until `stop`
      // destroys the context.
      timer.expires_at(asio::steady_timer::time_point::max());
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      break;
    }
    if (sc.after == Script::After::Silence) {
      co_await drain_until_closed(s);
      break;
    }
    if (sc.after != Script::After::KeepAlive) break;
  }
  close_stream(s);
}

/// Listens on `host`, an ephemeral port.
FakePeer::State& listen_tcp(FakePeer::State& st, const std::string& host);
/// Accepts TCP connections, plain or through `accept_tls`.
awaitable<void> accept_tcp(FakePeer::State& st);

}  // namespace fake_peer_detail
}  // namespace orvane::testing
