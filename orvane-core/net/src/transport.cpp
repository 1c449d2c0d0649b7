/*
 * Opens outgoing streams and listeners over TCP and Unix sockets as coroutines on the caller's
 * executor. connect_transport sends mesh relay endpoints through the configured gateway and all
 * others to connect_direct, which picks Unix or TCP. A Unix connect is tried once without waiting
 * and goes to a retry loop if the listener's queue is full; either way the peer's user is checked
 * before the stream is handed out. Binding a Unix path checks its length, its directory and any
 * leftover file, in that order, and the listener keeps the new file's device and inode so that it
 * later removes just its own.
 */
#include "orvane/core/net/transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "orvane/core/log/log.hpp"

namespace orvane::core {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using unix_proto = asio::local::stream_protocol;

namespace {

constexpr std::string_view kLogTarget = "orvane_core::transport";
// Asks the kernel for room for this many connections not yet accepted. A Unix client that finds
// the queue full gets EAGAIN, which is what the retry loop in connect_unix_when_room handles.
constexpr int kBacklog = 128;

std::error_code to_std(const error_code& ec) { return static_cast<std::error_code>(ec); }
std::error_code errno_code(int err) { return std::error_code(err, std::system_category()); }

[[noreturn]] void throw_io(const error_code& ec) { throw TransportError::io(to_std(ec), ec.message()); }

// ---- addresses ----

std::optional<std::uint16_t> parse_port_digits(std::string_view text) {
  // Five digits are enough for 65535, and the limit keeps v far from overflow: 99999 is the
  // largest value that reaches the range check. Signs and spaces are refused, while leading zeros
  // pass, so "00080" gives 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// "a.b.c.d:port" or "[v6]:port"; anything else is no socket address.
std::optional<tcp::endpoint> parse_socket_addr(std::string_view text) {
  error_code ec;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:80" close is 4, so the port text starts at 6 and the address is the three
    // characters from 1, "::1".
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = parse_port_digits(text.substr(close + 2));
    if (!port) return std::nullopt;
    auto addr = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
    if (ec) return std::nullopt;
    return tcp::endpoint(addr, *port);
  }
  // A bare IPv6 host fails here: "::1:80" splits into "::1" and "80", and "::1" is no IPv4
  // address. resolve then hands those two parts to the resolver instead.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port_digits(text.substr(colon + 1));
  if (!port) return std::nullopt;
  auto addr = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  return tcp::endpoint(addr, *port);
}

// "{host}:{port}" as a literal socket address, else split at its last colon and resolved.
awaitable<std::vector<tcp::endpoint>> resolve(const std::string& host, std::uint16_t port) {
  const std::string text = fmt::format("{}:{}", host, port);
  if (auto ep = parse_socket_addr(text)) co_return std::vector<tcp::endpoint>{*ep};
  // The port was appended last, so the last colon is the right one even if the host has colons of
  // its own, and there is one to find.
  const auto colon = text.rfind(':');
  tcp::resolver resolver(co_await asio::this_coro::executor);
  error_code ec;
  // The service is digits by construction, so numeric_service spares a service name lookup. The
  // error goes to ec so that it leaves as a TransportError and not as Asio's own exception.
  auto results = co_await resolver.async_resolve(text.substr(0, colon), text.substr(colon + 1),
                                                 tcp::resolver::numeric_service, asio::redirect_error(use_awaitable, ec));
  if (ec) throw_io(ec);
  std::vector<tcp::endpoint> out;
  for (const auto& r : results) out.push_back(r.endpoint());
  co_return out;
}

[[noreturn]] void throw_no_address() {
  throw TransportError::io(std::make_error_code(std::errc::invalid_argument), "could not resolve to any address");
}

std::string socket_addr_text(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  // The brackets keep the address apart from the port and give the form that parse_socket_addr
  // reads, such as "[::1]:80".
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// ---- Unix-socket paths ----

void check_socket_path(const std::filesystem::path& path) {
  // The length is counted in bytes, not characters. connect_path copies the path without a bounds
  // check of its own, so this check has to run before it.
  const std::size_t limit = sizeof(sockaddr_un::sun_path) - 1;  // room for the terminating NUL
  if (path.empty()) throw TransportError::io(std::make_error_code(std::errc::invalid_argument), "empty socket path");
  if (path.native().size() > limit) {
    throw TransportError::io(std::make_error_code(std::errc::filename_too_long),
                             fmt::format("socket path is {} bytes long, at most {} fit: {}", path.native().size(),
                                         limit, path.native()));
  }
}

// A directory for our socket: created 0700 where missing; an existing one must not be open to
// tampering by other users (owned by us or root, and sticky if others may write to it).
void ensure_socket_dir(const std::filesystem::path& dir) {
  // Empty means a bare file name such as "a.sock", which goes into the current directory; it also
  // ends the recursion below.
  if (dir.empty()) return;
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is judged by the directory it leads to.
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      throw TransportError::io(errno_code(ENOTDIR), fmt::format("not a directory: {}", dir.native()));
    }
    const bool owner_ok = st.st_uid == ::getuid() || st.st_uid == 0;
    // A root-owned directory of mode 1777 passes thanks to its sticky bit. Our own directory of
    // mode 0775 is refused, since its group could rename or remove the socket.
    const bool shared_writable = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!owner_ok || (shared_writable && (st.st_mode & S_ISVTX) == 0)) {
      throw TransportError::io(errno_code(EPERM),
                               fmt::format("socket directory {} is open to other users", dir.native()));
    }
    return;
  }
  if (errno != ENOENT) throw TransportError::io(errno_code(errno));
  // Parents come first, as mkdir makes one level at a time: with just /a present, /a/b/c makes
  // /a/b and then c. The root is its own parent, so it is replaced by an empty path to stop the
  // recursion.
  ensure_socket_dir(dir.parent_path() == dir ? std::filesystem::path() : dir.parent_path());
  // Another process may make the directory between stat and mkdir, so EEXIST is no failure here;
  // the chmod below must still succeed.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw TransportError::io(errno_code(errno));
  // mkdir applies the umask, which may only narrow 0700; make it exact.
  if (::chmod(dir.c_str(), 0700) != 0) throw TransportError::io(errno_code(errno));
}

// The caller owns the returned descriptor. It is non-blocking from the start, which OwnUnixSocket
// relies on and which keeps connect from stalling the event loop's thread.
int new_unix_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw TransportError::io(errno_code(errno));
  return fd;
}

// connect(2) to a socket path whose length was checked; its result, with errno set.
int connect_path(int fd, const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The extra byte is the terminating NUL.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

// An existing file at the socket path: a live listener is "address in use"; a socket nobody
// answers on is stale and removed; anything else is left alone and refused.
void clear_stale_socket(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the file itself, so a symbolic link at the path is refused as not a socket,
  // whatever it points to.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw TransportError::io(errno_code(errno));
  }
  if (!S_ISSOCK(st.st_mode)) {
    throw TransportError::io(errno_code(EADDRINUSE), fmt::format("{} exists and is not a socket", path.native()));
  }
  const int fd = new_unix_socket();
  const int rc = connect_path(fd, path);
  // Saved before close, which may overwrite errno.
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  // A refused connect means that the socket file is there but nothing listens on it. bind would
  // fail while the file exists, so it is removed; if it has vanished in the meantime, that is fine
  // too.
  if (err == ECONNREFUSED) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw TransportError::io(errno_code(errno));
    return;
  }
  // EAGAIN comes from a listener whose queue is full, so the path is in use just as if the connect
  // had succeeded.
  if (err == 0 || err == EAGAIN || err == EINPROGRESS) {
    throw TransportError::io(errno_code(EADDRINUSE), fmt::format("a listener already answers at {}", path.native()));
  }
  throw TransportError::io(errno_code(err));
}

// Another user's process behind a socket could impersonate a service; keep only our own or root's.
// Our user is read once (the program never changes it): a system call less per connection.
void check_peer(int fd, const std::filesystem::path& path) {
  static const uid_t own_uid = ::getuid();
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials; on the connecting side they are those recorded when the
  // peer called listen, so the check needs no message from the peer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) throw TransportError::io(errno_code(errno));
  if (cred.uid != own_uid && cred.uid != 0) {
    throw TransportError::io(errno_code(EACCES),
                             fmt::format("the peer at {} runs as another user (uid {})", path.native(), cred.uid));
  }
}

// A Unix socket this process created non-blocking (and close-on-exec). Asio is told that it is
// non-blocking and no duplicate, so that it sets no flag before the first wait and closing it
// leaves the event loop's registration to the kernel, as for the sockets it opens itself.
class OwnUnixSocket : public unix_proto::socket {
 public:
  // Takes over fd even on failure: if assign fails, the base class doesn't own it yet and it has
  // to be closed here.
  OwnUnixSocket(const asio::any_io_executor& executor, int fd) : unix_proto::socket(executor) {
    error_code ec;
    assign(unix_proto(), fd, ec);
    if (ec) {
      ::close(fd);
      throw_io(ec);
    }
    namespace ops = asio::detail::socket_ops;
    // Both statements must be true of each fd passed in: a blocking one could stall the loop, and
    // one with a duplicate could stay registered after the close. The field belongs to Asio's
    // internals, so check this line when the library is upgraded.
    auto& state = impl_.get_implementation().state_;
    state = static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
  }
  // Moves out the base part, which is the whole state, as this class adds no members. The result
  // refers to this object and must be used before it is destroyed.
  unix_proto::socket&& take() { return std::move(*this); }
};

awaitable<TransportStream> connect_unix(const std::filesystem::path& path) {
  const auto exec = co_await asio::this_coro::executor;
  if (auto now = connect_unix_now(exec, path)) co_return std::move(*now);
  // Without a deadline the retry loop ends in a stream or an exception, so the optional it returns
  // has a value here.
  co_return std::move(*co_await connect_unix_when_room(path, std::nullopt));
}

awaitable<TransportStream> connect_tcp(const std::string& host, std::uint16_t port) {
  const auto endpoints = co_await resolve(host, port);
  // An empty list would skip the loop and throw with a last that holds no error.
  if (endpoints.empty()) throw_no_address();
  const auto exec = co_await asio::this_coro::executor;
  error_code last;
  // Addresses are tried one after another in the resolver's order, each with a fresh socket. The
  // first success wins; if all fail, the error of the last one is thrown and the earlier ones are
  // dropped.
  for (const auto& ep : endpoints) {
    tcp::socket socket(exec);
    error_code ec;
    co_await socket.async_connect(ep, asio::redirect_error(use_awaitable, ec));
    if (!ec) co_return TransportStream(std::move(socket));
    last = ec;
  }
  throw_io(last);
}

awaitable<TransportListener> bind_unix(const std::filesystem::path& path) {
  check_socket_path(path);
  ensure_socket_dir(path.parent_path());
  // This has to come before bind, which fails if any file exists at the path.
  clear_stale_socket(path);
  TransportListener::unix_acceptor acceptor(co_await asio::this_coro::executor);
  error_code ec;
  acceptor.open(unix_proto(), ec);
  // If this fails, the file at the path isn't ours, so nothing is unlinked. After it succeeds,
  // each failure below removes the file that it made.
  if (!ec) acceptor.bind(unix_proto::endpoint(path.native()), ec);
  if (ec) throw_io(ec);
  struct stat st {};
  // The directory already keeps others out; 0600 keeps the socket ours on its own too.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    throw TransportError::io(errno_code(err));
  }
  // Listening starts after the chmod, so no client can connect while the file still has the mode
  // that bind gave it.
  acceptor.listen(kBacklog, ec);
  if (ec) {
    ::unlink(path.c_str());
    throw_io(ec);
  }
  co_return TransportListener(std::move(acceptor), path, static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino));
}

awaitable<TransportListener> bind_tcp(const std::string& host, std::uint16_t port) {
  const auto endpoints = co_await resolve(host, port);
  if (endpoints.empty()) throw_no_address();
  const auto exec = co_await asio::this_coro::executor;
  error_code last;
  for (const auto& ep : endpoints) {
    tcp::acceptor acceptor(exec);
    error_code ec;
    acceptor.open(ep.protocol(), ec);
    // Has to be set before bind. It lets a restarted service bind its port while old connections
    // linger in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    // A step runs if the ones before it succeeded, so ec keeps the first failure. The first
    // address that gets this far is the one served; the others aren't bound.
    if (!ec) acceptor.listen(kBacklog, ec);
    if (!ec) co_return TransportListener(std::move(acceptor));
    last = ec;
  }
  throw_io(last);
}

}  // namespace

// Makes a single attempt and returns a connected descriptor that the caller must close, or nullopt
// if the listener's queue is full. Other failures throw.
std::optional<int> connect_unix_fd_now(const std::filesystem::path& path) {
  check_socket_path(path);
  const int fd = new_unix_socket();
  try {
    if (connect_path(fd, path) != 0) {
      const int err = errno;
      // The throw leaves the closing to the catch block below, while the nullopt path closes fd
      // itself; each way closes it once.
      if (err != EAGAIN && err != EINPROGRESS) throw TransportError::io(errno_code(err));
      ::close(fd);
      return std::nullopt;
    }
    check_peer(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

// Retries on the same socket until there is room. It returns nullopt just when the deadline has
// passed, and makes one attempt even if that was so from the start. The path is taken by value
// because the coroutine needs it after it has been suspended.
awaitable<std::optional<TransportStream>> connect_unix_when_room(std::filesystem::path path,
                                                                std::optional<std::chrono::steady_clock::time_point> until) {
  using Clock = std::chrono::steady_clock;
  constexpr auto longest_pause = std::chrono::milliseconds(50);
  check_socket_path(path);
  const auto exec = co_await asio::this_coro::executor;
  OwnUnixSocket socket(exec, new_unix_socket());
  // A full queue offers no readiness to wait for, so the connect is tried again after a pause.
  asio::steady_timer pause(exec);
  Clock::duration next = std::chrono::milliseconds(1);
  while (connect_path(socket.native_handle(), path) != 0) {
    const int err = errno;
    if (err != EAGAIN && err != EINPROGRESS) throw TransportError::io(errno_code(err));
    const auto now = Clock::now();
    if (until && now >= *until) co_return std::nullopt;
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms. A pause is cut to end at the deadline,
    // which leaves one last attempt there: with 10 ms to go they are about 1, 2, 4 and 3 ms.
    pause.expires_at(until ? std::min(now + next, *until) : now + next);
    co_await pause.async_wait(use_awaitable);
    next = std::min<Clock::duration>(next * 2, longest_pause);
  }
  check_peer(socket.native_handle(), path);
  co_return TransportStream(socket.take());
}

// Takes ownership of fd, which must be non-blocking and have no duplicate, as OwnUnixSocket tells
// Asio both.
TransportStream adopt_unix_socket(const asio::any_io_executor& executor, int fd) {
  return TransportStream(OwnUnixSocket(executor, fd).take());
}

std::optional<TransportStream> connect_unix_now(const asio::any_io_executor& executor,
                                                const std::filesystem::path& path) {
  const auto fd = connect_unix_fd_now(path);
  if (!fd) return std::nullopt;
  // The descriptor is a plain int until it is adopted, so a step added before this one that can
  // throw would leak it.
  return adopt_unix_socket(executor, *fd);
}

// ---- TransportStream ----

awaitable<std::size_t> TransportStream::read_some(asio::mutable_buffer buffer) {
  error_code ec;
  const std::size_t n = co_await async_read_some(buffer, asio::redirect_error(use_awaitable, ec));
  // The peer's orderly end of stream is reported as 0 and not as an error; other errors throw.
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw boost::system::system_error(ec);
  co_return n;
}

awaitable<void> TransportStream::write_all(asio::const_buffer buffer) {
  // async_write may take several partial writes, so a second write must not start on this stream
  // before the first is done, or their bytes could mix.
  co_await asio::async_write(*this, buffer, use_awaitable);
}

void TransportStream::shutdown(error_code& ec) {
  // Ends the sending direction alone: the peer reads end of stream, while its remaining data can
  // still be read here.
  std::visit([&](auto& s) { s.shutdown(asio::socket_base::shutdown_send, ec); }, socket_);
}

void TransportStream::shutdown() {
  error_code ec;
  shutdown(ec);
  if (ec) throw boost::system::system_error(ec);
}

void TransportStream::close() {
  error_code ec;
  std::visit([&](auto& s) { s.close(ec); }, socket_);
}

// ---- TransportListener ----

TransportListener::TransportListener(tcp_acceptor acceptor) : acceptor_(std::move(acceptor)) {}

TransportListener::TransportListener(unix_acceptor acceptor, std::filesystem::path path, std::uint64_t dev,
                                     std::uint64_t ino)
    : acceptor_(std::move(acceptor)), path_(std::move(path)), dev_(dev), ino_(ino) {}

// A moved-from optional still holds a value, so path_ is exchanged for nullopt. Otherwise the
// destructor of other would unlink the file that this listener now serves.
TransportListener::TransportListener(TransportListener&& other) noexcept
    : acceptor_(std::move(other.acceptor_)), path_(std::exchange(other.path_, std::nullopt)), dev_(other.dev_),
      ino_(other.ino_) {}

TransportListener& TransportListener::operator=(TransportListener&& other) noexcept {
  if (this != &other) {
    // Must run before the members are overwritten, because removing the old file needs the old
    // path, device and inode.
    close();
    acceptor_ = std::move(other.acceptor_);
    path_ = std::exchange(other.path_, std::nullopt);
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

TransportListener::~TransportListener() { close(); }

// Can be called again, as the destructor does after an explicit close: path_ is empty by then and
// the file step does nothing.
void TransportListener::close() {
  error_code ec;
  std::visit([&](auto& a) { a.close(ec); }, acceptor_);
  remove_own_file();
}

void TransportListener::remove_own_file() noexcept {
  // TCP listeners have no path, nor have listeners that were moved from or closed.
  if (!path_) return;
  struct stat st {};
  // Another listener may have replaced the file since; only our own inode goes.
  if (::lstat(path_->c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev_ &&
      static_cast<std::uint64_t>(st.st_ino) == ino_) {
    ::unlink(path_->c_str());
  }
  path_.reset();
}

// The wait uses the acceptor inside this object, so the listener must not be moved or destroyed
// while an accept is pending. Failures come as Boost's system_error, not as TransportError.
awaitable<TransportStream> TransportListener::accept() {
  if (auto* a = std::get_if<tcp_acceptor>(&acceptor_)) {
    tcp::socket socket = co_await a->async_accept(use_awaitable);
    co_return TransportStream(std::move(socket));
  }
  auto& a = std::get<unix_acceptor>(acceptor_);
  unix_proto::socket socket = co_await a.async_accept(use_awaitable);
  co_return TransportStream(std::move(socket));
}

std::string TransportListener::local_addr_display() const {
  error_code ec;
  if (const auto* a = std::get_if<tcp_acceptor>(&acceptor_)) {
    // Asks the socket and not the configuration, so a listener bound to port 0 shows the port that
    // the kernel chose.
    const auto ep = a->local_endpoint(ec);
    if (ec) return "tcp:<unknown>";
    return "tcp:" + socket_addr_text(ep);
  }
  if (path_) return to_string(TransportEndpoint::uds(*path_));
  const auto ep = std::get<unix_acceptor>(acceptor_).local_endpoint(ec);
  if (ec) return "uds:<unknown>";
  return to_string(TransportEndpoint::uds(ep.path()));
}

// ---- connecting and binding ----

awaitable<TransportStream> connect_transport(TransportEndpoint endpoint) {
  if (auto* m = std::get_if<TransportEndpoint::MeshRelay>(&endpoint.value)) {
    co_return co_await connect_mesh_relay(m->peer_id, m->capability);
  }
  co_return co_await connect_direct(std::move(endpoint));
}

awaitable<TransportStream> connect_direct(TransportEndpoint endpoint) {
  if (auto* u = std::get_if<TransportEndpoint::Uds>(&endpoint.value)) co_return co_await connect_unix(u->path);
  if (auto* t = std::get_if<TransportEndpoint::Tcp>(&endpoint.value)) co_return co_await connect_tcp(t->host, t->port);
  throw TransportError::unavailable("internal error: connect_direct called for mesh relay endpoint");
}

awaitable<TransportStream> connect_mesh_relay(std::string peer_id, std::string capability) {
  // No lock is held during the connect, so the gateway can be replaced or cleared meanwhile.
  const std::optional<MeshRelayConfig> config = mesh_relay_config();  // this attempt's own copy
  if (!config) {
    log::warn(kLogTarget,
              {{"peer_id", peer_id}, {"remote_capability", capability}, {"required_capability", "mesh.relay"}},
              "mesh relay transport unavailable: capability not discovered at runtime");
    throw TransportError::capability_not_discovered("mesh.relay");
  }
  const std::string relay = to_string(config->relay);
  log::debug(kLogTarget, {{"peer_id", peer_id}, {"remote_capability", capability}, {"relay", relay}},
             "attempting mesh relay connection via discovered gateway");
  std::optional<TransportError> failure;
  try {
    // Calls connect_direct and not connect_transport, so a gateway that is itself a mesh relay
    // endpoint ends in an error instead of an endless recursion.
    co_return co_await connect_direct(config->relay);
  } catch (const TransportError& e) {
    failure = e;
  }
  // An Io failure becomes TransportUnavailable that names the target, such as "mesh relay to
  // alpha/render unavailable: Connection refused". Other kinds are logged and rethrown as they
  // are.
  const bool io = failure->kind() == TransportError::Kind::Io;
  const std::string error = io ? failure->detail() : std::string(failure->what());
  log::warn(kLogTarget, {{"peer_id", peer_id}, {"remote_capability", capability}, {"relay", relay}, {"error", error}},
            "mesh relay gateway connection failed");
  if (!io) throw *failure;
  throw TransportError::unavailable(fmt::format("mesh relay to {}/{} unavailable: {}", peer_id, capability, error));
}

awaitable<TransportListener> bind_transport(TransportEndpoint endpoint) {
  if (auto* u = std::get_if<TransportEndpoint::Uds>(&endpoint.value)) co_return co_await bind_unix(u->path);
  if (auto* t = std::get_if<TransportEndpoint::Tcp>(&endpoint.value)) co_return co_await bind_tcp(t->host, t->port);
  throw TransportError::unavailable("mesh relay endpoints cannot be bound as a listener");
}

}  // namespace orvane::core
