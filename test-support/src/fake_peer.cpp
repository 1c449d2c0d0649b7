/*
 * Serves scripted answers on a Unix or TCP socket for tests. A factory fills a heap-allocated
 * State, opens the acceptor, queues an accept loop and then starts the State; the loop gives each
 * connection its number and spawns a coroutine to serve it. The same State holds the requests and
 * the connection count, which the test's thread reads, waits on or re-scripts under its mutex.
 * Destroying the peer stops it.
 */
#include "fake_peer_state.hpp"

#include <sys/stat.h>

namespace orvane::testing {

using asio::awaitable;
using asio::use_awaitable;
using fake_peer_detail::accept_tcp;
using fake_peer_detail::listen_tcp;
using fake_peer_detail::serve;

namespace {

awaitable<void> accept_unix(FakePeer::State& st) {
  for (;;) {
    auto sock = co_await st.unix_acceptor->async_accept(use_awaitable);
    // Numbered here, before the serving coroutine is spawned, so the numbers follow the order of
    // acceptance.
    const std::size_t i = st.next_connection();
    asio::co_spawn(*st.io, serve(st, std::move(sock), i), asio::detached);
  }
}

}  // namespace

awaitable<void> fake_peer_detail::accept_tcp(FakePeer::State& st) {
  for (;;) {
    auto sock = co_await st.tcp_acceptor->async_accept(use_awaitable);
    const std::size_t i = st.next_connection();
    // When this hook is set, it takes over the accepted socket and the plain serve path is
    // skipped.
    if (st.accept_tls) {
      st.accept_tls(std::move(sock), i);
    } else {
      asio::co_spawn(*st.io, serve(st, std::move(sock), i), asio::detached);
    }
  }
}

FakePeer::FakePeer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to destroy it.
FakePeer::FakePeer(FakePeer&&) noexcept = default;
FakePeer& FakePeer::operator=(FakePeer&&) noexcept = default;
FakePeer::~FakePeer() {
  // A moved-from peer holds no state and has nothing to stop.
  if (state_) state_->stop();
}

FakePeer FakePeer::unix_socket(std::filesystem::path path, std::vector<Script> scripts) {
  auto st = std::make_unique<State>();
  st->scripts = std::move(scripts);
  st->path = path;
  std::error_code ec;
  // A socket file left by an earlier run would make the bind fail. The error code keeps a missing
  // file from throwing.
  std::filesystem::remove(path, ec);
  st->unix_acceptor.emplace(*st->io, asio::local::stream_protocol::endpoint(path.string()));
  ::chmod(path.c_str(), 0600);
  // The coroutine keeps a reference to the State. Returning moves only the unique_ptr, so the
  // State's address stays the same.
  asio::co_spawn(*st->io, accept_unix(*st), asio::detached);
  st->start();
  return FakePeer(std::move(st));
}

FakePeer::State& fake_peer_detail::listen_tcp(FakePeer::State& st, const std::string& host) {
  st.host = host;
  // Port 0 lets the system pick a free port, which is read back below for port() and base_url().
  asio::ip::tcp::endpoint ep(asio::ip::make_address(host), 0);
  st.tcp_acceptor.emplace(*st.io, ep);
  st.port = st.tcp_acceptor->local_endpoint().port();
  return st;
}

FakePeer FakePeer::tcp(std::vector<Script> scripts, std::string host) {
  auto st = std::make_unique<State>();
  st->scripts = std::move(scripts);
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

// Returns a copy made under the lock, so the caller can go through it while the peer keeps
// recording.
std::vector<std::string> FakePeer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::size_t FakePeer::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

// Here n is a total, not a number of new requests: if n are already recorded it returns true at
// once. False means the limit passed first.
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
  // Set under the same lock as the scripts, so the new list and the connection count it starts
  // from always change together.
  state_->script_base = state_->connections;
}

void FakePeer::stop() { state_->stop(); }

}  // namespace orvane::testing
