#pragma once
// The small HTTP/1.1 client for peers on the local machine or network: GET, POST and a streamed
// GET, over plain TCP or TLS (https, verified against the system's trust store), with a small
// keep-alive pool shared by the copies of a client.
//
// Limits: the client's time-out bounds everything up to the response head (resolving and
// connecting included); reading the body of `get` and `post_raw` gets the same time again and at
// most `max_body_len` bytes. A streamed body has no limit of either kind: its reader decides, and
// may bound the wait for each piece.

#include <utility>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/serial/json.hpp"

namespace orvane::ipc {

class HttpClientError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { InvalidUri, Request, Timeout, Body, Json };

  /// "invalid URI: {}"
  static HttpClientError invalid_uri(std::string message);
  /// "HTTP request failed: {}"
  static HttpClientError request(std::string message);
  /// "HTTP request timed out after {}s"
  static HttpClientError timeout(std::chrono::nanoseconds limit);
  /// "failed to read response body: {}"
  static HttpClientError body(std::string message);
  /// "JSON parse error: {}"
  static HttpClientError json(std::string message);

  Kind kind() const noexcept { return kind_; }
  /// The message inside the display text.
  const std::string& detail() const noexcept { return detail_; }

 private:
  HttpClientError(Kind kind, std::string what, std::string detail)
      : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;

  /// 200 to 299.
  bool is_success() const noexcept { return status >= 200 && status <= 299; }
  /// The body as UTF-8 text; Body "invalid UTF-8: {}" otherwise.
  std::string text() &&;
  /// The body read as one JSON document into T by its record reader; Json on failure.
  template <class T> T json() && {
    try {
      return core::serial::read_json<T>(
          std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    } catch (const core::serial::ReadError& e) {
      throw HttpClientError::json(e.what());
    }
  }
};

/// A response whose head has arrived and whose body is read piece by piece.
class HttpStream {
 public:
  struct Impl;
  HttpStream();  // an ended stream (async completion handlers want a default value)
  explicit HttpStream(std::unique_ptr<Impl> impl);
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  std::uint16_t status() const noexcept;
  bool is_success() const noexcept { return status() >= 200 && status() <= 299; }
  /// The next piece of the body as it arrives (chunk framing removed); none at its end.
  /// Throws HttpClientError (Body) when the connection fails, or when nothing arrives within
  /// `idle` ("nothing received for 45s").
  boost::asio::awaitable<std::optional<std::string>> next(std::optional<std::chrono::nanoseconds> idle = std::nullopt);

 private:
  std::unique_ptr<Impl> impl_;
};

class LocalHttpClient {
 public:
  using Duration = std::chrono::nanoseconds;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::size_t max_body_len = 16 * 1024 * 1024;

  /// A client with a 10-second time-out.
  LocalHttpClient();
  static LocalHttpClient with_timeout(Duration timeout);

  Duration timeout() const noexcept;

  boost::asio::awaitable<HttpResponse> get(std::string url) const;
  /// The body's storage is zeroed once the request is done with it, whatever the outcome.
  boost::asio::awaitable<HttpResponse> post_raw(std::string url, std::vector<std::uint8_t> body,
                                                std::string content_type) const;
  boost::asio::awaitable<HttpStream> get_stream(std::string url, Headers headers) const;

  /// Idle connections held for reuse (all hosts).
  std::size_t idle_connections() const;

  struct Impl;

 private:
  explicit LocalHttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

/// The parts of an http(s) URL. Throws HttpClientError (InvalidUri).
struct HttpUrl {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" when empty
  bool ipv6 = false;

  static HttpUrl parse(std::string_view text);
  /// The Host header: host, with brackets for IPv6, and ":port" unless it is the scheme's own.
  std::string host_header() const;
};

}  // namespace orvane::ipc
