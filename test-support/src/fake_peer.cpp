#include <utility>

#include "orvane/testing/fake_peer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "tls_cert.hpp"

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace orvane::testing {

// ---- TempDir ----

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// ---- scripts ----

std::string request_id_json(const std::string& request_line) {
  auto j = nlohmann::json::parse(request_line, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("id");
    if (it != j.end()) return it->dump();
  }
  return "null";
}

namespace {

std::string fill_id(std::string text, const std::string& request) {
  const std::string token = "{id}";
  auto pos = text.find(token);
  if (pos == std::string::npos) return text;
  const std::string id = request_id_json(request);
  while (pos != std::string::npos) {
    text.replace(pos, token.size(), id);
    pos = text.find(token, pos + id.size());
  }
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

Script Script::canned(std::string line) {
  Script s;
  s.reply = [line = std::move(line)](const std::string& req) { return fill_id(line, req) + "\n"; };
  return s;
}

Script Script::no_line_end(std::string text) {
  Script s;
  s.reply = [text = std::move(text)](const std::string& req) { return fill_id(text, req); };
  return s;
}

Script Script::huge_line(std::size_t bytes) {
  Script s;
  s.reply = [bytes](const std::string& req) {
    std::string head = R"({"jsonrpc":"2.0","id":)" + request_id_json(req) + R"(,"result":")";
    const std::string tail = "\"}\n";
    std::string out = head;
    if (bytes > head.size() + tail.size()) out.append(bytes - head.size() - tail.size(), 'x');
    out += tail;
    return out;
  };
  return s;
}

Script Script::wrong_id() {
  Script s;
  s.reply = [](const std::string& req) {
    auto j = nlohmann::json::parse(req, nullptr, false);
    nlohmann::json id = 424242;
    if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned()) id = j["id"].get<std::uint64_t>() + 1000;
    return std::string(R"({"jsonrpc":"2.0","result":true,"id":)") + id.dump() + "}\n";
  };
  return s;
}

Script Script::error_null(std::string result_json) {
  return canned(R"({"jsonrpc":"2.0","result":)" + result_json + R"(,"error":null,"id":{id}})");
}

Script Script::garbage() {
  Script s;
  s.reply = [](const std::string&) { return std::string("\x01\xff garbage, not JSON at all {]\n"); };
  return s;
}

Script Script::silence(Read read) {
  Script s;
  s.read = read;
  s.after = After::Silence;
  return s;
}

Script Script::early_close() {
  Script s;
  s.read = Read::Nothing;
  return s;
}

Script Script::stall() {
  Script s;
  s.read = Read::Nothing;
  s.after = After::Hold;
  return s;
}

Script Script::delayed(std::chrono::milliseconds delay, std::string line) {
  Script s = canned(std::move(line));
  s.delay = delay;
  return s;
}

Script Script::sink() { return Script{}; }

Script Script::respond(std::function<std::optional<std::string>(const std::string&)> fn, Read read) {
  Script s;
  s.read = read;
  s.reply = std::move(fn);
  return s;
}

Script Script::http(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers,
                    bool keep_alive) {
  Script s;
  s.read = Read::HttpRequest;
  s.after = keep_alive ? After::KeepAlive : After::Close;
  s.reply = [=](const std::string&) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
  };
  return s;
}

Script Script::http_chunked(int status, std::vector<std::string> chunks, std::chrono::milliseconds gap,
                            bool hold_open) {
  Script s;
  s.read = Read::HttpRequest;
  s.reply = [status](const std::string&) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
           "\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  };
  for (auto& c : chunks) {
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", c.size());
    s.pieces.push_back(len + c + "\r\n");
  }
  if (!hold_open) s.pieces.push_back("0\r\n\r\n");
  s.delay = gap;
  s.after = hold_open ? After::Silence : After::Close;
  return s;
}

Script Script::frames(std::function<std::optional<std::string>(const std::string&)> fn) {
  Script s;
  s.read = Read::Frame;
  s.after = After::KeepAlive;
  s.reply = [fn = std::move(fn)](const std::string& payload) -> std::optional<std::string> {
    auto out = fn(payload);
    if (!out) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(out->size());
    std::string framed;
    framed.push_back(static_cast<char>(n >> 24));
    framed.push_back(static_cast<char>(n >> 16));
    framed.push_back(static_cast<char>(n >> 8));
    framed.push_back(static_cast<char>(n));
    return framed + *out;
  };
  return s;
}

// ---- the peer ----

struct FakePeer::State {
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  std::optional<asio::local::stream_protocol::acceptor> unix_acceptor;
  std::optional<asio::ip::tcp::acceptor> tcp_acceptor;
  std::optional<asio::ssl::context> tls;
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
      try {
        io->run();
      } catch (...) {
      }
    });
  }

  void stop() {
    if (stopped) return;
    stopped = true;
    io->stop();
    if (thread.joinable()) thread.join();
    unix_acceptor.reset();
    tcp_acceptor.reset();
    io.reset();  // destroys the suspended connection tasks with their sockets
    tls.reset();
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
};

namespace {

template <class Stream> awaitable<std::optional<std::string>> read_line(Stream& s, std::string& buf) {
  boost::system::error_code ec;
  std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), '\n',
                                                   asio::redirect_error(use_awaitable, ec));
  if (ec) {
    if (buf.empty()) co_return std::nullopt;
    std::string all = std::move(buf);
    buf.clear();
    co_return all;
  }
  std::string line = buf.substr(0, n - 1);
  buf.erase(0, n);
  co_return line;
}

std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto pos = lower.find("\r\ncontent-length:");
  if (pos == std::string::npos) return 0;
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
      if (ec) break;
    }
    if (sc.after == Script::After::Hold) {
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

awaitable<void> accept_unix(FakePeer::State& st) {
  for (;;) {
    auto sock = co_await st.unix_acceptor->async_accept(use_awaitable);
    const std::size_t i = st.next_connection();
    asio::co_spawn(*st.io, serve(st, std::move(sock), i), asio::detached);
  }
}

awaitable<void> serve_tls(FakePeer::State& st, asio::ssl::stream<asio::ip::tcp::socket> s, std::size_t i) {
  boost::system::error_code ec;
  co_await s.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    close_stream(s);
    co_return;
  }
  co_await serve(st, std::move(s), i);
}

awaitable<void> accept_tcp(FakePeer::State& st) {
  for (;;) {
    auto sock = co_await st.tcp_acceptor->async_accept(use_awaitable);
    const std::size_t i = st.next_connection();
    if (st.tls) {
      asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(sock), *st.tls);
      asio::co_spawn(*st.io, serve_tls(st, std::move(tls), i), asio::detached);
    } else {
      asio::co_spawn(*st.io, serve(st, std::move(sock), i), asio::detached);
    }
  }
}

}  // namespace

FakePeer::FakePeer(std::unique_ptr<State> state) : state_(std::move(state)) {}
FakePeer::FakePeer(FakePeer&&) noexcept = default;
FakePeer& FakePeer::operator=(FakePeer&&) noexcept = default;
FakePeer::~FakePeer() {
  if (state_) state_->stop();
}

FakePeer FakePeer::unix_socket(std::filesystem::path path, std::vector<Script> scripts) {
  auto st = std::make_unique<State>();
  st->scripts = std::move(scripts);
  st->path = path;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  st->unix_acceptor.emplace(*st->io, asio::local::stream_protocol::endpoint(path.string()));
  ::chmod(path.c_str(), 0600);
  asio::co_spawn(*st->io, accept_unix(*st), asio::detached);
  st->start();
  return FakePeer(std::move(st));
}

namespace {
FakePeer::State& listen_tcp(FakePeer::State& st, const std::string& host) {
  st.host = host;
  asio::ip::tcp::endpoint ep(asio::ip::make_address(host), 0);
  st.tcp_acceptor.emplace(*st.io, ep);
  st.port = st.tcp_acceptor->local_endpoint().port();
  return st;
}
}  // namespace

FakePeer FakePeer::tcp(std::vector<Script> scripts, std::string host) {
  auto st = std::make_unique<State>();
  st->scripts = std::move(scripts);
  listen_tcp(*st, host);
  asio::co_spawn(*st->io, accept_tcp(*st), asio::detached);
  st->start();
  return FakePeer(std::move(st));
}

FakePeer FakePeer::tls(std::vector<Script> scripts, std::string host) {
  auto st = std::make_unique<State>();
  st->scripts = std::move(scripts);
  const auto cert = make_self_signed_cert();
  st->cert_pem = cert.cert_pem;
  st->tls.emplace(asio::ssl::context::tls_server);
  st->tls->use_certificate_chain(asio::buffer(cert.cert_pem));
  st->tls->use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  listen_tcp(*st, host);
  asio::co_spawn(*st->io, accept_tcp(*st), asio::detached);
  st->start();
  return FakePeer(std::move(st));
}

std::uint16_t FakePeer::port() const { return state_->port; }
const std::filesystem::path& FakePeer::socket_path() const { return state_->path; }
const std::string& FakePeer::certificate_pem() const { return state_->cert_pem; }

std::string FakePeer::base_url() const {
  const std::string host = state_->host.find(':') != std::string::npos ? "[" + state_->host + "]" : state_->host;
  return (state_->tls ? "https://" : "http://") + host + ":" + std::to_string(state_->port);
}

std::vector<std::string> FakePeer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::size_t FakePeer::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

bool FakePeer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->requests.size() >= n; });
}

bool FakePeer::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->connections >= n; });
}

void FakePeer::set_scripts(std::vector<Script> scripts) {
  std::lock_guard lock(state_->mu);
  state_->scripts = std::move(scripts);
  state_->script_base = state_->connections;
}

void FakePeer::stop() { state_->stop(); }

}  // namespace orvane::testing
