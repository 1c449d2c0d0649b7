// The grammar render method as users call it, request bytes in and answer bytes out, for Point,
// Bar and Line at 10^3 to 10^6 rows: through the server's line step and method table in
// process, and over the Unix socket of an `orvane server` (ORVANE_BIN names another build's);
// each beside the floor that does the same work by the shortest road (the request parsed by
// simdjson, the rows mapped onto the same frame and the same marks written by a fmt loop straight
// into an answer line reserved at once, already escaped, each colour's text made once; the same
// sample of rows, when our answer says the scene budget capped it), the socket case with the floor's bytes going through a socket too, answered on the cores the server runs on. Before
// any timing the floor's answer is checked to be ours byte for byte: a benchmark whose floor
// differs stops with the first difference, and the program fails. For figures on AVX2 alone,
// run with SIMDJSON_FORCE_IMPLEMENTATION=haswell (the floor's parser), ORVANE_NO_AVX512=1 and
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F (the C library's copies), here and in the server,
// which is handed all three. Counter "ratio": ours / floor from the same
// iterations, beside "aim", the most it should be, and printed again after the table as "ratio
// <benchmark> <chart>: <x> (aim <= <y>)", the median of the repetitions (5, interleaved, unless
// given). A request over the line limit (16 MiB) is not sent over the socket. Last, the design check's share of the method in process.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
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
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/math.hpp"
#include "orvane/compiler/palette.hpp"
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

// What our answer holds beyond its marks, taken from it once: the answer's head up to the end of
// the document's opening tag, and everything from the first axis line on (the axes, the title,
// the answer's other members), none of which grows with the rows.
struct Frame {
  std::string head, tail;
};

// The x axis line of the fixed plot frame, the first element after the marks.
constexpr std::string_view kAxisStart = R"(<polyline points=\"60,360 400,360\")";

std::optional<Frame> frame_of(const std::string& answer) {
  const std::size_t svg = answer.find(R"("output":"<svg )");
  const std::size_t head_end = svg == std::string::npos ? svg : answer.find(R"(\">)", svg);
  if (head_end == std::string::npos) return std::nullopt;
  const std::size_t tail_at = answer.find(kAxisStart, head_end);
  if (tail_at == std::string::npos) return std::nullopt;
  return Frame{answer.substr(0, head_end + 3), answer.substr(tail_at)};
}

// A colour's text, made once for all the marks that share it.
std::string rgb_text(const scene::Color& c) {
  const auto byte = [](float v) {
    const float s = v * 255.0f;
    return !(s > 0.0f) ? 0u : s >= 255.0f ? 255u : static_cast<unsigned>(s);
  };
  return fmt::format("rgb({},{},{})", byte(c.r), byte(c.g), byte(c.b));
}

// A bar's width: four fifths of its slot, at least 2 pixels wide.
double bar_width(double slot) { return (slot >= 2.0 ? slot : 2.0) * 0.8; }

// The least gap between neighbouring distinct x values, in data units (infinite with fewer than
// two): one pass over rows whose x rises, as the benches' do, else over their x values sorted.
double least_gap(const std::vector<scene::Point2D>& points) {
  const auto least_of = [](auto begin, auto end, auto x) {
    double least = INFINITY;
    for (auto it = begin; it != end && std::next(it) != end; ++it) {
      const double d = x(*std::next(it)) - x(*it);
      if (d < 0) return -1.0;
      if (d > 0) least = std::min(least, d);
    }
    return least;
  };
  const double rising = least_of(points.begin(), points.end(), [](const scene::Point2D& p) { return p.x; });
  if (rising >= 0) return rising;
  std::vector<double> xs;
  xs.reserve(points.size());
  for (const auto& p : points) xs.push_back(p.x);
  std::sort(xs.begin(), xs.end());
  return least_of(xs.begin(), xs.end(), [](double x) { return x; });
}

// A bar's slot: the plot's width shared out to the rows, or the least step between neighbouring
// positions on the screen where bars of that share would cover a neighbour.
double bar_slot(const compiler::Axes& axes, std::size_t rows, double gap) {
  const double shared = axes.size.first / static_cast<double>(rows);
  const compiler::ScreenMapping m(axes);
  const double step = std::isfinite(gap) ? std::abs(m.x(gap) - m.x(0.0)) : axes.size.first;
  return bar_width(shared) > step ? step : shared;
}

// The frame our compiler fits to the points: round steps, and for bars the x range widened
// until the outermost bars stand whole inside it.
compiler::Axes fitted_axes(const std::vector<scene::Point2D>& points, int geometry, double gap) {
  compiler::AxesFit fit;
  fit.y_holds_zero = geometry == 1;
  fit.whole_steps = true;
  compiler::Axes axes = compiler::Axes::from_data(points, fit);
  if (geometry != 1 || points.size() < 2) return axes;
  const double width = axes.size.first, bar = bar_width(bar_slot(axes, points.size(), gap)), half = bar * 0.5;
  double lo = points.front().x, hi = lo;
  bool whole = true;
  for (const auto& p : points) lo = std::min(lo, p.x), hi = std::max(hi, p.x), whole = whole && p.x == std::trunc(p.x);
  const compiler::ScreenMapping m(axes);
  if (!(lo < hi) || !(bar < width) || (m.x(lo) - axes.origin.x >= half && axes.origin.x + width - m.x(hi) >= half)) return axes;
  const double span = (hi - lo) / (1.0 - bar / width), room = half / width * span;
  const compiler::Axes wider = compiler::Axes::from_data({{lo - room, 0.0}, {hi + room, 0.0}});
  axes.x_range = wider.x_range;
  axes.x_step = whole ? std::max(wider.x_step, 1.0) : wider.x_step;  // whole positions keep whole ticks
  return axes;
}

// The floor's answer, the same bytes as ours: the request parsed by simdjson, the rows mapped
// onto the frame fitted to them, and their marks written with fmt straight into the answer's
// JSON string, already escaped. Past `limit` marks (our scene budget's cap) the points drawn are
// an even sample of the rows and the bars the highest and lowest of each of `limit / 2` columns
// (rounded up: a column of two rows or more gives two), as ours draws them. The line is parsed
// where it lies when `readable_past` bytes after it may be read, as ours is.
std::string floor_answer(std::string_view line, std::size_t readable_past, std::size_t limit, const Frame& frame) {
  thread_local simdjson::dom::parser parser;
  std::optional<simdjson::padded_string> copy;
  if (readable_past < simdjson::SIMDJSON_PADDING) copy.emplace(line);
  const simdjson::dom::element doc =
      copy ? parser.parse(*copy) : parser.parse(line.data(), line.size(), false);
  const simdjson::dom::element params = doc["params"];
  const std::string_view geometry = params["grammar"]["geometry"].get_string();
  const int g = geometry == "Point" ? 0 : geometry == "Bar" ? 1 : 2;
  std::vector<scene::Point2D> points;
  const auto number = [](simdjson::dom::element v) {
    return v.is_double() ? v.get_double().value() : static_cast<double>(v.get_int64().value());
  };
  const simdjson::dom::array data = params["data"].get_array();
  points.reserve(data.size());
  for (const simdjson::dom::element row : data) points.push_back({number(row["x"]), number(row["y"])});
  const double gap = g == 1 ? least_gap(points) : 0.0;
  const compiler::Axes axes = fitted_axes(points, g, gap);
  const compiler::ScreenMapping m(axes);
  const compiler::DomainPalette& palette = compiler::palette_for_domain("measurement");
  // Each mark's text past its numbers, its colour in it, made once: the point's, and the bars'
  // for each colour of the palette in turn.
  const std::string point_end = R"(\" r=\"4\" fill=\")" + rgb_text(palette.primary) + R"(\" stroke=\"none\" />)";
  std::vector<std::string> bar_ends;
  for (const scene::Color& c : palette.categorical) bar_ends.push_back(R"(\" rx=\"0\" fill=\")" + rgb_text(c) + R"(\" stroke=\"none\" />)");
  const std::size_t present = points.size(), keep = std::min(present, limit);
  // The answer's room at once: the frame, and each mark at its longest (numbers of 24 bytes).
  constexpr std::size_t kMostMark = 4 * 24 + 96;
  std::string out;
  out.reserve(frame.head.size() + keep * kMostMark + frame.tail.size());
  out += frame.head;
  const auto it = std::back_inserter(out);
  if (g == 2) out += R"(<polyline points=\")";
  const double bw = g == 1 ? bar_width(bar_slot(axes, points.size(), gap)) : 0.0, y0 = m.y(0.0);
  const std::vector<bool> extremes =
      g == 1 && keep < present ? compiler::column_extremes(points, 2 * std::max<std::size_t>((keep + 1) / 2, 1)) : std::vector<bool>{};
  for (std::size_t i = 0, drawn = 0; i < present && drawn < keep; ++i) {
    if (g == 0 && keep < present && (i + 1) * keep / present == i * keep / present) continue;
    if (!extremes.empty() && !extremes[i]) continue;
    const scene::Point2D s = m.map(points[i]);
    if (g == 0) {
      fmt::format_to(it, R"(<circle cx=\"{}\" cy=\"{})", s.x, s.y);
      out += point_end;
    } else if (g == 1) {
      const double diff = std::abs(y0 - s.y);
      fmt::format_to(it, R"(<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{})", s.x - bw / 2.0, std::min(s.y, y0), bw,
                     diff >= 1.0 ? diff : 1.0);
      out += bar_ends[i % bar_ends.size()];
    } else {
      if (drawn != 0) out += ' ';
      fmt::format_to(it, "{},{}", s.x, s.y);
    }
    ++drawn;
  }
  if (g == 2) out += R"(\" fill=\"none\" stroke=\")" + rgb_text(palette.primary) + R"(\" stroke-width=\"1.5\" />)";
  out += frame.tail;
  return out;
}

// Where two answers part first, with a little of each from there, for the error a bench stops on.
std::string first_difference(const std::string& ours, const std::string& floor) {
  const auto at = static_cast<std::size_t>(std::mismatch(ours.begin(), ours.begin() + std::min(ours.size(), floor.size()),
                                                         floor.begin()).first - ours.begin());
  return fmt::format("the floor's answer differs from ours at byte {} of {} (floor {}): ours \"{}\", floor \"{}\"", at,
                     ours.size(), floor.size(), ours.substr(at, 80), floor.substr(at, 80));
}

// Set when a floor's answer was not ours byte for byte: the program then fails.
bool g_floor_differed = false;

// The floor for `answer` (ours to `line`), checked before any timing to write ours byte for byte.
std::optional<Frame> checked_frame(benchmark::State& state, const std::string& line, const std::string& answer,
                                   std::size_t drawn) {
  std::optional<Frame> frame = frame_of(answer);
  const std::string floor = frame ? floor_answer(line, room_past(line), drawn, *frame) : std::string();
  if (frame && floor == answer) return frame;
  g_floor_differed = true;
  state.SkipWithError((frame ? first_difference(answer, floor) : "our answer has no plot frame: " + answer.substr(0, 200)).c_str());
  return std::nullopt;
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
  const std::optional<Frame> frame = checked_frame(state, line, first, drawn);
  if (!frame) return;
  run_beside(state, [&] { return dispatch(line); }, [&] { return floor_answer(line, room_past(line), drawn, *frame); });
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
    std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", dir.file("home").string()},
        {"XDG_RUNTIME_DIR", dir.file("run").string()},
        {"XDG_DATA_HOME", dir.file("data").string()},
        {"XDG_CONFIG_HOME", dir.file("config").string()},
        {"ORVANE_CONFIG", dir.file("config.toml").string()},
        {"QUENMAR_SOCKET_DIR", dir.file("run").string()},
        {"DISCOVERY_SOCKET", dir.file("run/no-discovery.sock").string()},
    };
    // The server runs on the kernels this program runs on: every setting of an AVX2-only run.
    for (const char* name : {"GLIBC_TUNABLES", "ORVANE_NO_AVX512", "SIMDJSON_FORCE_IMPLEMENTATION"})
      if (const char* value = std::getenv(name)) env[name] = value;
    const char* binary = std::getenv("ORVANE_BIN");  // another build's server, for a before-and-after run
    process = std::make_unique<testing::BackgroundProcess>(binary ? binary : ORVANE_BINARY,
                                                           std::vector<std::string>{"server", "--socket", socket.string()},
                                                           env, dir.file("err.log"));
    process->wait_for_log("JSON-RPC server listening: ");
  }
};

// The floor's peer: answers each line of its end of a socket pair with the floor's answer, on
// the processors the server may run on (`peer_of`), so that its answers cross between the same
// cores as the server's: a peer on the client's own core would never wait for another to wake.
struct FloorPeer {
  int client = -1, server = -1;
  std::thread thread;
  FloorPeer(std::size_t limit, Frame frame, pid_t peer_of) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    client = fds[0];
    server = fds[1];
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const bool placed = ::sched_getaffinity(peer_of, sizeof cpus, &cpus) == 0;
    thread = std::thread([fd = server, limit, frame = std::move(frame), placed, cpus] {
      if (placed) ::pthread_setaffinity_np(::pthread_self(), sizeof cpus, &cpus);
      std::string buf;
      std::size_t searched = 0;  // bytes known to hold no line feed, as the server's reader keeps them
      char tmp[1 << 16];
      for (;;) {
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
        buf.reserve(buf.size() + simdjson::SIMDJSON_PADDING);
        for (std::size_t nl; (nl = buf.find('\n', searched)) != std::string::npos; searched = 0) {
          const std::string answer = floor_answer(std::string_view(buf).substr(0, nl + 1), buf.capacity() - nl - 1, limit, frame);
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
  const std::size_t drawn = rows_drawn(first);
  std::optional<Frame> frame = checked_frame(state, line, first, drawn);
  if (!frame) {
    ::close(fd);
    return;
  }
  FloorPeer floor(drawn, std::move(*frame), server.process->pid());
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
  const int rc = orvane_bench::run_interleaved(argc, argv, {}, ratios);
  if (g_floor_differed) std::fputs("FAILED: a floor's answer was not ours byte for byte (see the errors above)\n", stderr);
  return g_floor_differed ? 1 : rc;
}
