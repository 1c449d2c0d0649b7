// connect_transport plus a one-line round trip over a Unix socket, beside a plain blocking POSIX
// client doing the same against the same listener in the same run. Counter "time_vs_posix": the
// transport's time per round trip over the POSIX client's (above 1 is slower).

#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/net/transport.hpp"

namespace {

namespace asio = boost::asio;
using orvane::core::TransportEndpoint;
using orvane::core::TransportListener;
using orvane::core::TransportStream;

// Times two clients that each open a new connection, send one JSON line and wait for the newline
// of its echo. A single echo server on its own thread serves both, started by the first benchmark
// that asks for it and before that benchmark's clock starts. Each benchmark leaves its seconds per
// round trip in a global. The coroutine one divides by the blocking one's figure, so the blocking
// one has to run first.
constexpr std::string_view kLine = "{\"jsonrpc\":\"2.0\",\"method\":\"health.check\",\"id\":1}\n";

// The shared listener: answers each connection's first line with the line itself, then closes.
class EchoServer {
 public:
  EchoServer() {
    char tmpl[] = "/tmp/orvane-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    path_ = dir_ / "echo.sock";
    // Queued before the thread starts, because run() returns at once when the context has no work
    // and nothing would then listen.
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    while (!std::filesystem::exists(path_)) std::this_thread::yield();
  }
  ~EchoServer() {
    // serve() loops for ever, so run() ends here only through stop(); joining without it would
    // hang.
    io_.stop();
    thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  asio::awaitable<void> serve() {
    TransportListener listener = co_await orvane::core::bind_transport(TransportEndpoint::uds(path_));
    for (;;) {
      TransportStream s = co_await listener.accept();
      asio::co_spawn(io_, answer(std::move(s)), asio::detached);
    }
  }
  static asio::awaitable<void> answer(TransportStream s) {
    asio::streambuf buf;
    const std::size_t n = co_await asio::async_read_until(s, buf, '\n', asio::use_awaitable);
    // The read may go past the newline, while n counts the bytes up to and including it, so only
    // those are echoed.
    std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
    co_await s.write_all(asio::buffer(line));
  }

  // Declared first and so destroyed last, after the thread has been joined; coroutines still
  // suspended in it are freed then.
  asio::io_context io_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::thread thread_;
};

EchoServer& server() {
  static EchoServer s;
  return s;
}

// Zero means not measured yet. The library may call a benchmark several times while it settles the
// iteration count, and each call overwrites the figure, so the last one stands.
double g_posix_seconds = 0;      // POSIX client, seconds per round trip
double g_transport_seconds = 0;  // connect_transport, seconds per round trip

void BM_PosixBlockingRoundTrip(benchmark::State& state) {
  const auto& path = server().path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect");
    if (::write(fd, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) state.SkipWithError("write");
    std::string got;
    char buf[256];
    while (got.find('\n') == std::string::npos) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    benchmark::DoNotOptimize(got);
  }
  g_posix_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_ConnectTransportRoundTrip(benchmark::State& state) {
  const TransportEndpoint ep = TransportEndpoint::uds(server().path());
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string got;
    // The coroutine refers to got and ep on this stack, so io.run() has to finish it before the
    // iteration ends.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          TransportStream s = co_await orvane::core::connect_transport(ep);
          co_await s.write_all(asio::buffer(kLine));
          asio::streambuf buf;
          const std::size_t n = co_await asio::async_read_until(s, buf, '\n', asio::use_awaitable);
          got.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<std::ptrdiff_t>(n));
        },
        asio::detached);
    io.run();
    // run() leaves the context stopped once its work is done; without restart() the next iteration
    // would return with no round trip made.
    io.restart();
    benchmark::DoNotOptimize(got);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
  g_transport_seconds = seconds;
  // With 30 us here and 20 us for the POSIX client the counter is 1.5; it is left out when that
  // client has not run.
  if (g_posix_seconds > 0) state.counters["time_vs_posix"] = seconds / g_posix_seconds;
}

// The baseline first, so that the ratio compares with a time from this run.
BENCHMARK(BM_PosixBlockingRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectTransportRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter that drops either benchmark leaves its figure at zero, and then no summary is
  // printed.
  if (g_posix_seconds > 0 && g_transport_seconds > 0) {
    std::printf("transport: connect_transport round trip %.1f us, POSIX client %.1f us, time ratio %.3f\n",
                g_transport_seconds * 1e6, g_posix_seconds * 1e6, g_transport_seconds / g_posix_seconds);
  }
  return 0;
}
