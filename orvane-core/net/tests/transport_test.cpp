/*
 * Runs transport endpoints against real sockets: Unix sockets first, then TCP on loopback, then a
 * mesh relay that leads to a local gateway. A typical test binds a listener inside one coroutine,
 * spawns echo_once on the same executor, and lets round_trip connect, send a line and read until
 * the peer ends the stream. Binding must come before connecting, and the listener has to stay in
 * scope until the exchange is done. Results are copied into locals outside the coroutine and
 * compared once run_async returns. Failure cases go mostly through failure_of, which turns an
 * error into text, so the wording of those messages is part of what is tested.
 */
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "orvane/core/net/transport.hpp"
#include "orvane/testing/background_process.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using orvane::testing::run_async;
using orvane::testing::TempDir;

// The kind and code of the TransportError a coroutine throws; "ok" when none.
template <class F>
std::string failure_of(F&& make) {
  // A null result means nothing was caught, which gives the text "ok" that callers compare with
  // when they expect success.
  const auto e = orvane::testing::catch_error<TransportError>([&] { run_async(make); }, true);
  return e ? e->what() : "ok";
}

// Accepts connections until one sends a line, and answers that one with "echo:" + line.
// (Connections closed without a line, such as a listener's probe for a stale socket, are skipped.)
awaitable<void> echo_once(TransportListener& listener) {
  // The listener is held by reference, so it has to outlive the accept; callers ensure this by
  // awaiting round_trip while the listener is still in scope.
  for (;;) {
    TransportStream s = co_await listener.accept();
    asio::streambuf buf;
    boost::system::error_code ec;
    // redirect_error stores end-of-file in ec instead of throwing, so a peer that closes early
    // leads to the next accept rather than ending the coroutine.
    const std::size_t n = co_await asio::async_read_until(s, buf, '\n', asio::redirect_error(use_awaitable, ec));
    if (ec) continue;
    // The buffer may hold bytes past the newline, so the first n are copied; n counts the newline
    // itself, giving 6 for "hello\n".
    std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
    // The reply needs a name because asio::buffer does not own its bytes, and they must stay alive
    // while write_all is suspended.
    const std::string reply = "echo:" + line;
    co_await s.write_all(asio::buffer(reply));
    // Ends the stream so that round_trip sees a read of 0 and stops collecting.
    s.shutdown();
    co_return;
  }
}

// Both parameters are taken by value so that they live in the coroutine frame; a reference to a
// caller's temporary could dangle once the coroutine suspends.
awaitable<std::string> round_trip(TransportEndpoint ep, std::string line) {
  TransportStream s = co_await connect_transport(std::move(ep));
  co_await s.write_all(asio::buffer(line));
  std::string got;
  char buf[256];
  for (;;) {
    // A stream keeps no message boundaries: the 11 bytes of "echo:hello\n" may come in several
    // pieces, so they are appended until a read gives 0.
    const std::size_t n = co_await s.read_some(asio::buffer(buf));
    if (n == 0) break;
    got.append(buf, n);
  }
  co_return got;
}

// lstat looks at the entry itself rather than a symlink's target. The mask drops the file type but
// keeps setuid, setgid and sticky, so comparing with 0700 also requires those three to be clear.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A socket file with nobody listening: bound, then its descriptor closed.
void make_stale_socket(const std::filesystem::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.c_str());
  // A failed ASSERT returns from this helper alone; the calling test carries on. Closing the
  // descriptor afterwards leaves the file in place, since a bound path goes away only when it is
  // unlinked.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(UnixTransport, RoundTripWithPrivateDirectoryAndSocket) {
  TempDir dir;
  const auto path = dir.file("run/orvane/svc.sock");  // two directory levels to create
  std::string got;
  std::string display;
  // The listener belongs to this coroutine's frame, so it is gone by the time the checks below
  // run. That is why its address is copied out here and why the socket file is expected to be
  // missing afterwards.
  run_async([&]() -> awaitable<void> {
    TransportListener listener = co_await bind_transport(TransportEndpoint::uds(path));
    display = listener.local_addr_display();
    asio::co_spawn(co_await asio::this_coro::executor, echo_once(listener), asio::detached);
    got = co_await round_trip(TransportEndpoint::uds(path), "hello\n");
  });
  EXPECT_EQ(got, "echo:hello\n");
  EXPECT_EQ(display, "uds:" + path.string());
  EXPECT_EQ(mode_of(dir.file("run")), 0700u);
  EXPECT_EQ(mode_of(dir.file("run/orvane")), 0700u);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the listener removes its own socket when dropped";
}

TEST(UnixTransport, ConnectionsStayOutOfProgramsStartedLater) {
  TempDir dir;
  const auto path = dir.file("svc.sock");
  // Starts at -1, which is also what fcntl gives on failure. Since -1 has every bit set, it would
  // pass the FD_CLOEXEC test, so the sign is checked first.
  int flags = -1;
  run_async([&]() -> awaitable<void> {
    TransportListener listener = co_await bind_transport(TransportEndpoint::uds(path));
    TransportStream s = co_await connect_transport(TransportEndpoint::uds(path));
    flags = ::fcntl(s.native_handle(), F_GETFD);
  });
  ASSERT_GE(flags, 0);
  EXPECT_NE(flags & FD_CLOEXEC, 0) << "a program started by exec would hold the connection open";
}

TEST(UnixTransport, AFullListenerQueueIsWaitedOut) {
  TempDir dir;
  const auto path = dir.file("busy.sock");
  orvane::testing::FullUnixListener listener(path);
  std::string outcome;
  run_async([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The listener takes one connection a little later, after the first attempt was refused.
    asio::co_spawn(
        ex,
        [&]() -> awaitable<void> {
          // The 20 ms delay leaves time for the first connect attempt to meet the full queue
          // before a place is freed.
          asio::steady_timer later(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
          co_await later.async_wait(use_awaitable);
          ::close(listener.accept_next());
        },
        asio::detached);
    // Catching here keeps the error text in outcome, so a failed connect shows up in the
    // comparison below instead of escaping from the coroutine.
    try {
      TransportStream s = co_await connect_transport(TransportEndpoint::uds(path));
      co_await s.write_all(asio::buffer(std::string_view("x")));
      outcome = "connected";
    } catch (const TransportError& e) {
      outcome = e.what();
    }
  });
  EXPECT_EQ(outcome, "connected");
  // Ours is the connection queued last, behind the ones that filled the queue.
  for (std::size_t i = 1; i < listener.queued(); ++i) ::close(listener.accept_next());
  // The coroutine took one connection and the loop, starting at 1, takes the rest. If queued() is
  // 3, that makes one plus two, and this fourth accept returns ours.
  const int ours = listener.accept_next();
  char c = 0;
  // The client stream has already gone out of scope, but a byte sent before the close stays
  // readable on the accepted side.
  EXPECT_EQ(::read(ours, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(ours);
}

TEST(UnixTransport, SocketFileIsPrivateWhileListeningWhateverTheUmask) {
  TempDir dir;
  const auto path = dir.file("svc.sock");
  // With a umask of 0 the system strips no permission bits, so a mode of 0600 must come from
  // bind_transport itself. The umask belongs to the whole process, hence the restore after the
  // run.
  const mode_t old_mask = ::umask(0);
  run_async([&]() -> awaitable<void> {
    TransportListener listener = co_await bind_transport(TransportEndpoint::uds(path));
    EXPECT_EQ(mode_of(path), 0600u);
  });
  ::umask(old_mask);
}

TEST(UnixTransport, ExistingFilesAtTheSocketPath) {
  TempDir dir;
  // A stale socket (nobody answers) is replaced.
  const auto stale = dir.file("stale.sock");
  make_stale_socket(stale);
  // The returned listener is discarded at once; the bind succeeding is the whole check.
  EXPECT_EQ(failure_of([&]() -> awaitable<void> { co_await bind_transport(TransportEndpoint::uds(stale)); }), "ok");

  // A live listener is not disturbed: the second bind fails, the first keeps serving.
  const auto live = dir.file("live.sock");
  std::string second;
  std::string got;
  run_async([&]() -> awaitable<void> {
    TransportListener first = co_await bind_transport(TransportEndpoint::uds(live));
    // The error is caught inside the coroutine so that the first listener stays in scope and can
    // be shown to serve a connection afterwards.
    try {
      co_await bind_transport(TransportEndpoint::uds(live));
      second = "ok";
    } catch (const TransportError& e) {
      second = e.what();
      EXPECT_EQ(e.code(), std::errc::address_in_use);
    }
    asio::co_spawn(co_await asio::this_coro::executor, echo_once(first), asio::detached);
    got = co_await round_trip(TransportEndpoint::uds(live), "x\n");
  });
  EXPECT_NE(second, "ok");
  EXPECT_EQ(got, "echo:x\n");

  // A regular file is never removed.
  const auto plain = dir.write("plain.sock", "data");
  const auto msg = failure_of([&]() -> awaitable<void> { co_await bind_transport(TransportEndpoint::uds(plain)); });
  EXPECT_NE(msg.find("is not a socket"), std::string::npos) << msg;
  EXPECT_TRUE(std::filesystem::is_regular_file(plain));
}

TEST(UnixTransport, ClosingRemovesOnlyItsOwnInode) {
  TempDir dir;
  const auto path = dir.file("svc.sock");
  run_async([&]() -> awaitable<void> {
    TransportListener listener = co_await bind_transport(TransportEndpoint::uds(path));
    // Someone replaces the file while we listen; our shutdown must leave theirs alone.
    std::filesystem::remove(path);
    make_stale_socket(path);
    // Closed explicitly so that the file can be checked right after the shutdown, while the
    // coroutine is still running.
    listener.close();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  });
}

TEST(UnixTransport, PathAndDirectoryFaults) {
  TempDir dir;
  // 120 characters in the last component alone exceed the limit, however short the temporary
  // directory's path is. On Linux sun_path has 108 bytes, and the terminating zero leaves 107.
  const std::string long_path = (dir.path() / std::string(120, 'a')).string();
  for (bool bind : {true, false}) {
    const auto msg = failure_of([&]() -> awaitable<void> {
      if (bind) co_await bind_transport(TransportEndpoint::uds(long_path));
      else co_await connect_transport(TransportEndpoint::uds(long_path));
    });
    EXPECT_NE(msg.find("at most 107 fit"), std::string::npos) << msg;
  }
  EXPECT_FALSE(std::filesystem::exists(long_path));

  // A directory others may write to without the sticky bit is refused.
  const auto open_dir = dir.file("shared");
  // The mode is set by a separate chmod because the umask would strip bits from a mode given at
  // creation.
  std::filesystem::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  const auto msg = failure_of([&]() -> awaitable<void> {
    co_await bind_transport(TransportEndpoint::uds(open_dir / "svc.sock"));
  });
  EXPECT_NE(msg.find("open to other users"), std::string::npos) << msg;

  // Nobody listening: an I/O error at once.
  const auto missing = failure_of([&]() -> awaitable<void> {
    co_await connect_transport(TransportEndpoint::uds(dir.file("none.sock")));
  });
  // rfind with position 0 matches at the start alone, so this tests for a prefix and leaves the
  // system's own wording open.
  EXPECT_EQ(missing.rfind("connection failed: ", 0), 0u) << missing;
}

TEST(UnixTransport, RefusesPeersOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto sock_dir = dir.file("other");
  std::filesystem::create_directory(sock_dir);
  // Gives the directory to the uid the child switches to, so that the child can create its socket
  // there after giving up root.
  ASSERT_EQ(::chown(sock_dir.c_str(), 65534, 65534), 0);
  ::chmod(sock_dir.c_str(), 0777);
  const auto path = sock_dir / "peer.sock";
  // The pipe carries one byte from child to parent once the child is listening, so the parent does
  // not connect too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child leaves through _exit or SIGKILL and so never returns into the test runner. It
  // changes its group first, because after setuid it would lack the right to do so.
  if (child == 0) {
    // The child listens as "nobody" and accepts until killed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    ::chmod(path.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) ::close(c);
    }
  }
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  // The message is collected while the child is still accepting, so the refusal comes from the
  // check on the peer's user and not from a missing listener.
  const auto msg = failure_of([&]() -> awaitable<void> { co_await connect_transport(TransportEndpoint::uds(path)); });
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_NE(msg.find("runs as another user (uid 65534)"), std::string::npos) << msg;
}

// A bare root (a fresh chroot, a minimal container) may have no /etc/hosts entry for localhost.
bool localhost_resolves() {
  addrinfo* res = nullptr;
  // getaddrinfo returns 0 on success; res starts as null so that the list is freed only if one was
  // handed out.
  const bool ok = ::getaddrinfo("localhost", nullptr, nullptr, &res) == 0;
  if (res) ::freeaddrinfo(res);
  return ok;
}

TEST(TcpTransport, LoopbackRoundTripsAndFaults) {
  std::vector<std::string> hosts{"127.0.0.1", "::1"};
  if (localhost_resolves()) hosts.push_back("localhost");
  for (const std::string& host : hosts) {
    std::string got;
    std::string display;
    // Named outside the coroutine: g++ 12 mishandles a temporary made by ?: inside a co_await.
    const TransportEndpoint bind_at = TransportEndpoint::tcp(host == "localhost" ? "127.0.0.1" : host, 0);
    run_async([&]() -> awaitable<void> {
      TransportListener listener = co_await bind_transport(bind_at);
      display = listener.local_addr_display();
      // Port 0 lets the system pick a free port, which is then read from the address text. The
      // last colon is the right one for IPv6 too: "tcp:[::1]:4000" gives "4000".
      const auto port = static_cast<std::uint16_t>(std::stoi(display.substr(display.rfind(':') + 1)));
      asio::co_spawn(co_await asio::this_coro::executor, echo_once(listener), asio::detached);
      // Connects by the host name as listed, so for "localhost" this also covers name resolution,
      // although the listener is bound to 127.0.0.1.
      got = co_await round_trip(TransportEndpoint::tcp(host, port), "ping\n");
    });
    EXPECT_EQ(got, "echo:ping\n") << host;
    EXPECT_EQ(display.rfind(host == "::1" ? "tcp:[::1]:" : "tcp:127.0.0.1:", 0), 0u) << display;
  }

  // A port nobody listens on: the connect fails with the system's error.
  std::uint16_t free_port = 0;
  // The listener is dropped when the coroutine ends, which leaves a port number that was just
  // free.
  run_async([&]() -> awaitable<void> {
    TransportListener l = co_await bind_transport(TransportEndpoint::tcp("127.0.0.1", 0));
    const auto d = l.local_addr_display();
    free_port = static_cast<std::uint16_t>(std::stoi(d.substr(d.rfind(':') + 1)));
  });
  const auto refused = failure_of([&]() -> awaitable<void> {
    co_await connect_transport(TransportEndpoint::tcp("127.0.0.1", free_port));
  });
  EXPECT_EQ(refused, "connection failed: " + std::make_error_code(std::errc::connection_refused).message());

  // The same port bound twice.
  const auto twice = failure_of([&]() -> awaitable<void> {
    // This listener must still be in scope at the second bind, or the port would be free again.
    TransportListener a = co_await bind_transport(TransportEndpoint::tcp("127.0.0.1", 0));
    const auto d = a.local_addr_display();
    const auto port = static_cast<std::uint16_t>(std::stoi(d.substr(d.rfind(':') + 1)));
    co_await bind_transport(TransportEndpoint::tcp("127.0.0.1", port));
  });
  EXPECT_EQ(twice, "connection failed: " + std::make_error_code(std::errc::address_in_use).message());

  // The .invalid top-level domain is reserved and does not resolve. Just the prefix is compared,
  // as the resolver's message can differ between systems.
  const auto unresolvable = failure_of([&]() -> awaitable<void> {
    co_await connect_transport(TransportEndpoint::tcp("no-such-host.invalid", 80));
  });
  EXPECT_EQ(unresolvable.rfind("connection failed: ", 0), 0u) << unresolvable;
}

TEST(MeshRelayTransport, WithoutGatewayAndThroughALoopbackGateway) {
  // The relay setting outlives a single call, so it is cleared here and again at the end to keep
  // this test independent of others in the process.
  clear_mesh_relay_config();
  try {
    run_async([&]() -> awaitable<void> { co_await connect_transport(TransportEndpoint::mesh_relay("alpha", "render")); });
    ADD_FAILURE() << "connected without a relay";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::CapabilityNotDiscovered);
    EXPECT_EQ(e.detail(), "mesh.relay");
  }
  EXPECT_EQ(failure_of([&]() -> awaitable<void> { co_await bind_transport(TransportEndpoint::mesh_relay("a", "b")); }),
            "transport unavailable: mesh relay endpoints cannot be bound as a listener");

  // A gateway on loopback: the caller's bytes are the first bytes it receives.
  std::string got;
  run_async([&]() -> awaitable<void> {
    TransportListener gateway = co_await bind_transport(TransportEndpoint::tcp("127.0.0.1", 0));
    const auto d = gateway.local_addr_display();
    const auto port = static_cast<std::uint16_t>(std::stoi(d.substr(d.rfind(':') + 1)));
    set_mesh_relay_config(MeshRelayConfig{TransportEndpoint::tcp("127.0.0.1", port)});
    asio::co_spawn(co_await asio::this_coro::executor, echo_once(gateway), asio::detached);
    // echo_once returns the first line it reads, so anything sent to the gateway ahead of the
    // caller's bytes would appear between "echo:" and "first".
    got = co_await round_trip(TransportEndpoint::mesh_relay("alpha", "render"), "first\n");
  });
  EXPECT_EQ(got, "echo:first\n");

  // A gateway that refuses.
  TempDir dir;
  set_mesh_relay_config(MeshRelayConfig{TransportEndpoint::uds(dir.file("gone.sock"))});
  const auto down = failure_of([&]() -> awaitable<void> {
    co_await connect_transport(TransportEndpoint::mesh_relay("alpha", "render"));
  });
  // The prefix must name the relay target alpha/render, not the gateway's socket path; the cause
  // that follows is left open.
  EXPECT_EQ(down.rfind("transport unavailable: mesh relay to alpha/render unavailable: ", 0), 0u) << down;

  // A gateway that is itself a mesh-relay endpoint.
  set_mesh_relay_config(MeshRelayConfig{TransportEndpoint::mesh_relay("x", "y")});
  EXPECT_EQ(failure_of([&]() -> awaitable<void> {
              co_await connect_transport(TransportEndpoint::mesh_relay("alpha", "render"));
            }),
            "transport unavailable: internal error: connect_direct called for mesh relay endpoint");
  clear_mesh_relay_config();
}

}  // namespace
}  // namespace orvane::core
