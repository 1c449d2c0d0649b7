// The socket side of the server: Beast reads requests and runs WebSockets; answers are written
// here, files by the kernel, streams chunked. Each connection lives on one single-threaded loop,
// so a request never hands its socket to another thread, and has one deadline timer that a new
// deadline only re-arms when it comes earlier.

#include "orvane/core/runtime/asio.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "orvane/core/runtime/connection_threads.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/web/server.hpp"

namespace orvane::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Strand = net::strand<net::any_io_executor>;
using Clock = std::chrono::steady_clock;

namespace {

struct Conn;

// The socket under a WebSocket. Every write through it, the pongs that the WebSocket layer
// sends by itself included, must make progress within the write limit; a pong the connection
// has no right to is dropped whole. Frames start where a previous write ended, so a write that
// starts with a pong's first byte is a pong.
class WsSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  // The stream's pending operations may outlive the connection: they find it gone.
  WsSocket(tcp::socket s, std::weak_ptr<Conn> c, Clock::duration limit)
      : sock_(std::move(s)), conn_(std::move(c)), limit_(limit) {}
  WsSocket(WsSocket&&) = default;

  executor_type get_executor() noexcept { return sock_.get_executor(); }
  tcp::socket& next_layer() noexcept { return sock_; }
  const tcp::socket& next_layer() const noexcept { return sock_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    sock_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler);

 private:
  template <class Buffers>
  static bool starts_pong(const Buffers& buffers) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      const net::const_buffer b(*it);
      if (b.size() == 0) continue;
      return *static_cast<const unsigned char*>(b.data()) == 0x8A;  // FIN and the pong opcode
    }
    return false;
  }

  tcp::socket sock_;
  std::weak_ptr<Conn> conn_;
  Clock::duration limit_;
  bool mid_frame_ = false;
};

using WsStream = websocket::stream<WsSocket>;

std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// One connection: its socket, its deadline and what the drain needs. Touched only on its loop,
// but for the atomics, which the accept loop reads to choose a connection that gives way.
struct Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(tcp::socket s) : ex(s.get_executor()), socket(std::move(s)), timer(ex) {}
  net::any_io_executor ex;
  tcp::socket socket;
  std::optional<WsStream> ws;  // holds the socket after an upgrade
  net::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point armed = Clock::time_point::max();  // when the timer fires; max: not waiting
  bool closing = false;  // the deadline only comes nearer
  bool alive = true;
  bool idle = true;
  bool ws_closing = false;  // a close frame is on its way
  // Expires when the close frame's exchange has ended, so that a session can see it through.
  std::optional<net::steady_timer> close_done;
  std::function<void()> on_drain;
  // Closes the connection to make room; a WebSocket says why with `code`.
  std::function<void(std::uint16_t code)> on_evict;
  // WebSocket deadlines: the message being read, the write in progress.
  Clock::time_point message_deadline = Clock::time_point::max();
  Clock::time_point write_deadline = Clock::time_point::max();
  // Pings of the current second, and since when every second has had too many.
  Clock::time_point ping_window{};
  unsigned pings = 0;
  Clock::time_point flooding_since = Clock::time_point::max();
  // A flood that stalls the reading (its pongs wait for a reader that never comes) still ends.
  Clock::time_point flood_deadline = Clock::time_point::max();
  bool drop_pong = false;

  std::atomic<std::int64_t> idle_since{ticks(Clock::now())};  // 0: busy or a stream
  std::atomic<std::int64_t> active_at{ticks(Clock::now())};   // streams: the last message
  std::atomic<bool> head_seen{false};                         // a whole head has arrived once
  std::atomic<bool> stream{false};
  std::atomic<bool> evicting{false};
  std::atomic<std::size_t> held{0};  // bytes of an unfinished WebSocket message

  tcp::socket& lowest() { return ws ? beast::get_lowest_layer(*ws) : socket; }
  void close() {
    beast::error_code ignore;
    lowest().close(ignore);
  }

  // Closes the connection at `t`. A later deadline than the one the timer waits for is only
  // noted, and the timer moves on to it when it fires: a keep-alive request costs no timer call.
  void close_at(Clock::time_point t) {
    if (closing && t > deadline) return;
    deadline = t;
    if (t >= armed) return;
    armed = t;
    timer.expires_at(t);
    timer.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (!ec && self) self->fired();
    });
  }
  void close_after(Clock::duration d) { close_at(Clock::now() + d); }
  void no_deadline() {
    if (!closing) deadline = Clock::time_point::max();
  }
  void close_by(Clock::time_point t) {
    close_at(t);
    closing = true;
  }
  // The nearer of the WebSocket deadlines, or none.
  void ws_deadline() {
    const auto t = std::min({message_deadline, write_deadline, flood_deadline});
    if (t == Clock::time_point::max()) no_deadline();
    else close_at(t);
  }

  void fired() {
    armed = Clock::time_point::max();
    if (deadline == Clock::time_point::max()) return;
    if (Clock::now() >= deadline) close();
    else close_at(deadline);
  }
};

template <class Buffers, class Handler>
void WsSocket::async_write_some(const Buffers& buffers, Handler&& handler) {
  const std::size_t size = net::buffer_size(buffers);
  const auto c = conn_.lock();
  if (c && !mid_frame_ && c->drop_pong && starts_pong(buffers)) {
    c->drop_pong = false;
    net::post(sock_.get_executor(), [h = std::forward<Handler>(handler), size]() mutable { h(beast::error_code{}, size); });
    return;
  }
  if (c && c->alive) {
    c->write_deadline = Clock::now() + limit_;
    c->ws_deadline();
  }
  sock_.async_write_some(buffers, [this, size, h = std::forward<Handler>(handler)](beast::error_code ec, std::size_t n) mutable {
    mid_frame_ = !ec && n < size;
    if (const auto c = conn_.lock(); c && c->alive) {
      c->write_deadline = Clock::time_point::max();
      c->ws_deadline();
    }
    h(ec, n);
  });
}

template <class Handler>
void async_teardown(beast::role_type role, WsSocket& s, Handler&& handler) {
  websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

// The date header's value for this second, made once a second on each thread.
struct Today {
  std::time_t second = -1;
  std::string text;
};

const Today& today() {
  thread_local Today t;
  const std::time_t now = std::time(nullptr);
  if (now != t.second) {
    t.second = now;
    t.text = http_date(std::chrono::system_clock::from_time_t(now));
  }
  return t;
}

const std::string& date_now() { return today().text; }

// The head up to the date's value, and what follows the date.
std::string head_start(const Response& r, unsigned version) {
  std::string out;
  out.reserve(256);
  const auto reason = http::obsolete_reason(static_cast<http::status>(r.status));
  out += fmt::format("HTTP/1.{} {} {}\r\n", version == 10 ? 0 : 1, r.status, std::string_view(reason.data(), reason.size()));
  for (const auto& [n, v] : r.headers.fields()) {
    if (!valid_header_value(v)) continue;
    out += n;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += "date: ";
  return out;
}

std::string head_end(unsigned version, bool keep_alive, const std::optional<std::uint64_t>& length, bool chunked) {
  std::string out = "\r\n";
  if (length) out += fmt::format("content-length: {}\r\n", *length);
  if (chunked) out += "transfer-encoding: chunked\r\n";
  if (!keep_alive) out += "connection: close\r\n";
  else if (version == 10) out += "connection: keep-alive\r\n";
  out += "\r\n";
  return out;
}

std::string head_text(const Response& r, unsigned version, bool keep_alive, const std::optional<std::uint64_t>& length,
                      bool chunked) {
  std::string out = head_start(r, version);
  out += date_now();
  out += head_end(version, keep_alive, length, chunked);
  return out;
}

// A whole answer kept for plain GETs of its target, in one piece so that it goes out in one
// plain send; its date is renewed in place, at most once a second. Used only on its thread.
class KeptAnswer {
 public:
  KeptAnswer(std::string before_date, std::string_view after_date, std::function<bool()> unchanged)
      : text_(std::move(before_date)), date_at_(text_.size()), unchanged_(std::move(unchanged)) {
    const Today& t = today();
    text_ += t.text;
    date_size_ = t.text.size();
    dated_ = t.second;
    text_ += after_date;
    size_ = text_.size();
  }
  bool unchanged() const { return unchanged_(); }
  std::size_t size() const { return size_; }  // as first kept, for the table's count
  // The answer with this second's date.
  std::string_view text() {
    const Today& t = today();
    if (t.second != dated_) {
      text_.replace(date_at_, date_size_, t.text);
      date_size_ = t.text.size();
      dated_ = t.second;
    }
    return text_;
  }

 private:
  std::string text_;
  std::size_t date_at_;
  std::size_t date_size_ = 0;
  std::time_t dated_ = -1;
  std::size_t size_ = 0;
  std::function<bool()> unchanged_;
};

// A GET with no body that asks for nothing the answer could depend on but its target and
// host, on a connection that stays open.
bool plain_get(const http::request<http::string_body>& m) {
  if (m.method() != http::verb::get || m.version() != 11 || !m.keep_alive() || !m.body().empty()) return false;
  int hosts = 0;
  for (const auto& f : m) {
    switch (f.name()) {
      case http::field::host: ++hosts; break;
      case http::field::user_agent:
      case http::field::accept:
      case http::field::accept_language:
      case http::field::connection:
      case http::field::cache_control:
      case http::field::pragma:
      case http::field::accept_encoding: break;
      default: return false;
    }
  }
  return hosts == 1;
}

// A head that can only be a plain GET, taken from the bytes as they came: the request line
// "GET <target> HTTP/1.1", CRLF line ends, one Host and only the fields `plain_get` lets
// through, each at most once but User-Agent, Accept and the like, a Connection field only as
// "keep-alive", plain ASCII values. Whatever else a head holds is left to the parser, which
// reads it again from the start.
struct PlainHead {
  std::string_view target;
  std::string_view host;
  std::optional<std::string_view> encodings;
  std::size_t size = 0;  // up to and with the empty line
};

std::optional<PlainHead> scan_plain_head(std::string_view in, std::size_t limit) {
  static constexpr std::string_view kStart = "GET ", kVersion = " HTTP/1.1\r\n";
  if (!in.starts_with(kStart)) return std::nullopt;
  const std::size_t end = in.substr(0, limit).find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  PlainHead h;
  h.size = end + 4;
  std::size_t pos = kStart.size();
  while (pos < end && in[pos] > 0x20 && in[pos] < 0x7f) ++pos;
  if (pos == kStart.size() || in.substr(pos, kVersion.size()) != kVersion) return std::nullopt;
  h.target = in.substr(kStart.size(), pos - kStart.size());
  pos += kVersion.size();
  static constexpr auto tchar = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
  };
  int hosts = 0, connections = 0;
  while (pos < h.size - 2) {
    const std::size_t eol = in.find("\r\n", pos);
    const std::string_view line = in.substr(pos, eol - pos);
    pos = eol + 2;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (!std::ranges::all_of(name, tchar)) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    if (!std::ranges::all_of(value, [](char ch) { return ch == '\t' || (ch >= 0x20 && ch < 0x7f); })) return std::nullopt;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (ascii_iequal(name, "host")) {
      h.host = value;
      ++hosts;
    } else if (ascii_iequal(name, "accept-encoding")) {
      if (h.encodings) return std::nullopt;
      h.encodings = value;
    } else if (ascii_iequal(name, "connection")) {
      if (++connections > 1 || !ascii_iequal(value, "keep-alive")) return std::nullopt;
    } else if (!ascii_iequal(name, "user-agent") && !ascii_iequal(name, "accept") && !ascii_iequal(name, "accept-language") &&
               !ascii_iequal(name, "cache-control") && !ascii_iequal(name, "pragma")) {
      return std::nullopt;
    }
  }
  if (hosts != 1) return std::nullopt;
  return h;
}

// The target, and the encodings accepted, by which the layers choose the answer's form.
void kept_key(std::string& key, std::string_view target, std::optional<std::string_view> encodings) {
  key.assign(target);
  if (encodings) {
    key += '\0';
    key += *encodings;
  }
}

std::string kept_key(const http::request<http::string_body>& m) {
  std::string key;
  const auto it = m.find(http::field::accept_encoding);
  kept_key(key, std::string_view(m.target().data(), m.target().size()),
           it == m.end() ? std::nullopt : std::optional(std::string_view(it->value().data(), it->value().size())));
  return key;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The answers a connection thread keeps, by target, for one server at a time.
struct KeptAnswers {
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::size_t kMaxBytes = 4u << 20;
  static constexpr std::size_t kMaxBody = 64u << 10;
  std::uint64_t server = 0;
  std::size_t bytes = 0;
  std::unordered_map<std::string, std::shared_ptr<KeptAnswer>, TextHash, std::equal_to<>> answers;

  static KeptAnswers& of(std::uint64_t server) {
    thread_local KeptAnswers kept;
    if (kept.server != server) {
      kept.clear();
      kept.server = server;
    }
    return kept;
  }
  void clear() {
    answers.clear();
    bytes = 0;
  }
  void keep(std::string target, std::shared_ptr<KeptAnswer> answer) {
    const std::size_t size = target.size() + answer->size();
    if (answers.size() >= kMaxEntries || bytes + size > kMaxBytes) clear();
    if (auto it = answers.find(target); it != answers.end()) drop(it);
    bytes += size;
    answers.emplace(std::move(target), std::move(answer));
  }
  void drop(decltype(answers)::iterator it) {
    bytes -= it->first.size() + it->second->size();
    answers.erase(it);
  }
};

Request to_request(http::request<http::string_body>& m) {
  Request r;
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& f : m) r.headers.add(std::string(f.name_string()), std::string(f.value()));
  r.body = std::move(m.body());
  r.version = m.version();
  return r;
}

// What a running connection tells the server.
struct Registry {
  virtual ~Registry() = default;
  /// `bytes` more are held in the connection's unfinished WebSocket message.
  virtual void hold(Conn& c, std::size_t bytes) = 0;
  /// The connection's message is whole or gone.
  virtual void release(Conn& c) = 0;
};

class StreamWriterImpl final : public StreamWriter {
 public:
  StreamWriterImpl(Conn& c, std::stop_token stop, std::chrono::milliseconds timeout, bool chunked)
      : conn_(c), stop_(std::move(stop)), timeout_(timeout), chunked_(chunked) {}

  net::awaitable<bool> write(std::string bytes) override {
    if (failed_ || bytes.empty()) co_return !failed_;
    std::string frame;
    if (chunked_) frame = fmt::format("{:x}\r\n", bytes.size());
    std::array<net::const_buffer, 3> bufs{net::buffer(frame), net::buffer(bytes),
                                          net::buffer(chunked_ ? std::string_view("\r\n") : std::string_view())};
    beast::error_code ec;
    conn_.close_after(timeout_);
    co_await net::async_write(conn_.socket, bufs, net::redirect_error(net::use_awaitable, ec));
    conn_.no_deadline();
    conn_.active_at = ticks(Clock::now());
    if (ec) failed_ = true;
    co_return !failed_;
  }
  std::stop_token stop() const override { return stop_; }
  net::any_io_executor executor() const override { return conn_.ex; }
  bool failed() const { return failed_; }

 private:
  Conn& conn_;
  std::stop_token stop_;
  std::chrono::milliseconds timeout_;
  bool chunked_;
  bool failed_ = false;
};

class WebSocketImpl final : public WebSocket {
 public:
  WebSocketImpl(Conn& c, std::stop_token stop, Registry& registry, Clock::duration message_timeout,
                std::optional<std::size_t> refused_past)
      : conn_(c),
        ws_(*c.ws),
        stop_(std::move(stop)),
        registry_(registry),
        message_timeout_(message_timeout),
        refused_past_(refused_past) {}

  // Read in parts, so that a message that is slow to come or that holds too much counts as it
  // grows.
  net::awaitable<std::optional<Message>> read(std::stop_token stop) override {
    if (stop_.stop_requested()) co_return std::nullopt;
    // Called on the connection's loop, like every other use of the socket.
    std::stop_callback cancel(stop, [this] {
      beast::error_code ignored;
      ws_.next_layer().next_layer().cancel(ignored);
    });
    if (stop.stop_requested()) co_return std::nullopt;
    // In parts of its own size, which a connection that gives way frees at once, not a block
    // that doubles as it grows.
    beast::multi_buffer buf;
    beast::error_code ec;
    bool started = false;
    std::size_t counted = 0;  // what the buffer holds, its spare room included
    bool too_long = false;
    for (;;) {
      co_await ws_.async_read_some(buf, kReadPart, net::redirect_error(net::use_awaitable, ec));
      if (!ec && refused_past_ && buf.size() > *refused_past_) {
        too_long = true;
        break;
      }
      if (ec || ws_.is_message_done()) break;
      if (!started) {
        started = true;
        conn_.message_deadline = Clock::now() + message_timeout_;
        conn_.ws_deadline();
      }
      if (buf.capacity() > counted) {
        registry_.hold(conn_, buf.capacity() - counted);
        counted = buf.capacity();
      }
    }
    registry_.release(conn_);
    if (started && conn_.alive) {
      conn_.message_deadline = Clock::time_point::max();
      conn_.ws_deadline();
    }
    if (ec) co_return std::nullopt;
    conn_.active_at = ticks(Clock::now());
    if (too_long) {
      dead_after_send_ = true;
      co_return Message{ws_.got_text(), {}, true};
    }
    co_return Message{ws_.got_text(), take_text(buf)};
  }

  // The socket under the stream holds every write to the write limit.
  net::awaitable<bool> send_text(std::string text) override { return send(std::move(text), true); }
  net::awaitable<bool> send_binary(std::string bytes) override { return send(std::move(bytes), false); }

  std::stop_token stop() const override { return stop_; }
  net::any_io_executor executor() const override { return conn_.ex; }

 private:
  net::awaitable<bool> send(std::string data, bool text) {
    if (dead_) co_return false;
    beast::error_code ec;
    ws_.text(text);
    co_await ws_.async_write(net::buffer(data), net::redirect_error(net::use_awaitable, ec));
    conn_.active_at = ticks(Clock::now());
    // The rest of a message too long to read is still on the way: nothing more is served.
    if (ec || dead_after_send_) dead_ = true;
    co_return !ec;
  }

  // The message's text, its parts freed as they are copied: the message is held once, not twice.
  static std::string take_text(beast::multi_buffer& buf) {
    std::string out;
    out.reserve(buf.size());
    while (buf.size() > 0) {
      const auto part = *net::buffer_sequence_begin(buf.data());
      out.append(static_cast<const char*>(part.data()), part.size());
      buf.consume(part.size());
    }
    return out;
  }

  static constexpr std::size_t kReadPart = 64u << 10;
  Conn& conn_;
  WsStream& ws_;
  std::stop_token stop_;
  Registry& registry_;
  Clock::duration message_timeout_;
  std::optional<std::size_t> refused_past_;
  bool dead_ = false;
  bool dead_after_send_ = false;
};

// Sends a close frame once; a peer that does not answer it is cut off after a second, one that
// holds too much at once, since what it holds is freed only then.
void close_websocket(Conn& c, std::uint16_t code) {
  if (c.ws_closing || !c.ws) return;
  c.ws_closing = true;
  c.close_done.emplace(c.ex, net::steady_timer::time_point::max());
  // The connection lives until the exchange ends, even when its session has ended first.
  c.ws->async_close(static_cast<websocket::close_code>(code), [self = c.shared_from_this()](beast::error_code) {
    self->close_done->expires_at(net::steady_timer::time_point::min());
  });
  const bool too_big = code == static_cast<std::uint16_t>(websocket::close_code::too_big);
  c.close_by(Clock::now() + (too_big ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000)));
}

// Writes what the non-blocking socket takes now; the bytes written.
template <class Buffers>
std::size_t write_now(tcp::socket& sock, const Buffers& buffers, beast::error_code& ec) {
  const std::size_t n = sock.write_some(buffers, ec);
  if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
  return n;
}

}  // namespace

std::string SocketAddress::to_string() const {
  return v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress a;
  std::string_view host, port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.v6 = true;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    p = p * 10 + static_cast<unsigned>(c - '0');
  }
  if (p > 65535) return std::nullopt;
  beast::error_code ec;
  auto addr = net::ip::make_address(std::string(host), ec);
  if (ec || addr.is_v6() != a.v6) return std::nullopt;
  if (a.v6 && addr.to_v6().scope_id() != 0) return std::nullopt;
  a.host = addr.to_string();
  a.port = static_cast<std::uint16_t>(p);
  return a;
}

struct HttpServer::Impl final : Registry, std::enable_shared_from_this<Impl> {
  Impl(net::any_io_executor e, Pipeline p, ServerLimits l, core::ConnectionThreads& t)
      : accept_strand(net::make_strand(e)), acceptor(accept_strand), pipeline(std::move(p)), limits(l), threads(t) {}

  Strand accept_strand;
  tcp::acceptor acceptor;
  Pipeline pipeline;
  ServerLimits limits;
  core::ConnectionThreads& threads;  // owned by the server, which ends them before this
  std::mutex m;
  std::set<std::shared_ptr<Conn>> conns;
  std::stop_source drain;

  std::atomic<std::size_t> held_total{0};
  // Tells this server's kept answers from another's on the same thread.
  const std::uint64_t id = [] {
    static std::atomic<std::uint64_t> next{1};
    return next++;
  }();

  std::size_t count() {
    std::lock_guard lock(m);
    return conns.size();
  }

  // Runs the connection's own way of closing on its loop.
  static void evict(const std::shared_ptr<Conn>& c, std::uint16_t code) {
    net::post(c->ex, [c, code] {
      if (!c->alive) return;
      if (c->on_evict) c->on_evict(code);
      else c->close();
    });
  }

  void hold(Conn& c, std::size_t bytes) override {
    c.held += bytes;
    if ((held_total += bytes) <= limits.held_message_bytes) return;
    std::shared_ptr<Conn> most;
    {
      std::lock_guard lock(m);
      for (const auto& o : conns)
        if (!o->evicting && o->held > 0 && (!most || o->held > most->held)) most = o;
      if (!most) return;
      most->evicting = true;
      held_total -= most->held.exchange(0);  // on its way out
    }
    evict(most, static_cast<std::uint16_t>(websocket::close_code::too_big));
  }

  void release(Conn& c) override { held_total -= c.held.exchange(0); }

  // At the connection cap: a connection waiting for its first head past the grace gives way,
  // else the one idle longest; none when every connection is busy. Called under `m`.
  std::shared_ptr<Conn> idle_victim() {
    const auto now = ticks(Clock::now());
    const auto grace = std::chrono::duration_cast<Clock::duration>(limits.slow_head).count();
    std::shared_ptr<Conn> best;
    std::pair<bool, std::int64_t> best_rank{true, 0};
    for (const auto& o : conns) {
      const auto since = o->idle_since.load();
      if (o->evicting || o->stream || since == 0) continue;
      const std::pair<bool, std::int64_t> rank{o->head_seen || now - since < grace, since};
      if (!best || rank < best_rank) {
        best = o;
        best_rank = rank;
      }
    }
    return best;
  }

  std::size_t live_locked() const {
    std::size_t n = 0;
    for (const auto& o : conns) n += !o->evicting;
    return n;
  }

  // The connection turns into a stream; at the stream cap the stream idle longest gives way.
  void enter_stream(const std::shared_ptr<Conn>& c) {
    const std::size_t cap = std::min(limits.max_streams, limits.max_connections > limits.request_slots
                                                             ? limits.max_connections - limits.request_slots
                                                             : std::size_t{1});
    std::shared_ptr<Conn> oldest;
    {
      std::lock_guard lock(m);
      std::size_t streams = 0;
      for (const auto& o : conns) {
        if (!o->stream || o->evicting) continue;
        ++streams;
        if (!oldest || o->active_at < oldest->active_at) oldest = o;
      }
      if (streams < cap) oldest.reset();
      if (oldest) oldest->evicting = true;
      c->stream = true;
      c->active_at = ticks(Clock::now());
    }
    if (oldest) evict(oldest, static_cast<std::uint16_t>(websocket::close_code::try_again_later));
  }

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto place = threads.least_loaded();
      const net::any_io_executor loop = place.context.get_executor();
      beast::error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(loop, net::redirect_error(net::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open() || drain.stop_requested()) co_return;
        if (ec == net::error::operation_aborted) co_return;
        continue;  // a failed accept (no descriptors, reset) does not end the server
      }
      // An answer's last bytes go out at once, not after the peer's acknowledgement of the rest.
      beast::error_code ignore;
      sock.set_option(tcp::no_delay(true), ignore);
      auto conn = std::make_shared<Conn>(std::move(sock));
      {
        std::lock_guard lock(m);
        if (conns.size() >= limits.max_connections && live_locked() >= limits.max_connections) {
          if (auto victim = idle_victim()) {
            victim->evicting = true;
            evict(victim, static_cast<std::uint16_t>(websocket::close_code::going_away));
          } else {
            static constexpr std::string_view busy =
                "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
            beast::error_code ignore;
            net::write(conn->socket, net::buffer(busy), ignore);
            conn->close();
            continue;
          }
        }
        conns.insert(conn);
      }
      net::co_spawn(loop, session(shared_from_this(), conn, std::move(place.hold)), net::detached);
    }
  }

  // `loop_hold` counts the connection on its loop for as long as the task lives.
  static net::awaitable<void> session(std::shared_ptr<Impl> self, std::shared_ptr<Conn> c,
                                      [[maybe_unused]] std::shared_ptr<void> loop_hold) {
    // Also run when the loop ends with the task still waiting: the registry never keeps a socket
    // past its loop.
    struct Leave {
      Impl& s;
      std::shared_ptr<Conn>& c;
      ~Leave() {
        c->alive = false;
        c->on_drain = nullptr;
        c->on_evict = nullptr;
        s.release(*c);
        std::lock_guard lock(s.m);
        s.conns.erase(c);
      }
    } leave{*self, c};
    Conn& conn = *c;
    conn.on_drain = [&conn] {
      if (conn.idle) conn.close();
    };
    std::stop_callback on_stop(self->drain.get_token(), [c] {
      net::post(c->ex, [c] {
        if (c->alive && c->on_drain) c->on_drain();
      });
    });
    try {
      co_await serve_connection(*self, conn);
    } catch (const std::exception&) {
      // A failing connection ends alone.
    }
  }

  static constexpr std::size_t kReadSize = 4096;

  static net::awaitable<void> serve_connection(Impl& s, Conn& c) {
    beast::flat_buffer buf;
    beast::error_code ec;
    c.socket.non_blocking(true, ec);
    if (ec) co_return;
    c.close_after(s.limits.head_timeout);
    std::string key;           // the kept answer's, reused from request to request
    std::string repeat_host;  // the last Host header the layers let kept answers go to
    for (bool first = true;; first = false) {
      if (s.drain.stop_requested()) co_return;
      c.idle = true;
      if (!first) c.idle_since = ticks(Clock::now());
      // Most heads come whole in one read: it is parsed in place, and the full read takes over
      // from where this stopped for the rest. The end or an error between requests ends the
      // connection here: read again, the end would not be reported a second time.
      if (buf.size() == 0) {
        const std::size_t n = co_await c.socket.async_read_some(buf.prepare(kReadSize), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return;
        buf.commit(n);
      }
      // A plain GET of a kept answer takes it without the parser, the request and the layers.
      if (auto answer = kept_for(s, buf, key, repeat_host)) {
        c.idle = false;
        c.head_seen = true;
        c.idle_since = 0;
        c.no_deadline();
        bool failed = false;
        auto rest = send_kept(c, *answer, failed);
        if (failed) co_return;
        if (rest && !co_await write_all(s, c, net::buffer(*rest), ec)) co_return;
        c.close_after(s.limits.idle_timeout);
        continue;
      }
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(s.limits.header_bytes));
      parser.body_limit(s.limits.body_bytes);
      if (buf.size() > 0) {
        buf.consume(parser.put(buf.data(), ec));
        if (ec == http::error::need_more) ec = {};
      }
      if (!ec && !parser.is_header_done())
        co_await http::async_read_header(c.socket, buf, parser, net::redirect_error(net::use_awaitable, ec));
      if (!ec && !parser.is_done()) {
        c.idle = false;
        c.close_after(s.limits.head_timeout);
        co_await http::async_read(c.socket, buf, parser, net::redirect_error(net::use_awaitable, ec));
      }
      c.no_deadline();
      if (ec) {
        c.idle = false;
        unsigned status = 0;
        if (ec == http::error::header_limit) status = 431;
        else if (ec == http::error::body_limit) status = 413;
        else if (ec != http::error::end_of_stream && ec != net::error::operation_aborted && ec != net::error::eof &&
                 ec != net::error::connection_reset && ec != net::error::bad_descriptor)
          status = 400;
        if (status) {
          Response r = text_response(status, std::string(http::obsolete_reason(static_cast<http::status>(status))));
          std::string head = head_text(r, 11, false, r.body.size(), false);
          std::array<net::const_buffer, 2> bufs{net::buffer(head), net::buffer(r.body)};
          c.close_after(s.limits.write_timeout);
          co_await net::async_write(c.socket, bufs, net::redirect_error(net::use_awaitable, ec));
        }
        co_return;
      }
      c.idle = false;
      c.head_seen = true;
      c.idle_since = 0;
      auto message = parser.release();
      const bool wants_upgrade = websocket::is_upgrade(message);
      const bool plain = !wants_upgrade && plain_get(message) && !s.drain.stop_requested() &&
                         s.pipeline.repeats(std::string_view(message[http::field::host].data(), message[http::field::host].size()));
      if (plain) {
        key = kept_key(message);
        auto& kept = KeptAnswers::of(s.id);
        if (auto it = kept.answers.find(key); it != kept.answers.end()) {
          if (it->second->unchanged()) {
            bool failed = false;
            if (auto rest = send_kept(c, *it->second, failed);
                failed || (rest && !co_await write_all(s, c, net::buffer(*rest), ec)))
              co_return;
            c.close_after(s.limits.idle_timeout);
            continue;
          }
          kept.drop(it);
        }
      }
      Request req = to_request(message);
      Response r = co_await s.pipeline.handle(req);
      if (plain && r.unchanged && r.status == 200 && !r.file && !r.stream && !r.websocket &&
          r.body.size() <= KeptAnswers::kMaxBody && !s.drain.stop_requested()) {
        KeptAnswers::of(s.id).keep(std::move(key), std::make_shared<KeptAnswer>(head_start(r, 11),
                                                                                head_end(11, true, r.body.size(), false) + r.body,
                                                                                std::move(r.unchanged)));
      }
      if (r.websocket || r.stream) s.enter_stream(c.shared_from_this());

      // The layers answered a WebSocket route asked without the upgrade with 426.
      if (r.websocket) {
        co_await run_websocket(s, c, message, r);
        co_return;
      }
      const bool keep_alive = message.keep_alive() && !s.drain.stop_requested() && !r.stream;
      const bool head = req.method == "HEAD";
      if (!co_await write_answer(s, c, req, r, keep_alive, head)) co_return;
      if (!keep_alive) {
        beast::error_code ignore;
        c.socket.shutdown(tcp::socket::shutdown_send, ignore);
        co_return;
      }
      c.close_after(s.limits.idle_timeout);
    }
  }

  // The kept answer to the plain GET that `buf` starts with, its head then taken from `buf`;
  // none leaves the head to the parser. The layers' Host check is asked once for each Host
  // value in a row, as its answer stays the same for the same value.
  static std::shared_ptr<KeptAnswer> kept_for(Impl& s, beast::flat_buffer& buf, std::string& key, std::string& repeat_host) {
    const std::string_view in(static_cast<const char*>(buf.data().data()), buf.size());
    const auto head = scan_plain_head(in, s.limits.header_bytes);
    if (!head || s.drain.stop_requested()) return nullptr;
    auto& kept = KeptAnswers::of(s.id);
    kept_key(key, head->target, head->encodings);
    const auto it = kept.answers.find(std::string_view(key));
    if (it == kept.answers.end()) return nullptr;
    const bool known = !repeat_host.empty() && head->host == repeat_host;
    if (known ? !s.pipeline.repeats() : !s.pipeline.repeats(head->host)) return nullptr;
    repeat_host.assign(head->host);
    if (!it->second->unchanged()) {
      kept.drop(it);
      return nullptr;
    }
    auto answer = it->second;
    buf.consume(head->size);
    return answer;
  }

  // What the socket takes of `text` at once, in one plain send; none when the connection failed.
  static std::optional<std::size_t> send_now(Conn& c, std::string_view text) {
    for (;;) {
      const ssize_t n = ::send(c.socket.native_handle(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno != EINTR) return std::nullopt;
    }
  }

  // Sends a kept answer. What the socket does not take at once is copied out before it waits,
  // as the answer's date may be renewed for another connection meanwhile; only that case
  // costs a coroutine of its own.
  static std::optional<std::string> send_kept(Conn& c, KeptAnswer& answer, bool& failed) {
    const std::string_view text = answer.text();
    const auto sent = send_now(c, text);
    failed = !sent;
    if (!sent || *sent == text.size()) return std::nullopt;
    return std::string(text.substr(*sent));
  }

  // What the socket takes at once is written in place; only the rest waits in the reactor,
  // under the write timeout.
  template <class Buffers>
  static net::awaitable<bool> write_all(Impl& s, Conn& c, Buffers buffers, beast::error_code& ec) {
    const std::size_t sent = write_now(c.socket, buffers, ec);
    if (ec) co_return false;
    if (sent == net::buffer_size(buffers)) co_return true;
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(sent);
    c.close_after(s.limits.write_timeout);
    co_await net::async_write(c.socket, rest, net::redirect_error(net::use_awaitable, ec));
    c.no_deadline();
    co_return !ec;
  }

  static net::awaitable<bool> write_answer(Impl& s, Conn& c, const Request& req, Response& r, bool keep_alive, bool head) {
    beast::error_code ec;
    auto timed_write = [&](auto buffers) { return write_all(s, c, buffers, ec); };
    if (r.stream) {
      const bool chunked = req.version >= 11;
      std::string h = head_text(r, req.version, false, std::nullopt, chunked);
      if (!co_await timed_write(net::buffer(h))) co_return false;
      if (head) co_return true;
      StreamWriterImpl writer(c, s.drain.get_token(), s.limits.write_timeout, chunked);
      co_await r.stream(writer);
      if (chunked && !writer.failed()) co_await timed_write(net::buffer(std::string_view("0\r\n\r\n")));
      co_return false;
    }
    if (r.file) {
      // A file opened where it was found is sent as it is; only a bare path is opened here.
      if (!r.file->open) {
        const int opened = ::open(r.file->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened >= 0) r.file->open = std::make_shared<const OpenFile>(opened);
      }
      if (!r.file->open) {
        Response miss = empty_response(404);
        miss.headers = r.headers;
        miss.headers.remove("content-type");
        std::string h = head_text(miss, req.version, keep_alive, 0, false);
        co_return co_await timed_write(net::buffer(h));
      }
      const int fd = r.file->open->fd();
      std::string h = head_text(r, req.version, keep_alive, r.file->length, false);
      if (head) co_return co_await timed_write(net::buffer(h));
      // The head leaves in a packet of its own: the client wakes to it and is reading when the
      // file comes, so the file's receiving side runs on the client's core, not inside sendfile.
      const auto sent = send_now(c, h);
      if (!sent) co_return false;
      if (*sent < h.size() && !co_await timed_write(net::buffer(std::string_view(h).substr(*sent)))) co_return false;
      off_t offset = static_cast<off_t>(r.file->offset);
      std::uint64_t left = r.file->length;
      bool waited = false;
      while (left > 0) {
        const ssize_t n = ::sendfile(c.socket.native_handle(), fd, &offset, std::min<std::uint64_t>(left, 1u << 30));
        if (n > 0) {
          left -= static_cast<std::uint64_t>(n);
          continue;
        }
        if (n == 0) co_return false;  // the file shrank: the length already sent cannot be kept
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
        // Each wait for room in the socket has the write timeout.
        c.close_after(s.limits.write_timeout);
        waited = true;
        co_await c.socket.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return false;
      }
      if (waited) c.no_deadline();
      co_return true;
    }
    std::string h = head_text(r, req.version, keep_alive, r.body.size(), false);
    std::array<net::const_buffer, 2> bufs{net::buffer(h), net::buffer(head ? std::string_view() : std::string_view(r.body))};
    co_return co_await timed_write(bufs);
  }

  static net::awaitable<void> run_websocket(Impl& s, Conn& c, http::request<http::string_body>& message, Response& r) {
    c.ws.emplace(std::move(c.socket), c.weak_from_this(), s.limits.write_timeout);
    WsStream& sock = *c.ws;
    sock.set_option(websocket::stream_base::timeout{s.limits.head_timeout, websocket::stream_base::none(), false});
    // A route that refuses long messages itself counts them as they come (0: no limit underneath).
    sock.read_message_max(r.websocket_refuses_long ? 0 : r.websocket_message_limit);
    auto headers = r.headers;
    sock.set_option(websocket::stream_base::decorator([headers](websocket::response_type& res) {
      for (const auto& [n, v] : headers.fields())
        if (valid_header_value(v)) res.set(n, v);
    }));
    // Pings past the rate get no pong; a peer that keeps over it is closed.
    sock.control_callback([weak = c.weak_from_this(), rate = s.limits.pings_per_second, flood = s.limits.ping_flood](
                              websocket::frame_type kind, beast::string_view) {
      const auto self = weak.lock();
      if (kind != websocket::frame_type::ping || !self || !self->alive) return;
      Conn& c = *self;
      const auto now = Clock::now();
      if (now - c.ping_window >= std::chrono::seconds(1)) {
        if (c.pings <= rate || now - c.ping_window >= std::chrono::seconds(2)) {
          c.flooding_since = Clock::time_point::max();
          c.flood_deadline = Clock::time_point::max();
          c.ws_deadline();
        }
        c.ping_window = now;
        c.pings = 0;
      }
      if (++c.pings <= rate) return;
      c.drop_pong = true;
      if (c.flooding_since == Clock::time_point::max()) {
        c.flooding_since = c.ping_window;
        c.flood_deadline = c.flooding_since + flood + std::chrono::seconds(1);  // after the close frame's time
        c.ws_deadline();
      } else if (now - c.flooding_since >= flood)
        net::post(c.ex, [self] {
          if (self->alive) close_websocket(*self, static_cast<std::uint16_t>(websocket::close_code::policy_error));
        });
    });
    beast::error_code ec;
    co_await sock.async_accept(message, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    c.on_drain = [&c] { close_websocket(c, static_cast<std::uint16_t>(websocket::close_code::going_away)); };
    c.on_evict = [&c](std::uint16_t code) { close_websocket(c, code); };
    if (s.drain.stop_requested()) c.on_drain();
    WebSocketImpl conn(c, s.drain.get_token(), s, s.limits.message_timeout,
                       r.websocket_refuses_long ? std::optional(r.websocket_message_limit) : std::nullopt);
    co_await r.websocket(conn);
    // A route may end before the posted drain reaches the socket, and a close frame already on its
    // way may still be waiting to be written: the peer gets its 1001 either way, and the session
    // (with the socket) lasts until the exchange is over, which the close's deadline bounds.
    if (s.drain.stop_requested() && !c.ws_closing && c.ws->is_open())
      close_websocket(c, static_cast<std::uint16_t>(websocket::close_code::going_away));
    if (c.close_done) co_await c.close_done->async_wait(net::redirect_error(net::use_awaitable, ec));
  }
};

HttpServer::HttpServer(net::any_io_executor executor, const SocketAddress& address, Pipeline pipeline, ServerLimits limits,
                       std::size_t connection_threads)
    : threads_(std::make_unique<core::ConnectionThreads>(connection_threads, core::ThreadName("orvane-web"))),
      impl_(std::make_shared<Impl>(executor, std::move(pipeline), limits, *threads_)) {
  const tcp::endpoint ep(net::ip::make_address(address.host), address.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  if (ep.protocol() == tcp::v6()) impl_->acceptor.set_option(net::ip::v6_only(true));
  // Loopback has no link to pace for, but a congestion control that paces (BBR) arms a timer for
  // every segment sent; Reno sends as the windows allow, and needs no privilege. Set on the
  // listener, so that connections start with it.
  if (ep.address().is_loopback()) {
    static constexpr std::string_view reno = "reno";
    ::setsockopt(impl_->acceptor.native_handle(), IPPROTO_TCP, TCP_CONGESTION, reno.data(), static_cast<socklen_t>(reno.size()));
  }
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

SocketAddress HttpServer::local_address() const {
  const auto ep = impl_->acceptor.local_endpoint();
  return SocketAddress{ep.address().to_string(), ep.port(), ep.address().is_v6()};
}

net::awaitable<void> HttpServer::serve(std::stop_token stop) {
  auto self = impl_;
  std::stop_callback close_acceptor(stop, [self] {
    net::post(self->accept_strand, [self] {
      beast::error_code ignore;
      self->acceptor.close(ignore);
    });
  });
  if (!stop.stop_requested()) co_await net::co_spawn(self->accept_strand, self->accept_loop(), net::use_awaitable);

  // Drain: idle connections close, streams end, WebSockets close with 1001; the rest get `drain`.
  self->drain.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + self->limits.drain;
  while (self->count() > 0 && std::chrono::steady_clock::now() < deadline)
    co_await core::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::shared_ptr<Conn>> left;
  {
    std::lock_guard lock(self->m);
    left.assign(self->conns.begin(), self->conns.end());
  }
  for (auto& c : left)
    net::post(c->ex, [c] {
      if (c->alive) c->close();
    });
  const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (self->count() > 0 && std::chrono::steady_clock::now() < grace)
    co_await core::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace orvane::web
