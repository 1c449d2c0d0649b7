// One JSON-RPC call over a Unix socket (connect, request line, response line) to the fake peer:
// orvane's JsonRpcClient beside a minimal blocking POSIX client making the same call against the
// same listener in the same run. The client is timed twice: each call started from outside the
// event loop (co_spawn, then run the loop until it is done) and calls made one after another from
// a coroutine on the loop, as orvane's own callers make them. Counters: calls per second, p50 and
// p99 in microseconds, and "p50_vs_posix", the ratio of the medians.

#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "orvane/ipc/json_rpc_client.hpp"
#include "orvane/testing/fake_peer.hpp"

using orvane::testing::FakePeer;
using orvane::testing::Script;
using Clock = std::chrono::steady_clock;

namespace {

struct Peer {
  orvane::testing::TempDir dir;
  FakePeer peer = FakePeer::unix_socket(dir.file("bench.sock"),
                                        {Script::canned(R"({"jsonrpc":"2.0","result":{"status":"ok"},"id":{id}})")});
};

Peer& shared_peer() {
  static Peer p;
  return p;
}

double posix_p50_us = 0;
double orvane_p50_us = 0;
double orvane_coroutine_p50_us = 0;

const char* const request_line = R"({"jsonrpc":"2.0","method":"health.check","params":{},"id":1})" "\n";

/// The floor: blocking socket calls and nothing else.
bool posix_call(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const std::size_t len = std::strlen(request_line);
  ok = ok && ::send(fd, request_line, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
  char buf[8192];
  bool line = false;
  while (ok && !line) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line = std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr;
  }
  ::close(fd);
  return ok && line;
}

void report(benchmark::State& state, std::vector<double>& us, double& p50_out) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
  p50_out = at(0.50);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = p50_out;
  state.counters["p99_us"] = at(0.99);
}

void BM_PosixBlockingCall(benchmark::State& state) {
  const std::string path = shared_peer().peer.socket_path().string();
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!posix_call(path)) {
      state.SkipWithError("the POSIX call failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us, posix_p50_us);
}

void BM_JsonRpcClientCall(benchmark::State& state) {
  orvane::ipc::JsonRpcClient client(shared_peer().peer.socket_path());
  boost::asio::io_context io(1);
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Run to completion on this thread: a future's lock and wake-up are no part of the call.
    std::exception_ptr failed;
    boost::asio::co_spawn(io, client.call("health.check", nlohmann::json::object()),
                          [&](std::exception_ptr e, nlohmann::json answer) {
                            failed = e;
                            benchmark::DoNotOptimize(answer);
                          });
    io.restart();
    io.run();
    if (failed) {
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
      }
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us, orvane_p50_us);
  if (posix_p50_us > 0) state.counters["p50_vs_posix"] = orvane_p50_us / posix_p50_us;
}

// The calls made one after another from one coroutine on the event loop, as orvane's own callers
// make them: the co_spawn above posts each call's start and runs one more turn of the loop.
void BM_JsonRpcClientCallFromCoroutine(benchmark::State& state) {
  orvane::ipc::JsonRpcClient client(shared_peer().peer.socket_path());
  boost::asio::io_context io(1);
  std::vector<double> us;
  std::string failed;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (auto _ : state) {
          const auto t0 = Clock::now();
          try {
            benchmark::DoNotOptimize(co_await client.call("health.check", nlohmann::json::object()));
          } catch (const std::exception& e) {
            failed = e.what();
            break;
          }
          us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      },
      [](std::exception_ptr) {});
  io.run();
  if (!failed.empty()) state.SkipWithError(failed.c_str());
  report(state, us, orvane_coroutine_p50_us);
  if (posix_p50_us > 0) state.counters["p50_vs_posix"] = orvane_coroutine_p50_us / posix_p50_us;
}

}  // namespace

// The baseline first, so that the ratio compares with a time from this run.
BENCHMARK(BM_PosixBlockingCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JsonRpcClientCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_JsonRpcClientCallFromCoroutine)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (posix_p50_us > 0 && orvane_p50_us > 0)
    std::printf("jsonrpc call: JsonRpcClient p50 %.1f us, POSIX client p50 %.1f us, ratio %.2f\n", orvane_p50_us,
                posix_p50_us, orvane_p50_us / posix_p50_us);
  if (posix_p50_us > 0 && orvane_coroutine_p50_us > 0)
    std::printf("jsonrpc call from a coroutine: JsonRpcClient p50 %.1f us, ratio %.2f\n", orvane_coroutine_p50_us,
                orvane_coroutine_p50_us / posix_p50_us);
  return 0;
}
