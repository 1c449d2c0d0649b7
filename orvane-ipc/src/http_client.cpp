#include <utility>

#include "orvane/ipc/http_client.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <variant>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "orvane/core/base/env.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace orvane::ipc {

// ---- errors ----

namespace {
std::string seconds_text(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}
}  // namespace

HttpClientError HttpClientError::invalid_uri(std::string m) { return {Kind::InvalidUri, "invalid URI: " + m, m}; }
HttpClientError HttpClientError::request(std::string m) { return {Kind::Request, "HTTP request failed: " + m, m}; }
HttpClientError HttpClientError::timeout(std::chrono::nanoseconds limit) {
  std::string t = seconds_text(limit);
  return {Kind::Timeout, "HTTP request timed out after " + t, t};
}
HttpClientError HttpClientError::body(std::string m) { return {Kind::Body, "failed to read response body: " + m, m}; }
HttpClientError HttpClientError::json(std::string m) { return {Kind::Json, "JSON parse error: " + m, m}; }

namespace {
/// Index of the first byte that does not begin or continue a well-formed UTF-8 sequence.
std::size_t utf8_valid_up_to(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size() || !core::env::is_valid_utf8(s.substr(i, n))) return i;
    i += n;
  }
  return i;
}
}  // namespace

std::string HttpResponse::text() && {
  std::string s(body.begin(), body.end());
  const std::size_t valid = utf8_valid_up_to(s);
  if (valid != s.size())
    throw HttpClientError::body(fmt::format("invalid UTF-8: invalid utf-8 sequence of 1 bytes from index {}", valid));
  return s;
}

// ---- URLs ----

namespace {
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}
bool is_uri_char(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' && c != '|' && c != '}'; }
}  // namespace

HttpUrl HttpUrl::parse(std::string_view text) {
  if (text.empty()) throw HttpClientError::invalid_uri("empty string");
  for (unsigned char c : text) {
    if (!is_uri_char(c)) throw HttpClientError::invalid_uri("invalid uri character");
  }
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    throw HttpClientError::invalid_uri("invalid format");
  HttpUrl url;
  for (char c : text.substr(0, sep)) {
    if (!is_scheme_char(c)) throw HttpClientError::invalid_uri("invalid scheme");
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(sep + 3);
  const auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view target = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) throw HttpClientError::invalid_uri("empty host");

  std::string_view port_text;
  bool has_port = false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw HttpClientError::invalid_uri("invalid authority");
    url.host = std::string(authority.substr(1, close - 1));
    url.ipv6 = true;
    boost::system::error_code ec;
    asio::ip::make_address_v6(url.host, ec);
    if (ec) throw HttpClientError::invalid_uri("invalid authority");
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw HttpClientError::invalid_uri("invalid authority");
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      if (authority.find(':') != colon) throw HttpClientError::invalid_uri("invalid authority");
      port_text = authority.substr(colon + 1);
      has_port = true;
      authority = authority.substr(0, colon);
    }
    if (authority.empty()) throw HttpClientError::invalid_uri("empty host");
    url.host = std::string(authority);
  }
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || value > 65535)
      throw HttpClientError::invalid_uri("invalid port");
    url.port = static_cast<std::uint16_t>(value);
  } else {
    url.port = url.scheme == "https" ? 443 : url.scheme == "http" ? 80 : 0;
  }
  url.target = target.empty() ? "/" : std::string(target);
  if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

std::string HttpUrl::host_header() const {
  std::string h = ipv6 ? "[" + host + "]" : host;
  const std::uint16_t own = scheme == "https" ? 443 : 80;
  if (port != own) h += ":" + std::to_string(port);
  return h;
}

// ---- connections and the pool ----

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct Connection {
  std::variant<PlainStream, TlsStream> stream;
  beast::flat_buffer buffer;
  std::chrono::steady_clock::time_point idle_since{};
  bool reused = false;

  template <class S> explicit Connection(S&& s) : stream(std::forward<S>(s)) {}
  tcp::socket& socket() {
    return std::visit([](auto& s) -> tcp::socket& { return beast::get_lowest_layer(s).socket(); }, stream);
  }
};

/// An idle connection whose peer has closed it (or sent something unasked) is of no use.
bool still_open(Connection& c) {
  char byte;
  const ssize_t n = ::recv(c.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

constexpr std::size_t max_idle_per_host = 4;
constexpr auto max_idle_time = std::chrono::seconds(90);

}  // namespace

struct LocalHttpClient::Impl : std::enable_shared_from_this<LocalHttpClient::Impl> {
  Duration timeout;
  std::mutex mu;
  struct Idle {
    asio::execution_context* context;
    std::unique_ptr<Connection> conn;
  };
  std::map<std::string, std::vector<Idle>> idle;
  std::once_flag tls_once;
  std::unique_ptr<asio::ssl::context> tls;

  explicit Impl(Duration t) : timeout(t) {}

  asio::ssl::context& tls_context() {
    std::call_once(tls_once, [this] {
      tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      tls->set_default_verify_paths();
      tls->set_verify_mode(asio::ssl::verify_peer);
    });
    return *tls;
  }

  static std::string key(const HttpUrl& u) { return u.scheme + "://" + u.host_header(); }
  static asio::execution_context* context_of(const asio::any_io_executor& ex) {
    return &asio::query(ex, asio::execution::context);
  }

  std::unique_ptr<Connection> take(const std::string& k, const asio::any_io_executor& ex) {
    asio::execution_context* ctx = context_of(ex);
    std::lock_guard lock(mu);
    auto it = idle.find(k);
    if (it == idle.end()) return nullptr;
    auto& list = it->second;
    const auto now = std::chrono::steady_clock::now();
    for (auto e = list.end(); e != list.begin();) {
      --e;
      if (e->context != ctx) continue;
      auto conn = std::move(e->conn);
      e = list.erase(e);
      if (now - conn->idle_since > max_idle_time || !still_open(*conn)) continue;
      conn->reused = true;
      return conn;
    }
    return nullptr;
  }

  void give_back(const std::string& k, const asio::any_io_executor& ex, std::unique_ptr<Connection> c);

  /// The execution context is going away: its sockets must go first.
  void drop(asio::execution_context* ctx) {
    std::vector<std::unique_ptr<Connection>> doomed;
    std::lock_guard lock(mu);
    for (auto& [k, list] : idle) {
      for (auto e = list.begin(); e != list.end();) {
        if (e->context == ctx) {
          doomed.push_back(std::move(e->conn));
          e = list.erase(e);
        } else {
          ++e;
        }
      }
    }
  }
};

namespace {

/// Lives in every execution context that holds pooled connections; when the context shuts down
/// it empties the pools of that context's connections while their socket services still exist.
class PoolService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit PoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void attach(const std::shared_ptr<LocalHttpClient::Impl>& pool) {
    std::lock_guard lock(mu_);
    for (auto it = pools_.begin(); it != pools_.end();) {
      auto p = it->lock();
      if (!p) {
        it = pools_.erase(it);
        continue;
      }
      if (p == pool) return;
      ++it;
    }
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<LocalHttpClient::Impl>> pools;
    {
      std::lock_guard lock(mu_);
      pools.swap(pools_);
    }
    for (auto& w : pools) {
      if (auto p = w.lock()) p->drop(&context());
    }
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<LocalHttpClient::Impl>> pools_;
};

asio::execution_context::id PoolService::id;

}  // namespace

void LocalHttpClient::Impl::give_back(const std::string& k, const asio::any_io_executor& ex,
                                      std::unique_ptr<Connection> c) {
  asio::execution_context* ctx = context_of(ex);
  asio::use_service<PoolService>(*ctx).attach(shared_from_this());
  c->idle_since = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto& list = idle[k];
  if (list.size() >= max_idle_per_host) list.erase(list.begin());
  list.push_back({ctx, std::move(c)});
}

namespace {

using Clock = std::chrono::steady_clock;

bool is_timeout(const boost::system::error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

/// A failure on a reused connection before any answer: the peer closed it while it was idle.
bool is_stale(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

void check_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) throw HttpClientError::request("invalid HTTP header value");
  }
}

void check_header_name(std::string_view n) {
  static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  if (n.empty()) throw HttpClientError::request("invalid HTTP header name");
  for (unsigned char c : n) {
    if (!std::isalnum(c) && specials.find(static_cast<char>(c)) == std::string_view::npos)
      throw HttpClientError::request("invalid HTTP header name");
  }
}

using Request = http::request<http::vector_body<std::uint8_t>>;

Request build_request(http::verb verb, const HttpUrl& url, std::vector<std::uint8_t> body,
                      const LocalHttpClient::Headers& headers) {
  for (const auto& [name, value] : headers) {
    check_header_name(name);
    check_header_value(value);
  }
  Request req{verb, url.target, 11};
  req.set(http::field::host, url.host_header());
  for (const auto& [name, value] : headers) req.set(name, value);
  if (verb == http::verb::post || !body.empty()) {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  return req;
}

/// Resolves and connects under the deadline; the TLS handshake too for https.
awaitable<std::unique_ptr<Connection>> open(LocalHttpClient::Impl& impl, const HttpUrl& url, Clock::time_point deadline) {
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
  r->guard.async_wait([r](const boost::system::error_code& ec) {
    if (!ec) {
      r->expired = true;
      r->resolver.cancel();
    }
  });
  boost::system::error_code ec;
  auto results = co_await r->resolver.async_resolve(url.host, std::to_string(url.port), asio::redirect_error(use_awaitable, ec));
  r->guard.cancel();
  if (r->expired) throw HttpClientError::timeout(impl.timeout);
  if (ec) throw HttpClientError::request(fmt::format("error trying to connect: dns error: {}", ec.message()));

  PlainStream plain(ex);
  plain.expires_at(deadline);
  co_await plain.async_connect(results, asio::redirect_error(use_awaitable, ec));
  if (ec == beast::error::timeout) throw HttpClientError::timeout(impl.timeout);
  if (ec) throw HttpClientError::request(fmt::format("error trying to connect: {}", ec.message()));
  plain.socket().set_option(tcp::no_delay(true), ec);

  if (url.scheme != "https") co_return std::make_unique<Connection>(std::move(plain));

  TlsStream tls(std::move(plain), impl.tls_context());
  boost::system::error_code addr_ec;
  asio::ip::make_address(url.host, addr_ec);
  if (addr_ec && !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()))
    throw HttpClientError::request("TLS: cannot set the server name");
  tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
  beast::get_lowest_layer(tls).expires_at(deadline);
  co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (ec == beast::error::timeout) throw HttpClientError::timeout(impl.timeout);
  if (ec) throw HttpClientError::request(fmt::format("TLS handshake failed: {}", ec.message()));
  co_return std::make_unique<Connection>(std::move(tls));
}

/// A connection from the pool, or a new one.
awaitable<std::unique_ptr<Connection>> connection_for(LocalHttpClient::Impl& impl, const HttpUrl& url,
                                                      Clock::time_point deadline, bool fresh) {
  auto ex = co_await asio::this_coro::executor;
  if (!fresh) {
    if (auto c = impl.take(LocalHttpClient::Impl::key(url), ex)) co_return c;
  }
  co_return co_await open(impl, url, deadline);
}

template <class Parser>
awaitable<boost::system::error_code> send_and_read_head(Connection& c, Request& req, Parser& parser,
                                                        Clock::time_point deadline) {
  boost::system::error_code ec;
  co_await std::visit(
      [&](auto& s) -> awaitable<void> {
        beast::get_lowest_layer(s).expires_at(deadline);
        co_await http::async_write(s, req, asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        co_await http::async_read_header(s, c.buffer, parser, asio::redirect_error(use_awaitable, ec));
      },
      c.stream);
  co_return ec;
}

/// Sends the request (retrying once on a fresh connection when a pooled one turns out to be
/// closed, for idempotent requests) and reads the head into `parser`.
template <class Parser>
awaitable<std::unique_ptr<Connection>> exchange_head(LocalHttpClient::Impl& impl, const HttpUrl& url, Request req,
                                                     std::unique_ptr<Parser>& parser, bool idempotent,
                                                     std::optional<std::uint64_t> body_limit) {
  if (url.scheme != "http" && url.scheme != "https")
    throw HttpClientError::request(fmt::format("unsupported URI scheme: {}", url.scheme));
  const auto deadline = Clock::now() + impl.timeout;
  for (int attempt = 0;; ++attempt) {
    auto conn = co_await connection_for(impl, url, deadline, attempt > 0);
    parser = std::make_unique<Parser>();
    if (body_limit) parser->body_limit(*body_limit);
    else parser->body_limit(boost::none);
    const auto ec = co_await send_and_read_head(*conn, req, *parser, deadline);
    if (!ec) co_return conn;
    if (conn->reused && idempotent && attempt == 0 && is_stale(ec)) continue;
    if (ec == http::error::body_limit) throw HttpClientError::body(ec.message());
    if (is_timeout(ec)) throw HttpClientError::timeout(impl.timeout);
    throw HttpClientError::request(fmt::format("connection error: {}", ec.message()));
  }
}

awaitable<HttpResponse> perform(std::shared_ptr<LocalHttpClient::Impl> impl, http::verb verb, std::string url_text,
                                std::vector<std::uint8_t> body, LocalHttpClient::Headers headers) {
  const HttpUrl url = HttpUrl::parse(url_text);
  Request req = build_request(verb, url, std::move(body), headers);
  using Parser = http::response_parser<http::vector_body<std::uint8_t>>;
  std::unique_ptr<Parser> parser;
  auto conn = co_await exchange_head(*impl, url, std::move(req), parser, verb == http::verb::get,
                                     LocalHttpClient::max_body_len);

  boost::system::error_code ec;
  if (!parser->is_done()) {
    co_await std::visit(
        [&](auto& s) -> awaitable<void> {
          beast::get_lowest_layer(s).expires_after(impl->timeout);
          co_await http::async_read(s, conn->buffer, *parser, asio::redirect_error(use_awaitable, ec));
        },
        conn->stream);
  }
  if (ec == beast::error::timeout) throw HttpClientError::body(fmt::format("timed out after {}", seconds_text(impl->timeout)));
  if (ec) throw HttpClientError::body(ec.message());

  auto res = parser->release();
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(res.result_int());
  out.body = std::move(res.body());
  if (res.keep_alive() && !res.need_eof()) {
    std::visit([](auto& s) { beast::get_lowest_layer(s).expires_never(); }, conn->stream);
    impl->give_back(LocalHttpClient::Impl::key(url), co_await asio::this_coro::executor, std::move(conn));
  }
  co_return out;
}

}  // namespace

// ---- streams ----

struct HttpStream::Impl {
  std::unique_ptr<Connection> conn;
  std::unique_ptr<http::response_parser<http::buffer_body>> parser;
  std::uint16_t status = 0;
  bool done = false;
};

HttpStream::HttpStream() = default;
HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

std::uint16_t HttpStream::status() const noexcept { return impl_ ? impl_->status : 0; }

awaitable<std::optional<std::string>> HttpStream::next() {
  if (!impl_) co_return std::nullopt;
  Impl& st = *impl_;
  if (st.done || st.parser->is_done()) co_return std::nullopt;
  std::string piece(8192, '\0');
  for (;;) {
    st.parser->get().body().data = piece.data();
    st.parser->get().body().size = piece.size();
    boost::system::error_code ec;
    co_await std::visit(
        [&](auto& s) -> awaitable<void> {
          co_await http::async_read_some(s, st.conn->buffer, *st.parser, asio::redirect_error(use_awaitable, ec));
        },
        st.conn->stream);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      st.done = true;
      throw HttpClientError::body(ec.message());
    }
    const std::size_t n = piece.size() - st.parser->get().body().size;
    if (st.parser->is_done()) st.done = true;
    if (n > 0) {
      piece.resize(n);
      co_return piece;
    }
    if (st.done) co_return std::nullopt;
  }
}

// ---- the client ----

LocalHttpClient::LocalHttpClient() : impl_(std::make_shared<Impl>(std::chrono::seconds(10))) {}

LocalHttpClient LocalHttpClient::with_timeout(Duration timeout) { return LocalHttpClient(std::make_shared<Impl>(timeout)); }

LocalHttpClient::Duration LocalHttpClient::timeout() const noexcept { return impl_->timeout; }

awaitable<HttpResponse> LocalHttpClient::get(std::string url) const {
  co_return co_await perform(impl_, http::verb::get, std::move(url), std::vector<std::uint8_t>{}, Headers{});
}

awaitable<HttpResponse> LocalHttpClient::post_raw(std::string url, std::vector<std::uint8_t> body,
                                                  std::string content_type) const {
  Headers headers;
  headers.emplace_back("content-type", std::move(content_type));
  co_return co_await perform(impl_, http::verb::post, std::move(url), std::move(body), std::move(headers));
}

awaitable<HttpStream> LocalHttpClient::get_stream(std::string url_text, Headers headers) const {
  auto impl = impl_;  // the coroutine keeps the pool alive
  const HttpUrl url = HttpUrl::parse(url_text);
  Request req = build_request(http::verb::get, url, {}, headers);
  auto st = std::make_unique<HttpStream::Impl>();
  st->conn = co_await exchange_head(*impl, url, std::move(req), st->parser, true, std::nullopt);
  st->status = static_cast<std::uint16_t>(st->parser->get().result_int());
  co_return HttpStream(std::move(st));
}

std::size_t LocalHttpClient::idle_connections() const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& [k, list] : impl_->idle) n += list.size();
  return n;
}

}  // namespace orvane::ipc
