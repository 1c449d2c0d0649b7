/*
 * Resolves a URL's host and connects a TCP stream to it, reporting failures as HttpClientError,
 * and wraps such a stream as a Connection for use without TLS.
 */
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "http_connection_ops.hpp"

namespace orvane::ipc::http_detail {

using asio::use_awaitable;

awaitable<beast::tcp_stream> connect_tcp(const HttpUrl& url, Clock::time_point deadline,
                                         std::chrono::nanoseconds timeout) {
  auto ex = co_await asio::this_coro::executor;
  // The timer's handler may run after this frame is gone: it owns what it touches.
  struct Resolve {
    explicit Resolve(const asio::any_io_executor& e) : resolver(e), guard(e) {}
    tcp::resolver resolver;
    asio::steady_timer guard;
    bool expired = false;
  };
  auto r = std::make_shared<Resolve>(ex);
  r->guard.expires_at(deadline);
  // The lookup takes no deadline of its own, so this timer calls cancel on the resolver.
  // Cancelling the timer instead gives the handler an error code, which leaves expired false.
  r->guard.async_wait([r](const boost::system::error_code& ec) {
    if (!ec) {
      r->expired = true;
      r->resolver.cancel();
    }
  });
  boost::system::error_code ec;
  auto results = co_await r->resolver.async_resolve(url.host, std::to_string(url.port), asio::redirect_error(use_awaitable, ec));
  r->guard.cancel();
  // Tested before ec: a lookup cancelled by the timer also ends with an error and would otherwise
  // be reported as a dns error.
  if (r->expired) throw HttpClientError::timeout(timeout);
  if (ec) throw HttpClientError::request(fmt::format("error trying to connect: dns error: {}", ec.message()));


  beast::tcp_stream plain(ex);
  co_await plain.async_connect(results, asio::redirect_error(use_awaitable, ec));
  if (ec == beast::error::timeout) throw HttpClientError::timeout(timeout);
  if (ec) throw HttpClientError::request(fmt::format("error trying to connect: {}", ec.message()));
  // Lets small writes go out without waiting for acknowledgements. The code in ec is not read, so
  // a refused option does not fail the connection.
  plain.socket().set_option(tcp::no_delay(true), ec);
  co_return plain;
}

std::unique_ptr<Connection> plain_connection(beast::tcp_stream stream) {
  return std::make_unique<StreamConnection<beast::tcp_stream>>(std::move(stream));
}

ORVANE_HTTP_STREAM_OPS(beast::tcp_stream);

}  // namespace orvane::ipc::http_detail
