#pragma once
// The connections of the HTTP client, plain or TLS, behind one interface: the Beast stream
// operations are instantiated once per stream type, each in its own file.

#include <utility>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/vector_body.hpp>

#include "orvane/ipc/http_client.hpp"

namespace boost::asio::ssl {
class context;
}

namespace orvane::ipc::http_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::vector_body<std::uint8_t>>;
using BodyParser = http::response_parser<http::vector_body<std::uint8_t>>;
using PieceParser = http::response_parser<http::buffer_body>;

/// Zeros the bytes (stores the compiler keeps).
void wipe_bytes(void* data, std::size_t size) noexcept;

/// "10s", "1.5s": the time-out as the client's messages show it.
std::string seconds_text(std::chrono::nanoseconds d);

class Connection {
 public:
  virtual ~Connection() = default;
  virtual tcp::socket& socket() = 0;
  /// Writes the request and reads the response head, both before `deadline`.
  virtual awaitable<boost::system::error_code> send_and_read_head(Request& req, BodyParser& parser,
                                                                  Clock::time_point deadline) = 0;
  virtual awaitable<boost::system::error_code> send_and_read_head(Request& req, PieceParser& parser,
                                                                  Clock::time_point deadline) = 0;
  /// Reads the rest of the body within `limit`.
  virtual awaitable<boost::system::error_code> read_body(BodyParser& parser, std::chrono::nanoseconds limit) = 0;
  /// Reads what has arrived of the body into the parser's buffer, waiting at most `limit` for
  /// it (without one, as long as it takes).
  virtual awaitable<boost::system::error_code> read_some(PieceParser& parser,
                                                         std::optional<std::chrono::nanoseconds> limit) = 0;
  /// Idle in the pool: no deadline.
  virtual void expires_never() = 0;

  beast::flat_buffer buffer;
  Clock::time_point idle_since{};
  bool reused = false;
};

/// A connection over one Beast stream type. Its stream operations (http_connection_ops.hpp) are
/// instantiated in the file of that stream type alone: the files that only use a connection do
/// not read Beast's reading and writing.
template <class Stream> class StreamConnection final : public Connection {
 public:
  explicit StreamConnection(Stream s) : stream_(std::move(s)) {}
  tcp::socket& socket() override { return beast::get_lowest_layer(stream_).socket(); }
  awaitable<boost::system::error_code> send_and_read_head(Request& req, BodyParser& parser,
                                                          Clock::time_point deadline) override;
  awaitable<boost::system::error_code> send_and_read_head(Request& req, PieceParser& parser,
                                                          Clock::time_point deadline) override;
  awaitable<boost::system::error_code> read_body(BodyParser& parser, std::chrono::nanoseconds limit) override;
  awaitable<boost::system::error_code> read_some(PieceParser& parser,
                                                 std::optional<std::chrono::nanoseconds> limit) override;
  void expires_never() override { beast::get_lowest_layer(stream_).expires_never(); }

 private:
  template <class Parser>
  awaitable<boost::system::error_code> head(Request& req, Parser& parser, Clock::time_point deadline);

  Stream stream_;
};

/// Resolves and connects before `deadline` (`timeout` is the limit the messages name).
awaitable<beast::tcp_stream> connect_tcp(const HttpUrl& url, Clock::time_point deadline,
                                         std::chrono::nanoseconds timeout);
std::unique_ptr<Connection> plain_connection(beast::tcp_stream stream);

/// The client side of TLS: verifies the peer against the system's certificates and the host name.
std::shared_ptr<asio::ssl::context> make_tls_client_context();
/// Runs the TLS handshake over a connected stream before `deadline`.
awaitable<std::unique_ptr<Connection>> tls_connection(beast::tcp_stream stream, const HttpUrl& url,
                                                      asio::ssl::context& tls, Clock::time_point deadline,
                                                      std::chrono::nanoseconds timeout);

}  // namespace orvane::ipc::http_detail

namespace orvane::ipc {

struct HttpStream::Impl {
  std::unique_ptr<http_detail::Connection> conn;
  std::unique_ptr<http_detail::PieceParser> parser;
  std::uint16_t status = 0;
  bool done = false;
};

}  // namespace orvane::ipc
