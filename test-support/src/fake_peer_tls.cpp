/*
 * Starts a fake peer that speaks TLS with a freshly made certificate. Accepted sockets are wrapped
 * and handshaken here, then go through the shared `serve` loop; after a failed handshake no script
 * is fetched.
 */
#include <boost/asio/ssl.hpp>

#include "fake_peer_state.hpp"
#include "tls_cert.hpp"

namespace orvane::testing {

using asio::awaitable;
using asio::use_awaitable;

namespace {

awaitable<void> serve_tls(FakePeer::State& st, asio::ssl::stream<asio::ip::tcp::socket> s, std::size_t i) {
  boost::system::error_code ec;
  co_await s.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    fake_peer_detail::close_stream(s);
    co_return;
  }
  co_await fake_peer_detail::serve(st, std::move(s), i);
}

}  // namespace

FakePeer FakePeer::tls(std::vector<Script> scripts, std::string host) {
  auto st = std::make_unique<State>();
  st->scripts = std::move(scripts);
  const auto cert = make_self_signed_cert();
  st->cert_pem = cert.cert_pem;
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(cert.cert_pem));
  context->use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  st->tls = context;
  // The bare reference and pointer hold because `State` sits on the heap, keeps its address when
  // `st` moves, and owns the context through `tls`.
  st->accept_tls = [&state = *st, ctx = context.get()](asio::ip::tcp::socket sock, std::size_t i) {
    asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(sock), *ctx);
    asio::co_spawn(*state.io, serve_tls(state, std::move(tls), i), asio::detached);
  };
  fake_peer_detail::listen_tcp(*st, host);
  // The accept loop is queued before the thread starts, since `run` returns as soon as it finds no
  // work.
  asio::co_spawn(*st->io, fake_peer_detail::accept_tcp(*st), asio::detached);
  st->start();
  return FakePeer(std::move(st));
}

}  // namespace orvane::testing
