// The JSON-RPC server answering "health.liveness" to 1 and 8 blocking clients, each on a thread
// and a connection of its own, beside a small Node `net` server answering the same line on its
// own Unix socket;
// then, on one server in the production posture, encrypted calls beside plain calls after the
// same handshake. Each run reports p50 and p99 latency (µs) and requests per second.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "orvane/server/ipc_server.hpp"
#include "orvane/server/mirl_handshake.hpp"
#include "orvane/server/secure_channel.hpp"
#include "orvane/testing/fake_security_provider.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

// Times single request and answer round trips over Unix sockets against two servers in this
// process and one Node child. The first call of fixture() starts all of them, and they live until
// the process exits. Each benchmark opens its own Conn before its loop, collects one latency per
// round trip and hands the list to report(). The production runs first pass through handshake(),
// and the encrypted one then negotiates a session and changes from lines to length-prefixed
// frames. The closing newline here ends a request for the line protocol.
const std::string kRequest = "{\"jsonrpc\":\"2.0\",\"method\":\"health.liveness\",\"id\":1}\n";

// Retries for about 5 seconds (500 waits of 10 ms), because the Node child may not be listening
// yet. Each attempt takes a new socket, as POSIX leaves a socket's state unspecified after a
// failed connect. After the last attempt the result is -1, on which the first Conn::send throws.
int connect_to(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed struct and the one byte held back keep the path terminated; the path has to fit
    // in what remains.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// One blocking connection with its own read-ahead.
struct Conn {
  int fd = -1;
  // Bytes received but not yet consumed. line() and frame() both draw from it, so a connection can
  // change from one format to the other without losing what was read ahead.
  std::string buf;

  // A stream socket may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
  // peer into an error return; otherwise SIGPIPE would end the whole process.
  void send(std::string_view bytes) const {
    for (std::size_t off = 0; off < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<std::size_t>(n);
    }
  }
  // Makes buf hold at least n bytes, perhaps more, and returns without a read if it already does.
  // An orderly close (0) throws just as an error does.
  void fill_to(std::size_t n) {
    char tmp[65536];
    while (buf.size() < n) {
      const ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
      if (got <= 0) throw std::runtime_error("connection closed");
      buf.append(tmp, static_cast<std::size_t>(got));
    }
  }
  std::string line() {
    // Asking for one byte more than is held forces at least one recv per pass. The newline is
    // consumed but not returned.
    std::size_t nl;
    while ((nl = buf.find('\n')) == std::string::npos) fill_to(buf.size() + 1);
    std::string out = buf.substr(0, nl);
    buf.erase(0, nl + 1);
    return out;
  }
  std::string frame() {
    fill_to(4);
    // The length is big-endian: bytes 0, 0, 1, 2 give 258. They are read as unsigned so that
    // values from 128 up do not turn negative. The pointer must not be used after the next
    // fill_to, whose append may move the buffer.
    const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
    const std::size_t len = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
    fill_to(4 + len);
    std::string out = buf.substr(4, len);
    buf.erase(0, 4 + len);
    return out;
  }
};

// The inverse of Conn::frame(): a payload of 300 bytes gets the prefix 0, 0, 1, 44.
std::string framed(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return out.append(payload);
}

// A server of this library on its own io_context (two threads), until the process ends.
struct InProcessServer {
  // Declared first and so destroyed last, after the server and the future that worked on it.
  boost::asio::io_context io;
  std::stop_source stop;
  std::shared_ptr<server::UnixSocketServer> ipc;
  std::future<void> done;
  std::vector<std::thread> threads;

  explicit InProcessServer(const std::filesystem::path& socket) {
    ipc = server::UnixSocketServer::new_with_socket(std::make_shared<core::Guarded<core::GraphEngine>>(), socket);
    std::promise<void> bound;
    auto ready = bound.get_future();
    // Spawned before the threads start, because io.run() returns at once when the context has no
    // work. The callback refers to the local promise, so the constructor may not return before it
    // has been called; ready.wait() sees to that.
    done = boost::asio::co_spawn(io, ipc->start(io.get_executor(), stop.get_token(), [&] { bound.set_value(); }),
                                 boost::asio::use_future);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    ready.wait();
  }
  ~InProcessServer() {
    // The stop request runs on the loop's own threads, and start() gets up to 5 seconds to finish.
    // io.stop() then makes run() return even if work remains, so that the joins can end; a thread
    // still joinable at its destruction would terminate the process.
    boost::asio::post(io, [this] { stop.request_stop(); });
    done.wait_for(std::chrono::seconds(5));
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// The baseline: Node's `net` answering every line with the same liveness answer.
struct NodeServer {
  pid_t pid = -1;
  explicit NodeServer(const std::filesystem::path& socket) {
    // Data may arrive in pieces, so b keeps the unfinished line between events. With -e there is
    // no script path, which makes the socket path argv[1].
    static const char* script =
        "const net=require('net');net.createServer(c=>{let b='';c.on('data',d=>{b+=d;let i;"
        "while((i=b.indexOf('\\n'))>=0){const r=JSON.parse(b.slice(0,i));b=b.slice(i+1);"
        "c.write(JSON.stringify({jsonrpc:'2.0',result:{status:'alive'},id:r.id})+'\\n');}});})"
        ".listen(process.argv[1]);";
    pid = fork();
    if (pid == 0) {
      execlp("node", "node", "-e", script, socket.c_str(), static_cast<char*>(nullptr));
      // Reached only if node could not be started. _exit skips the exit handlers and static
      // destructors that the child shares with this process.
      _exit(127);
    }
  }
  ~NodeServer() {
    // After a failed fork the pid is -1, and kill(-1) would signal every process this user may
    // signal. The waitpid reaps the child.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Fixture {
  // Members are destroyed in reverse order: the production server before its provider, and the
  // directory last, after everything with a socket in it.
  testing::TempDir dir;
  std::filesystem::path dev_socket = dir.file("dev/orvane.sock");
  std::filesystem::path node_socket = dir.file("node/node.sock");
  std::filesystem::path prod_socket = dir.file("prod/orvane.sock");
  std::unique_ptr<InProcessServer> dev;
  std::unique_ptr<NodeServer> node;
  std::unique_ptr<testing::FakeSecurityProvider> provider;
  std::unique_ptr<InProcessServer> prod;

  Fixture() {
    unsetenv("FAMILY_ID");
    unsetenv("ORVANE_FAMILY_ID");
    dev = std::make_unique<InProcessServer>(dev_socket);
    // Node's listen does not create missing directories.
    std::filesystem::create_directories(node_socket.parent_path());
    node = std::make_unique<NodeServer>(node_socket);
    provider = std::make_unique<testing::FakeSecurityProvider>(dir.file("sec/security-fam1.sock"),
                                                               testing::FakeSecurityProvider::Options{.seed = "bench-seed"});
    // The order matters: the first server and the Node child are started before these variables
    // are set, the production server after. The seed has to equal the one given to the provider
    // above and the one used in handshake().
    setenv("FAMILY_ID", "fam1", 1);
    setenv("MIRL_FAMILY_SEED", "bench-seed", 1);
    setenv("MIRL_PROVIDER_SOCKET", provider->socket_path().c_str(), 1);
    prod = std::make_unique<InProcessServer>(prod_socket);
  }
};

Fixture& fixture() {
  // Built on first use, with other client threads waiting until it is complete. Even a run
  // filtered to one benchmark starts every server.
  static Fixture f;
  return f;
}

// Latencies of a client thread; with several threads the counters are their average.
void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto avg = benchmark::Counter::kAvgThreads;
  state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], avg);
  // For 1,000 samples this is index 990; up to 100 samples it is the last index, so p99 is then
  // the maximum.
  state.counters["p99_us"] = benchmark::Counter(micros[std::min(micros.size() - 1, micros.size() * 99 / 100)], avg);
  state.SetItemsProcessed(state.iterations());
}

// One blocking connection per client thread, one request in flight on each.
void liveness(benchmark::State& state, const std::filesystem::path& socket) {
  // Connecting happens before the loop, so its retries are not measured.
  Conn c{connect_to(socket), {}};
  std::vector<double> micros;
  // Room for 65,536 samples keeps the vector from growing during the early iterations.
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    c.send(kRequest);
    benchmark::DoNotOptimize(c.line());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  close(c.fd);
  report(state, micros);
}

void BM_OrvaneLiveness(benchmark::State& state) { liveness(state, fixture().dev_socket); }
void BM_NodeLiveness(benchmark::State& state) { liveness(state, fixture().node_socket); }
// The clients mostly sleep waiting for an answer, so rates based on their CPU time would come out
// far too high; real time counts the wait.
BENCHMARK(BM_OrvaneLiveness)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_NodeLiveness)->Threads(1)->Threads(8)->UseRealTime();

// The length-prefixed handshake against the production server; the session key the provider hands out.
std::string handshake(Conn& c) {
  // The same value must go into the hello and into the key computation at the end, or the two
  // sides would hold different keys.
  const std::string cpub(64, 'a');
  c.send(framed(nlohmann::json{{"client_ephemeral_pub", cpub}, {"protocol", "mirl"}}.dump()));
  const auto hello = nlohmann::json::parse(c.frame());
  const std::string challenge = hello["challenge"];
  c.send(framed(nlohmann::json{{"preferred_cipher", "chacha20-poly1305"},
                               {"response", testing::FakeSecurityProvider::challenge_response("bench-seed", challenge)}}
                    .dump()));
  // The last handshake frame is read and dropped; left in the stream, its bytes would be taken for
  // the start of the first answer.
  c.frame();
  return testing::FakeSecurityProvider::session_key_for("bench-seed", cpub, hello["server_ephemeral_pub"].get<std::string>());
}

void BM_ProductionPlain(benchmark::State& state) {
  Conn c{connect_to(fixture().prod_socket), {}};
  // The session key is not needed here: after the handshake this connection goes on with plain
  // lines.
  handshake(c);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    c.send(kRequest);
    benchmark::DoNotOptimize(c.line());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  close(c.fd);
  report(state, micros);
}

void BM_ProductionEncrypted(benchmark::State& state) {
  Conn c{connect_to(fixture().prod_socket), {}};
  const std::string key = handshake(c);
  const std::string client_nonce(16, 'n');
  c.send("{\"jsonrpc\":\"2.0\",\"method\":\"mirl.negotiate\",\"params\":{\"client_nonce\":\"" +
         server::encode_base64(client_nonce) + "\"},\"id\":1}\n");
  // The negotiation's answer still comes as a plain line; frames begin with the first request
  // after it.
  const auto answer = nlohmann::json::parse(c.line());
  const auto server_nonce = server::decode_base64(answer["result"]["server_nonce"].get<std::string>());
  // The derivation takes the raw nonces, while the messages carry them in base64.
  server::SecureSession session(server::SessionKeys::derive(key, client_nonce, *server_nonce, false));
  // Drops the newline, since the frame's length already marks the end of the request.
  const std::string request = kRequest.substr(0, kRequest.size() - 1);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The client's own encryption and decryption are inside the timed span, so the gap to the
    // plain run covers the cipher work of both ends.
    c.send(framed(session.encrypt_frame(request)));
    benchmark::DoNotOptimize(session.decrypt_frame(c.frame()));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  close(c.fd);
  report(state, micros);
}

BENCHMARK(BM_ProductionPlain)->UseRealTime();
BENCHMARK(BM_ProductionEncrypted)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
