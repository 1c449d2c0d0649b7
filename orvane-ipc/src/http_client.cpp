/*
 * Sends HTTP and HTTPS requests from coroutines and keeps finished connections for reuse. get and
 * post_raw run perform, which builds the request, has exchange_head send it and read the head,
 * reads the body, and pools the connection if it can carry another request. get_stream stops after
 * the head and hands the connection to the HttpStream. The pool sits in Impl behind a mutex, keyed
 * by scheme and host; an idle connection stays tied to its execution context, and PoolService
 * removes it when that context shuts down.
 */
#include <utility>

#include "orvane/ipc/http_client.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <limits>
#include <map>
#include <mutex>

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "http_connection.hpp"

namespace orvane::ipc {

using namespace http_detail;
using asio::use_awaitable;

// ---- the pool ----

namespace {

/// An idle connection whose peer has closed it (or sent something unasked) is of no use.
bool still_open(Connection& c) {
  char byte;
  // Peeks without waiting or consuming anything. 0 means the peer has closed, 1 means unexpected
  // data, and the would-block error shows a quiet, open socket. A close that is still on its way
  // goes unnoticed, which is why exchange_head can retry.
  const ssize_t n = ::recv(c.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Counted per pool key, with connections of all execution contexts together.
constexpr std::size_t max_idle_per_host = 4;
// Checked in take, with no timer behind it, so an expired connection can stay in the pool until a
// later take, an eviction or a shutdown removes it.
constexpr auto max_idle_time = std::chrono::seconds(90);

}  // namespace

// Held by shared pointer so that running coroutines keep the pool alive. PoolService stores weak
// pointers to it, made from the shared_from_this of give_back.
struct LocalHttpClient::Impl : std::enable_shared_from_this<LocalHttpClient::Impl> {
  Duration timeout;
  std::mutex mu;
  struct Idle {
    // Compared by address, so that a connection goes only to a coroutine on the context its socket
    // belongs to.
    asio::execution_context* context;
    std::unique_ptr<Connection> conn;
  };
  std::map<std::string, std::vector<Idle>> idle;
  std::once_flag tls_once;
  std::shared_ptr<asio::ssl::context> tls;

  explicit Impl(Duration t) : timeout(t) {}

  asio::ssl::context& tls_context() {
    // Built at the first https connection, and once even when several threads ask together. If the
    // construction throws, call_once lets the next caller try again.
    std::call_once(tls_once, [this] { tls = make_tls_client_context(); });
    return *tls;
  }

  // The scheme is part of the key so that plain and TLS connections to the same host are not mixed
  // up.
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
    // Walks from the back, where the most recently returned connection sits. erase yields the
    // position after the removed entry, so the decrement at the top lands on the entry before it:
    // after removing index 2 of 3, index 1 is seen next.
    for (auto e = list.end(); e != list.begin();) {
      --e;
      if (e->context != ctx) continue;
      auto conn = std::move(e->conn);
      e = list.erase(e);
      // conn has left the list by now, so skipping it here destroys the connection.
      if (now - conn->idle_since > max_idle_time || !still_open(*conn)) continue;
      // Tells exchange_head that a failure may stem from a close during the idle time and deserve
      // a retry.
      conn->reused = true;
      return conn;
    }
    return nullptr;
  }

  // Defined after PoolService, whose complete type it needs.
  void give_back(const std::string& k, const asio::any_io_executor& ex, std::unique_ptr<Connection> c);

  /// The execution context is going away: its sockets must go first.
  void drop(asio::execution_context* ctx) {
    // Declared before the lock and therefore destroyed after it, so the connections are closed
    // once the mutex is free again.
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
  // The key under which asio::use_service finds or creates the single instance in a context.
  static asio::execution_context::id id;
  explicit PoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // Runs at each give_back, so a pool already listed is left alone. Entries of destroyed pools met
  // on the way are removed, which keeps them from piling up.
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
      // The list is taken out under the lock and worked through without it, so drop takes the
      // pool's mutex while mu_ is free.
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
  // Registered before the connection is stored, so that no pooled connection lacks its shutdown
  // hook, and before mu is locked, so that the two mutexes are not nested.
  asio::use_service<PoolService>(*ctx).attach(shared_from_this());
  c->idle_since = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto& list = idle[k];
  // New entries go to the back, so the front holds the oldest. A fifth connection pushes out the
  // first and the count stays at 4.
  if (list.size() >= max_idle_per_host) list.erase(list.begin());
  list.push_back({ctx, std::move(c)});
}

namespace {

bool is_timeout(const boost::system::error_code& ec) {
  // operation_aborted is what a pending operation reports when it is cancelled, and it is treated
  // as a timeout here.
  return ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

/// A failure on a reused connection before any answer: the peer closed it while it was idle.
bool is_stale(const boost::system::error_code& ec) {
  // A close in the middle of an answer is not in this list: Beast reports that as partial_message,
  // and it is not retried.
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

void check_header_value(std::string_view v) {
  for (unsigned char c : v) {
    // Carriage return and line feed fall in the refused range, so a value cannot begin a new
    // header line. Tab and bytes from 0x80 up pass.
    if ((c < 0x20 && c != '\t') || c == 0x7F) throw HttpClientError::request("invalid HTTP header value");
  }
}

void check_header_name(std::string_view n) {
  static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  if (n.empty()) throw HttpClientError::request("invalid HTTP header name");
  for (unsigned char c : n) {
    // The loop variable is unsigned because isalnum has undefined behaviour for negative values
    // other than EOF.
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
  // set replaces, so of two headers with the same name the last one wins, and a caller's Host
  // overrides the one set above.
  for (const auto& [name, value] : headers) req.set(name, value);
  // A POST gets its length header even when the body is empty. prepare_payload derives the length
  // from the body, so it has to follow the assignment.
  if (verb == http::verb::post || !body.empty()) {
    req.body() = std::move(body);
    req.prepare_payload();
  }
  return req;
}


/// Resolves and connects under the deadline; the TLS handshake too for https.
awaitable<std::unique_ptr<Connection>> open(LocalHttpClient::Impl& impl, const HttpUrl& url, Clock::time_point deadline) {
  auto plain = co_await connect_tcp(url, deadline, impl.timeout);
  if (url.scheme != "https") co_return plain_connection(std::move(plain));
  co_return co_await tls_connection(std::move(plain), url, impl.tls_context(), deadline, impl.timeout);
}

/// A connection from the pool, or a new one.
awaitable<std::unique_ptr<Connection>> connection_for(LocalHttpClient::Impl& impl, const HttpUrl& url,
                                                      Clock::time_point deadline, bool fresh) {
  auto ex = co_await asio::this_coro::executor;
  // A retry passes fresh and skips the pool, where another idle connection could be just as dead.
  if (!fresh) {
    if (auto c = impl.take(LocalHttpClient::Impl::key(url), ex)) co_return c;
  }
  co_return co_await open(impl, url, deadline);
}

/// Zeros a request body when it goes out of scope: a body may hold what a person typed, and the
/// heap would otherwise keep it after the request.
struct WipedOnExit {
  std::vector<std::uint8_t>& bytes;
  ~WipedOnExit() {
    // The whole capacity is covered, as the bytes beyond size may hold older content. A vector
    // without storage is skipped.
    if (bytes.capacity() > 0) http_detail::wipe_bytes(bytes.data(), bytes.capacity());
  }
};

/// Sends the request (retrying once on a fresh connection when a pooled one turns out to be
/// closed, for idempotent requests) and reads the head into `parser`. The body is wiped once sent.
template <class Parser>
awaitable<std::unique_ptr<Connection>> exchange_head(LocalHttpClient::Impl& impl, const HttpUrl& url, Request req,
                                                     std::unique_ptr<Parser>& parser, bool idempotent,
                                                     std::optional<std::uint64_t> body_limit) {
  // Takes effect when the coroutine ends and not after the first send, because a retry sends the
  // same body again.
  const WipedOnExit wipe{req.body()};
  if (url.scheme != "http" && url.scheme != "https")
    throw HttpClientError::request(fmt::format("unsupported URI scheme: {}", url.scheme));
  // One deadline spans both attempts, so a retry does not double the waiting time.
  const auto deadline = Clock::now() + impl.timeout;
  for (int attempt = 0;; ++attempt) {
    auto conn = co_await connection_for(impl, url, deadline, attempt > 0);
    // A Beast parser takes in a single message, so a retry must not continue with one that has
    // seen the failed attempt.
    parser = std::make_unique<Parser>();
    if (body_limit) parser->body_limit(*body_limit);
    // Not boost::none: Beast 1.74 compares a Content-Length with the empty optional as larger.
    else parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    const auto ec = co_await conn->send_and_read_head(req, *parser, deadline);
    if (!ec) co_return conn;
    // A GET that meets connection_reset on a pooled connection goes round once more with a new
    // one, and a second failure is thrown. A POST is not repeated, since the server may have acted
    // on it before the connection broke.
    if (conn->reused && idempotent && attempt == 0 && is_stale(ec)) continue;
    if (ec == http::error::body_limit) throw HttpClientError::body(ec.message());
    if (is_timeout(ec)) throw HttpClientError::timeout(impl.timeout);
    throw HttpClientError::request(fmt::format("connection error: {}", ec.message()));
  }
}

awaitable<HttpResponse> perform(std::shared_ptr<LocalHttpClient::Impl> impl, http::verb verb, std::string url_text,
                                std::vector<std::uint8_t> body, LocalHttpClient::Headers headers) {
  const WipedOnExit wipe{body};  // until the request takes it over
  const HttpUrl url = HttpUrl::parse(url_text);
  // The body is handed on by moves, so the buffer wiped in exchange_head is the same one that
  // arrived here; a copy would leave a second one behind.
  Request req = build_request(verb, url, std::move(body), headers);
  std::unique_ptr<BodyParser> parser;
  auto conn = co_await exchange_head(*impl, url, std::move(req), parser, verb == http::verb::get,
                                     LocalHttpClient::max_body_len);

  boost::system::error_code ec;
  // A short body may have arrived together with the head, and then nothing is left to read.
  // read_body receives the full timeout, not what the head left of its deadline.
  if (!parser->is_done()) ec = co_await conn->read_body(*parser, impl->timeout);
  if (ec == beast::error::timeout) throw HttpClientError::body(fmt::format("timed out after {}", seconds_text(impl->timeout)));
  if (ec) throw HttpClientError::body(ec.message());

  auto res = parser->release();
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(res.result_int());
  out.body = std::move(res.body());
  // A body that ends only when the peer closes leaves nothing to reuse, and neither does an answer
  // that asks for closing. In both cases conn is destroyed on return.
  if (res.keep_alive() && !res.need_eof()) {
    // The timer set for this exchange must not go off while the connection lies idle.
    conn->expires_never();
    impl->give_back(LocalHttpClient::Impl::key(url), co_await asio::this_coro::executor, std::move(conn));
  }
  co_return out;
}

}  // namespace

// ---- the client ----

LocalHttpClient::LocalHttpClient() : impl_(std::make_shared<Impl>(std::chrono::seconds(10))) {}

// Builds a separate Impl, so the new client shares neither the pool nor the TLS context of
// another.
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
  // A stream may run on indefinitely, so no body limit is set; true marks the GET as repeatable.
  // The stream owns the connection from here, and this method does not return it to the pool.
  st->conn = co_await exchange_head(*impl, url, std::move(req), st->parser, true, std::nullopt);
  st->status = static_cast<std::uint16_t>(st->parser->get().result_int());
  co_return HttpStream(std::move(st));
}

std::size_t LocalHttpClient::idle_connections() const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  // Also counts connections that have expired or been closed by the peer, as those are weeded out
  // in take.
  for (const auto& [k, list] : impl_->idle) n += list.size();
  return n;
}

}  // namespace orvane::ipc
