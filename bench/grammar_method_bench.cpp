// The grammar render method as users call it, request bytes in and answer bytes out, for Point,
// Bar and Line at 10^3 to 10^6 rows: through the server's line step and method table in
// process, and over the Unix socket of an `orvane server` (ORVANE_BIN names another build's);
// each beside the floor that does the same work by the shortest road (the request parsed by
// simdjson, the same marks written by a fmt loop straight into an answer line, already escaped;
// as many rows as ours drew, when our answer says the scene budget capped it), the socket case
// with the floor's bytes going through a socket too. Counter "ratio": ours / floor from the same
// iterations, beside "aim", the most it should be, and printed again after the table as "ratio
// <benchmark> <chart>: <x> (aim <= <y>)", the median of the repetitions (5, interleaved, unless
// given). A request over the line limit (16 MiB) is not sent over the socket. Last, the design check's share of the method in process.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <simdjson.h>

#include "grammar_rows.hpp"
#include "interleaved.hpp"
#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/rpc_handlers.hpp"
#include "orvane/testing/background_process.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace {

using namespace orvane;

// With room past its end that a scanner may read, as the server's read buffer keeps it.
std::string request_line(int geometry, std::int64_t n, bool design_check = true) {
  std::string body = request_text(geometry, n);
  body.insert(1, design_check ? R"("session_id":"bench","modality":"svg",)"
                              : R"("session_id":"bench","modality":"svg","validate_tufte":false,)");
  std::string line = R"({"jsonrpc":"2.0","method":"visualization.render.grammar","id":1,"params":)" + body + "}\n";
  line.reserve(line.size() + server::line_padding);
  return line;
}

std::size_t room_past(const std::string& line) { return line.capacity() - line.size(); }

// Rows our answer drew: all of them, unless its warning says the scene budget capped it.
std::size_t rows_drawn(const std::string& answer) {
  constexpr std::string_view kCapped = "Render capped at the scene budget: ";
  const std::size_t at = answer.find(kCapped);
  return at == std::string::npos ? SIZE_MAX : std::stoull(answer.substr(at + kCapped.size(), 24));
}

// The floor's answer: the SVG of the rows (as many as ours drew) written straight into a
// response line as the text of its JSON string, with no escaping pass. The line is parsed where
// it lies when `readable_past` bytes after it may be read, as ours is.
std::string floor_answer(std::string_view line, std::size_t readable_past, std::size_t limit) {
  thread_local simdjson::dom::parser parser;
  std::optional<simdjson::padded_string> copy;
  if (readable_past < simdjson::SIMDJSON_PADDING) copy.emplace(line);
  const simdjson::dom::element doc =
      copy ? parser.parse(*copy) : parser.parse(line.data(), line.size(), false);
  const simdjson::dom::element params = doc["params"];
  const std::string_view geometry = params["grammar"]["geometry"].get_string();
  const int g = geometry == "Point" ? 0 : geometry == "Bar" ? 1 : 2;
  std::string out = R"({"jsonrpc":"2.0","result":{"output":")";
  fmt_svg_into(out, params["data"].get_array(), g, [](simdjson::dom::element row, const char* k) {
    const simdjson::dom::element v = row[k];
    return v.is_double() ? v.get_double().value() : static_cast<double>(v.get_int64().value());
  }, limit, true);
  out += R"("},"id":1})" "\n";
  return out;
}

// Ours beside the floor should take at most this many times its time.
constexpr double kAim = 2.0;

// The method table as an `orvane server` installs it into its dispatcher.
const server::RpcHandlers& shared_table() {
  static const std::unique_ptr<server::RpcHandlers> table = [] {
    server::keep_request_memory();  // the allocator as an `orvane server` sets it
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    auto methods = std::make_shared<handlers::RpcHandlers>(
        graph, "kez0",
        server::MethodGate(server::EnforcementMode::Permissive, server::EnforcementMode::Enforced, std::nullopt),
        std::nullopt, handlers::HostProbe::system(), [] { return std::chrono::system_clock::now(); });
    auto t = std::make_unique<server::RpcHandlers>(graph, "kez0", nullptr);
    handlers::install_into(*t, methods);
    return t;
  }();
  return *table;
}

// The line answered as a connection answers it, read where it lies.
std::string dispatch(const std::string& line) {
  static boost::asio::io_context io;
  std::string out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto answer = co_await server::serve_line(shared_table(), line, server::CallerContext{}, room_past(line));
        out = std::move(answer).value_or("");
      },
      boost::asio::detached);
  io.run();
  io.restart();
  return out;
}

bool is_error(const std::string& answer) { return answer.compare(0, 27, R"({"jsonrpc":"2.0","error":{)") == 0; }

void BM_MethodInProcess(benchmark::State& state) {
  const int g = static_cast<int>(state.range(0));
  const std::string line = request_line(g, state.range(1));
  const std::string first = dispatch(line);
  if (is_error(first)) {
    state.SkipWithError(first.substr(0, 200).c_str());
    return;
  }
  // Like with like: the floor draws the rows ours drew.
  const std::size_t drawn = rows_drawn(first);
  run_beside(state, [&] { return dispatch(line); }, [&] { return floor_answer(line, room_past(line), drawn); });
  state.counters["aim"] = kAim;
  if (drawn != SIZE_MAX) state.counters["rows_drawn"] = static_cast<double>(drawn);
  state.SetLabel(kGeometry[g]);
}

// The design check's share: the method as called by default beside the same request asking for
// no check; "ratio" is with / without.
void BM_DesignCheckShare(benchmark::State& state) {
  const int g = static_cast<int>(state.range(0));
  const std::string with = request_line(g, state.range(1));
  const std::string without = request_line(g, state.range(1), false);
  run_beside(state, [&] { return dispatch(with); }, [&] { return dispatch(without); });
  state.SetLabel(kGeometry[g]);
}

// Writes all of `bytes`, then reads one line.
std::string exchange(int fd, const std::string& bytes) {
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return {};
    off += static_cast<std::size_t>(n);
  }
  std::string got;
  char buf[1 << 16];
  while (got.empty() || got.back() != '\n') {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// An `orvane server` of its own, in a sandbox, for the whole program.
struct Server {
  testing::TempDir dir;
  std::unique_ptr<testing::BackgroundProcess> process;
  std::filesystem::path socket = dir.file("run/orvane.sock");
  Server() {
    std::filesystem::create_directories(dir.file("run"));
    std::ofstream(dir.file("config.toml")) << "";
    const std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", dir.file("home").string()},
        {"XDG_RUNTIME_DIR", dir.file("run").string()},
        {"XDG_DATA_HOME", dir.file("data").string()},
        {"XDG_CONFIG_HOME", dir.file("config").string()},
        {"ORVANE_CONFIG", dir.file("config.toml").string()},
        {"QUENMAR_SOCKET_DIR", dir.file("run").string()},
        {"DISCOVERY_SOCKET", dir.file("run/no-discovery.sock").string()},
    };
    const char* binary = std::getenv("ORVANE_BIN");  // another build's server, for a before-and-after run
    process = std::make_unique<testing::BackgroundProcess>(binary ? binary : ORVANE_BINARY,
                                                           std::vector<std::string>{"server", "--socket", socket.string()},
                                                           env, dir.file("err.log"));
    process->wait_for_log("JSON-RPC server listening: ");
  }
};

// The floor's peer: answers each line of its end of a socket pair with the floor's answer.
struct FloorPeer {
  int client = -1, server = -1;
  std::thread thread;
  explicit FloorPeer(std::size_t limit) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    client = fds[0];
    server = fds[1];
    thread = std::thread([fd = server, limit] {
      std::string buf;
      std::size_t searched = 0;  // bytes known to hold no line feed, as the server's reader keeps them
      char tmp[1 << 16];
      for (;;) {
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
        buf.reserve(buf.size() + simdjson::SIMDJSON_PADDING);
        for (std::size_t nl; (nl = buf.find('\n', searched)) != std::string::npos; searched = 0) {
          const std::string answer = floor_answer(std::string_view(buf).substr(0, nl + 1), buf.capacity() - nl - 1, limit);
          buf.erase(0, nl + 1);
          for (std::size_t off = 0; off < answer.size();) {
            const ssize_t w = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
            if (w <= 0) return;
            off += static_cast<std::size_t>(w);
          }
        }
        searched = buf.size();
      }
    });
  }
  ~FloorPeer() {
    ::shutdown(client, SHUT_RDWR);
    thread.join();
    ::close(client);
    ::close(server);
  }
};

void BM_MethodOverSocket(benchmark::State& state) {
  static Server server;
  const int g = static_cast<int>(state.range(0));
  const std::string line = request_line(g, state.range(1));
  if (line.size() > server::max_line_len) {
    state.SkipWithError("request over the line limit");
    return;
  }
  const int fd = testing::connect_unix_socket(server.socket);
  const std::string first = exchange(fd, line);
  if (first.empty() || is_error(first)) {
    state.SkipWithError(("server: " + first.substr(0, 200) + " " + server.process->err().substr(0, 2000)).c_str());
    ::close(fd);
    return;
  }
  FloorPeer floor(rows_drawn(first));
  run_beside(state, [&] { return exchange(fd, line); }, [&] { return exchange(floor.client, line); });
  state.counters["aim"] = kAim;
  ::close(fd);
  state.SetLabel(kGeometry[g]);
}

constexpr std::int64_t kRows[] = {1'000, 100'000, 1'000'000};

void method_args(benchmark::internal::Benchmark* b) {
  for (int g = 0; g < 3; ++g) {
    for (std::int64_t n : kRows) b->Args({g, n});
  }
}

}  // namespace

BENCHMARK(BM_MethodInProcess)->Apply(method_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodOverSocket)->Apply(method_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DesignCheckShare)->Apply(method_args)->Unit(benchmark::kMillisecond);

// Each ratio beside its aim, the median of interleaved repetitions: one pair at 10^6 rows takes
// a second, and a single one swings with whatever else the machine runs.
int main(int argc, char** argv) {
  std::vector<orvane_bench::CounterRatio> ratios;
  for (const char* benchmark : {"BM_MethodInProcess", "BM_MethodOverSocket"}) {
    for (int g = 0; g < 3; ++g) {
      for (std::int64_t n : kRows) {
        const std::string name = fmt::format("{}/{}/{}", benchmark, g, n);
        ratios.push_back({name + " " + kGeometry[g], name, "ratio", kAim});
      }
    }
  }
  return orvane_bench::run_interleaved(argc, argv, {}, ratios);
}
