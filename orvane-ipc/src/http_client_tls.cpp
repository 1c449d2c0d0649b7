/*
 * Builds the client's TLS context and turns a connected TCP stream into an encrypted Connection,
 * setting the server name and the certificate check on the stream before the handshake that uses
 * them.
 */
#include <utility>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "http_connection_ops.hpp"

namespace orvane::ipc::http_detail {

using asio::use_awaitable;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::shared_ptr<asio::ssl::context> make_tls_client_context() {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  tls->set_default_verify_paths();
  // Without this mode the handshake would go through even when the certificate fails verification.
  tls->set_verify_mode(asio::ssl::verify_peer);
  return tls;
}

awaitable<std::unique_ptr<Connection>> tls_connection(beast::tcp_stream plain, const HttpUrl& url,
                                                      asio::ssl::context& context, Clock::time_point deadline,
                                                      std::chrono::nanoseconds timeout) {
  boost::system::error_code ec;
  TlsStream tls(std::move(plain), context);
  boost::system::error_code addr_ec;
  // Only a probe: an error means that the host is a name. The server name extension carries names,
  // not IP literals, so it is left out for those.
  asio::ip::make_address(url.host, addr_ec);
  if (addr_ec && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
    throw HttpClientError::request("TLS: cannot set the server name");
  tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
  // An absolute time point, so time spent before the handshake counts too. It is set on the TCP
  // layer, which does the waiting.
  beast::get_lowest_layer(tls).expires_at(deadline);
  co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (ec == beast::error::timeout) throw HttpClientError::timeout(timeout);
  if (ec) throw HttpClientError::request(fmt::format("TLS handshake failed: {}", ec.message()));
  co_return std::make_unique<StreamConnection<TlsStream>>(std::move(tls));
}

ORVANE_HTTP_STREAM_OPS(TlsStream);

}  // namespace orvane::ipc::http_detail
