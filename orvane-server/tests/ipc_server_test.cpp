#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "orvane/server/ipc_server.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/server/posture.hpp"
#include "orvane/testing/isolated.hpp"
#include "peak_growth.hpp"

namespace orvane::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A server on a socket in a fresh directory, run on its own io_context until the fixture ends.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvane-server-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ / "run" / "orvane.sock";
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    server_ = UnixSocketServer::new_with_socket(graph, socket_);
    server_->connection_limits = limits_;
    if (methods_) methods_(server_->handlers());
    std::promise<void> bound;
    auto bound_future = bound.get_future();
    done_ = boost::asio::co_spawn(io_, server_->start(io_.get_executor(), stop_.get_token(), [&bound] { bound.set_value(); }),
                                  boost::asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
    ASSERT_EQ(bound_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  void TearDown() override {
    if (thread_.joinable()) stop_server();
    std::filesystem::remove_all(dir_);
  }

  void stop_server() {
    boost::asio::post(io_, [this] { stop_.request_stop(); });
    done_.wait_for(std::chrono::seconds(10));
    server_.reset();
    io_.stop();
    thread_.join();
  }

  int connect_client() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  static void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `lines` line feeds have arrived or the peer closed.
  static std::vector<nlohmann::json> read_lines(int fd, std::size_t lines) {
    std::string got;
    char buf[4096];
    for (std::size_t seen = 0; seen < lines;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      seen += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(nlohmann::json::parse(got.substr(start, nl - start)));
    }
    return out;
  }

  // The end of the stream, or a reset when the server closed with our bytes still unread.
  static bool peer_closed(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  ConnectionLimits limits_;  // set by a derived fixture's constructor
  std::function<void(RpcHandlers&)> methods_;  // likewise: methods added before the server starts
  std::filesystem::path dir_, socket_;
  boost::asio::io_context io_;
  std::stop_source stop_;
  std::shared_ptr<UnixSocketServer> server_;
  std::future<void> done_;
  std::thread thread_;
};

TEST_F(ServerFixture, AnswersEachLineInOrderWhateverThePackets) {
  const int fd = connect_client();
  send_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n{\"jsonrpc\":\"2.0\",\"method\":\"health.check\",\"id\":2}\n");
  send_all(fd, "{\"jsonrpc\":\"2.0\",\"meth");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send_all(fd, "od\":\"nope\",\"id\":\"x\"}\n\n");
  send_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n");  // a notification: no answer
  send_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"auth.peer_info\",\"id\":5}");  // final line, no line feed
  shutdown(fd, SHUT_WR);
  const auto r = read_lines(fd, 6);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], nlohmann::json::parse(R"({"jsonrpc":"2.0","result":{"status":"alive"},"id":1})"));
  EXPECT_EQ(r[1]["id"], 2);
  EXPECT_EQ(r[1]["result"]["status"], "healthy");
  EXPECT_EQ(r[1]["result"]["version"], "1.7.0");
  EXPECT_EQ(r[2]["id"], "x");
  EXPECT_EQ(r[2]["error"]["code"], -32601);
  EXPECT_EQ(r[2]["error"]["message"], "Method not found: nope");
  EXPECT_TRUE(r[3]["id"].is_null());
  EXPECT_EQ(r[3]["error"]["code"], -32700);
  EXPECT_EQ(r[4]["result"], nlohmann::json::parse(R"({"has_token":false,"origin":"unix"})"));
  EXPECT_TRUE(peer_closed(fd));
  close(fd);
}

// More answers than the socket buffers hold while the client is not reading: the server's
// writes stop at a full buffer and resume, and no answer is lost or reordered.
TEST_F(ServerFixture, PipelinedRequestsBeyondTheSocketBuffersAreAllAnsweredInOrder) {
  const int fd = connect_client();
  constexpr int kRequests = 20000;
  std::thread writer([fd] {
    std::string batch;
    for (int i = 0; i < kRequests; ++i) batch += "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":" + std::to_string(i) + "}\n";
    send_all(fd, batch);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto r = read_lines(fd, kRequests);
  writer.join();
  ASSERT_EQ(r.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(r[static_cast<std::size_t>(i)]["id"], i);
    ASSERT_EQ(r[static_cast<std::size_t>(i)]["result"]["status"], "alive");
  }
  close(fd);
}

// Clients at once, spread over the connection threads: each gets its own answers in its own
// order; a connection still open when the server ends is closed, not left to a stopped loop.
TEST_F(ServerFixture, ConcurrentClientsGetTheirOwnAnswersAndOpenOnesCloseWithTheServer) {
  constexpr int kClients = 8;
  constexpr int kEach = 500;
  std::vector<std::thread> clients;
  std::vector<int> answered(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([this, c, &answered] {
      const int fd = connect_client();
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        send_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"" + id + "\"}\n");
        const auto r = read_lines(fd, 1);
        if (r.size() != 1 || r[0]["id"] != id || r[0]["result"]["status"] != "alive") break;
        ++answered[static_cast<std::size_t>(c)];
      }
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_THAT(answered, ::testing::Each(kEach));

  const int idle = connect_client();
  send_all(idle, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n");
  ASSERT_EQ(read_lines(idle, 1).size(), 1u);
  stop_server();
  EXPECT_TRUE(peer_closed(idle));
  close(idle);
}

// The server on N processors of this process's own (the thread that starts it and those it
// starts inherit the mask): its connection loops are sized by the processors it may run on. Its
// "test.hold" method keeps its thread until the test lets it go.
template <int N>
class OnProcessors : public ServerFixture {
 protected:
  OnProcessors() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < N; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    has_two_ = CPU_COUNT(&two) == N && sched_setaffinity(0, sizeof two, &two) == 0;
    methods_ = [this](RpcHandlers& h) {
      h.register_method("test.hold", [this](const RpcHandlers&, ipc::JsonRpcRequest req)
                                         -> boost::asio::awaitable<ipc::JsonRpcResponse> {
        entered_.set_value();
        released_.wait();  // blocks the thread, as a handler busy computing would
        co_return success(std::move(req.id), nlohmann::json{{"held", true}});
      });
    };
  }
  ~OnProcessors() override { sched_setaffinity(0, sizeof saved_, &saved_); }
  void SetUp() override {
    if (!has_two_) GTEST_SKIP() << "fewer than " << N << " processors";
    ServerFixture::SetUp();
  }
  void TearDown() override {
    if (!has_two_) return;
    if (!let_go_) release();
    ServerFixture::TearDown();
  }
  void release() {
    let_go_ = true;
    release_.set_value();
  }
  // A ping on a connection of its own while the hold lasts, then the hold let go: its answers.
  std::vector<nlohmann::json> ping_while_held() {
    const int other = connect_client();
    send_all(other, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"other\"}\n");
    auto r = read_lines(other, 1);  // the socket's 10 s read time-out bounds a failure
    release();
    close(other);
    return r;
  }

  cpu_set_t saved_{};
  bool has_two_ = false;
  bool let_go_ = false;
  std::promise<void> entered_, release_;
  std::future<void> entered = entered_.get_future();
  std::shared_future<void> released_ = release_.get_future().share();
};
using TwoProcessors = OnProcessors<2>;
using OneProcessor = OnProcessors<1>;

// A handler that keeps its connection's thread busy holds back no other connection: on two
// processors the server serves on two loops (on one, the ping would wait for the hold).
TEST_F(TwoProcessors, AConnectionIsAnsweredWhileAnotherKeepsItsThreadBusy) {
  const int held = connect_client();
  send_all(held, "{\"jsonrpc\":\"2.0\",\"method\":\"test.hold\",\"id\":\"held\"}\n");
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto r = ping_while_held();
  ASSERT_EQ(r.size(), 1u) << "the ping waited for the other connection's handler";
  EXPECT_EQ(r[0]["id"], "other");
  const auto h = read_lines(held, 1);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["result"]["held"], true);
  close(held);
}

// A large request is served off the connection loop: on one processor, one loop, a ping on another
// connection is answered while the large request's handler keeps its thread, and the large
// request is answered after it on its own connection.
TEST_F(OneProcessor, APingIsAnsweredWhileALargeRequestIsHeld) {
  const int held = connect_client();
  const std::string padding(2u << 20, 'p');
  std::thread writer([held, &padding] {
    send_all(held, "{\"jsonrpc\":\"2.0\",\"method\":\"test.hold\",\"id\":\"held\",\"params\":{\"pad\":\"" + padding +
                       "\"}}\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"after\"}\n");
  });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  writer.join();
  const auto r = ping_while_held();
  ASSERT_EQ(r.size(), 1u) << "the ping waited for the large request's handler";
  EXPECT_EQ(r[0]["id"], "other");
  const auto h = read_lines(held, 2);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0]["result"]["held"], true);
  EXPECT_EQ(h[1]["id"], "after");
  close(held);
}

// Many connections pipelining at once over both loops: every answer arrives, on its own
// connection, in the order of its requests.
TEST_F(TwoProcessors, ManyPipeliningConnectionsGetEveryAnswerInOrder) {
  constexpr int kClients = 32;
  constexpr int kEach = 2000;
  std::vector<std::thread> clients;
  std::vector<int> in_order(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([this, c, &in_order] {
      const int fd = connect_client();
      std::thread writer([fd, c] {
        std::string batch;
        for (int i = 0; i < kEach; ++i)
          batch += "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"" + std::to_string(c) + "-" + std::to_string(i) + "\"}\n";
        send_all(fd, batch);
      });
      const auto r = read_lines(fd, kEach);
      writer.join();
      int n = 0;
      while (n < static_cast<int>(r.size()) && r[static_cast<std::size_t>(n)]["id"] == std::to_string(c) + "-" + std::to_string(n) &&
             r[static_cast<std::size_t>(n)]["result"]["status"] == "alive")
        ++n;
      in_order[static_cast<std::size_t>(c)] = n;
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_THAT(in_order, ::testing::Each(kEach));
}

// Brackets nested past the reader's limit that never close are no JSON, however many there are;
// the connection goes on.
TEST_F(ServerFixture, UnclosedDeepBracketsAreAParseError) {
  const int fd = connect_client();
  for (const std::size_t n : {std::size_t{1'000'000}, (std::size_t{16} << 20) - 1}) {
    std::thread writer([fd, n] { send_all(fd, std::string(n, '[') + "\n"); });
    const auto r = read_lines(fd, 1);
    writer.join();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["error"]["code"], -32700) << r[0].dump();
    EXPECT_EQ(r[0]["error"]["message"], "Parse error: EOF while parsing a list at line 2 column 0");
  }
  send_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n");
  EXPECT_EQ(read_lines(fd, 1).at(0)["id"], 1);
  close(fd);
}

TEST_F(ServerFixture, OverlongLineGetsOneParseErrorThenTheConnectionCloses) {
  const int fd = connect_client();
  std::thread writer([fd] { send_all(fd, std::string(17u * 1024u * 1024u, 'x')); });
  const auto r = read_lines(fd, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["error"]["code"], -32700);
  EXPECT_TRUE(peer_closed(fd));
  shutdown(fd, SHUT_RDWR);
  writer.join();
  close(fd);
}

TEST_F(ServerFixture, SocketIsPrivateAndRemovedOnStop) {
  struct stat st{};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(socket_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  stop_server();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(ServerFixture, SecondServerOnALiveSocketFailsAndLeavesItInPlace) {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  auto other = UnixSocketServer::new_with_socket(graph, socket_);
  boost::asio::io_context io;
  std::stop_source stop;
  auto done = boost::asio::co_spawn(io, other->start(io.get_executor(), stop.get_token()), boost::asio::use_future);
  io.run();
  try {
    done.get();
    ADD_FAILURE() << "bind succeeded";
  } catch (const IpcServerError& e) {
    EXPECT_EQ(e.kind(), IpcServerError::Kind::Socket);
    EXPECT_THAT(e.what(), StartsWith("Socket error: bind "));
  }
  EXPECT_TRUE(std::filesystem::exists(socket_));
  const int fd = connect_client();
  send_all(fd, "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n");
  EXPECT_EQ(read_lines(fd, 1).size(), 1u);
  close(fd);
}

TEST(Posture, DomainAliasNameFollowsThePosture) {
  EXPECT_EQ(domain_symlink_filename(MirlPosture{}), "visualization.sock");
  EXPECT_EQ(domain_symlink_filename(MirlPosture{true, "fam1"}), "visualization-fam1.sock");
  EXPECT_EQ(domain_symlink_filename(MirlPosture{true, "  fam 2\t"}), "visualization-fam 2.sock");
}

TEST_F(ServerFixture, NumericIdsAreEchoedDigitForDigit) {
  const int fd = connect_client();
  const char* const ids[] = {"1000000000000000000000000000000", "-98765432109876543210987", "1.5", "2.50e3", "7",
                             "18446744073709551615"};
  std::string lines;
  for (const char* id : ids) lines += std::string("{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":") + id + "}\n";
  send_all(fd, lines);
  std::string got;
  char buf[4096];
  while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < std::size(ids)) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t start = 0;
  for (const char* id : ids) {
    const auto nl = got.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << got;
    EXPECT_THAT(got.substr(start, nl - start), ::testing::EndsWith(std::string(",\"id\":") + id + "}"));
    start = nl + 1;
  }
  close(fd);
}

TEST_F(ServerFixture, AnObjectThatIsNotARequestIsAnsweredWithTheIdItCarries) {
  const int fd = connect_client();
  send_all(fd,
           "{\"hello\":1,\"id\":5}\n"
           "{\"id\":{\"k\":[1,\"two\"]},\"method\":7}\n"
           "{\"method\":\"ping\",\"id\":\"s\"}\n"
           "[{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":9}]\n"
           "{\"id\":3,\"jsonrpc\n"
           "{\"hello\":1}\n"
           // A byte-order mark before a request and a NUL after one are not JSON.
           "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}\n"
           "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":2}" + std::string(1, '\0') + "\n");
  const auto r = read_lines(fd, 8);
  ASSERT_EQ(r.size(), 8u);
  const nlohmann::json ids[] = {5, nlohmann::json::parse(R"({"k":[1,"two"]})"), "s", nullptr, nullptr, nullptr,
                                nullptr, nullptr};
  const int codes[] = {-32600, -32600, -32600, -32600, -32700, -32600, -32700, -32700};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(r[i]["id"], ids[i]) << i << " " << r[i].dump();
    EXPECT_EQ(r[i]["error"]["code"], codes[i]) << i << " " << r[i].dump();
  }
  close(fd);
}

// ---- limits a peer cannot get around ----

std::string ping(std::string_view id, std::size_t pad = 0) {
  return "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"params\":{\"pad\":\"" + std::string(pad, 'x') + "\"},\"id\":\"" +
         std::string(id) + "\"}\n";
}

// Whether the server closed the connection within `limit` (its end of stream, or a reset).
bool closed_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // data only, still open
  }
}

std::size_t rss_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024u;
  }
  return 0;
}

TEST_F(ServerFixture, AtTheCapTheConnectionIdleLongestGivesWay) {
  std::vector<int> idle;
  for (std::size_t i = 0; i < max_connections_per_listener + 4; ++i) idle.push_back(connect_client());
  // One more, and it is served at once.
  const int fd = connect_client();
  send_all(fd, ping("after"));
  const auto r = read_lines(fd, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["id"], "after");
  // One gave way for each connection past the cap: among the oldest, never the newest.
  std::vector<bool> closed(idle.size(), false);
  std::size_t count = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       count < 5 && std::chrono::steady_clock::now() < end;) {
    for (std::size_t i = 0; i < idle.size(); ++i) {
      if (!closed[i] && closed_within(idle[i], std::chrono::milliseconds(0))) closed[i] = true, ++count;
    }
  }
  for (std::size_t i = 0; i < idle.size(); ++i) closed[i] = closed[i] || closed_within(idle[i], std::chrono::milliseconds(0));
  EXPECT_EQ(std::count(closed.begin(), closed.end(), true), 5);
  EXPECT_EQ(std::count(closed.begin(), closed.begin() + 64, true), 5);
  for (int c : idle) close(c);
  close(fd);
}

// The server runs inside the log capture's child: the fixture's set-up is called there.
class GateFlood : public ServerFixture {
 protected:
  void SetUp() override {}
  void TearDown() override {}
  void TestBody() override {}
 public:
  // Sends `calls` unauthenticated protected calls on one connection; gives the answers read.
  std::size_t flood(int calls) {
    const int fd = connect_client();
    std::thread writer([fd, calls] {
      std::string batch;
      for (int i = 0; i < calls; ++i) batch += R"({"jsonrpc":"2.0","method":"flood.protected","id":)" + std::to_string(i) + "}\n";
      send_all(fd, batch);
    });
    const auto answers = read_lines(fd, static_cast<std::size_t>(calls)).size();
    writer.join();
    close(fd);
    return answers;
  }
  void run() {
    ServerFixture::SetUp();
    const auto first = flood(100000);
    const auto second = flood(10);
    core::log::warn("flood-test", "answered {} and {}", first, second);
    ServerFixture::TearDown();
  }
};

TEST(MethodGateFlood, OneWarningPerConnectionHoweverManyCalls) {
  // In a child: the capture installs the process's log at "warn" for good, which would hide the
  // debug lines later captures of this program look for.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_AUTH_MODE", "permissive"}}), [] {
    const std::string log = orvane::testing::capture_log([] { GateFlood().run(); }, "warn");
    EXPECT_THAT(log, HasSubstr("answered 100000 and 10"));
    std::size_t warns = 0;
    for (auto at = log.find("protected method called without token"); at != std::string::npos;
         at = log.find("protected method called without token", at + 1))
      ++warns;
    EXPECT_EQ(warns, 2u) << log.substr(0, 2000);
  });
}

class ShortLimits : public ServerFixture {
 protected:
  ShortLimits() {
    limits_.idle = std::chrono::milliseconds(400);
    limits_.line = std::chrono::milliseconds(400);
  }
};

TEST_F(ShortLimits, IdleConnectionsAndUnfinishedLinesAreClosedInTime) {
  // Requests keep a connection open past the idle time; silence then closes it.
  const int busy = connect_client();
  for (int i = 0; i < 8; ++i) {
    send_all(busy, ping(std::to_string(i)));
    ASSERT_EQ(read_lines(busy, 1).size(), 1u) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed_within(busy, std::chrono::seconds(10)));
  close(busy);
  // A line that never ends is closed, even while its bytes keep trickling in.
  const int half = connect_client();
  send_all(half, "{\"jsonrpc\":\"2.0\",");
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    send_all(half, " ");
    closed = closed_within(half, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  close(half);
  // Others are served all along.
  const int fd = connect_client();
  send_all(fd, ping("alive"));
  EXPECT_EQ(read_lines(fd, 1).size(), 1u);
  close(fd);
}

// "test.echo" answers with its params: an answer as large as its request.
class EchoFixture : public ServerFixture {
 protected:
  EchoFixture() {
    methods_ = [](RpcHandlers& h) {
      h.register_method("test.echo", [](const RpcHandlers&, ipc::JsonRpcRequest req)
                                         -> boost::asio::awaitable<ipc::JsonRpcResponse> {
        co_return success(std::move(req.id), std::move(req.params));
      });
    };
  }
};

// Large requests are worked on one at a time, but a peer's reading and writing wait for no one:
// a connection that does not read its large answers, or one whose large line stops half-way,
// holds back no other connection's large request, which is answered while they still hold theirs
// (their connections are still open and served after it).
TEST_F(EchoFixture, APeerSlowToReadOrToSendHoldsBackNoOtherLargeRequest) {
  const std::string echo = R"({"jsonrpc":"2.0","method":"test.echo","id":"e","params":{"pad":")" +
                           std::string(2'500'000, 'e') + "\"}}\n";
  struct Case {
    const char* name;
    std::function<void(int)> hold;    // until it holds, as far as the test can tell
    std::function<void(int)> finish;  // then lets go; what it gets back is checked
  };
  std::thread sender;
  const Case cases[] = {
      {"does not read its answers",
       [&](int fd) {
         sender = std::thread([fd, &echo] { send_all(fd, echo + echo + echo); });
         // The first answer is being written: more than the socket takes while it is not read.
         pollfd p{fd, POLLIN, 0};
         ASSERT_EQ(::poll(&p, 1, 10'000), 1);
       },
       [&](int fd) {
         const auto r = read_lines(fd, 3);
         sender.join();
         ASSERT_EQ(r.size(), 3u);
         for (const auto& answer : r) EXPECT_EQ(answer["result"]["pad"].get<std::string>().size(), 2'500'000u);
       }},
      {"stops half-way through a large line",
       // Sent once the server has read past the large size: the socket holds far less.
       [&](int fd) { send_all(fd, echo.substr(0, 1'800'000)); },
       [&](int fd) {
         send_all(fd, echo.substr(1'800'000));
         const auto r = read_lines(fd, 1);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0]["id"], "e");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = connect_client(), other = connect_client();
    c.hold(holder);
    std::thread writer([other] { send_all(other, ping("other", 2u << 20)); });
    const auto r = read_lines(other, 1);  // the socket's 10 s read time-out bounds a failure
    shutdown(other, SHUT_RDWR);           // a writer still held back ends
    writer.join();
    EXPECT_EQ(r.size(), 1u) << "the other connection's large request waited for the holder";
    if (!r.empty()) {
      EXPECT_EQ(r[0]["id"], "other");
    }
    c.finish(holder);
    if (sender.joinable()) sender.join();
    close(holder);
    close(other);
  }
}

TEST_F(ServerFixture, StalledHalfLinesHoldBoundedMemory) {
  // 64 peers each sending 15 MiB without a line end: past the listener's cap on held bytes the
  // connection holding most is closed and its memory given back, and the others read no further
  // until it is, so the process holds far less than what they sent: the cap, and the smaller
  // buffers the readers grew through on the way. (Reading on while a closed line was still in
  // memory, two cores held 450-500 MiB.)
  const std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"pad\":\"" + std::string(15u * 1024u * 1024u, ' ');
  std::vector<int> fds;
  std::vector<std::thread> writers;
  const std::size_t before = rss_bytes();
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_client();
    fds.push_back(fd);
    writers.emplace_back([fd, &body] { send_all(fd, body); });
  }
  std::size_t peak = 0;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peak = std::max(peak, rss_bytes());
  }
  EXPECT_LT(peak - std::min(peak, before), limits_.held_bytes + 64 * (1u << 20));
  const int fd = connect_client();
  send_all(fd, ping("alive"));
  EXPECT_EQ(read_lines(fd, 1).size(), 1u);
  for (int c : fds) shutdown(c, SHUT_RDWR);
  for (auto& t : writers) t.join();
  for (int c : fds) close(c);
  close(fd);
}

TEST_F(ServerFixture, ALineAtTheLimitCostsAFewTimesItsSize) {
  // Lines just under the line limit whose params or id a generic value would hold: each is
  // answered (refused with `code`, under the id `id`), and the server takes at most ten times the
  // line while it does.
  struct Case {
    const char* name;
    std::string head, item, tail;
    int code;  // 0: answered with a result
    const char* id;
  };
  const Case cases[] = {
      {"zeros for a method", R"({"jsonrpc":"2.0","method":"health.check","params":[)", "0,", R"(],"id":1})", 0, "1"},
      {"zeros for no method", R"({"jsonrpc":"2.0","method":"m","params":[)", "0,", R"(],"id":1})", kMethodNotFound, "1"},
      {"empty objects", R"({"jsonrpc":"2.0","method":"health.check","params":[)", "{},", R"(],"id":1})", kInvalidRequest, "1"},
      {"empty arrays in the params", R"({"jsonrpc":"2.0","method":"health.check","params":[)", "[],", R"(],"id":1})",
       kInvalidRequest, "1"},
      {"empty arrays in a member no request has", R"({"jsonrpc":"2.0","method":"health.check","pad":[)", "[],",
       R"(],"id":1})", 0, "1"},
      {"empty arrays in the id", R"({"jsonrpc":"2.0","method":"health.check","id":[)", "[],", "]}", kInvalidRequest, "null"},
      {"a line of zeros", "[", "0,", "]", kInvalidRequest, "null"},
  };
  for (const Case& c : cases) {
    std::string line = c.head;
    line.reserve(max_line_len);
    while (line.size() + c.item.size() + c.tail.size() + 1 < max_line_len) line += c.item;
    line.pop_back();  // the last separator
    line += c.tail + "\n";
    const int fd = connect_client();
    std::vector<nlohmann::json> answer;
    const std::size_t growth = testing::peak_growth([&] {
      send_all(fd, line);
      answer = read_lines(fd, 1);
    });
    std::printf("%s: +%.1f MiB for a line of %.1f MiB (%.1f times)\n", c.name, growth / 1048576.0,
                line.size() / 1048576.0, static_cast<double>(growth) / static_cast<double>(line.size()));
    ASSERT_EQ(answer.size(), 1u) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(answer[0]["error"]["code"], c.code) << c.name;
    } else {
      EXPECT_TRUE(answer[0].contains("result")) << c.name << ": " << answer[0].dump().substr(0, 200);
    }
    EXPECT_EQ(answer[0]["id"].dump(), c.id) << c.name;
    EXPECT_LT(growth, 10 * line.size() + (16u << 20)) << c.name;
    close(fd);
  }
}

class SmallHeldCap : public ServerFixture {
 protected:
  SmallHeldCap() {
    limits_.held_bytes = 512u * 1024u;
    limits_.large_line = 64u * 1024u * 1024u;
  }
};

TEST_F(SmallHeldCap, PastTheCapTheConnectionHoldingMostIsClosed) {
  const int big = connect_client(), small = connect_client();
  send_all(small, "{\"pad\":\"" + std::string(100'000, 'x'));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::thread writer([big] { send_all(big, "{\"pad\":\"" + std::string(2'000'000, 'x')); });
  EXPECT_TRUE(closed_within(big, std::chrono::seconds(10)));
  shutdown(big, SHUT_RDWR);
  writer.join();
  // The other keeps its connection and finishes its line.
  send_all(small, "\"}\n");
  const auto r = read_lines(small, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["error"]["code"], -32600);
  close(big);
  close(small);
}

}  // namespace
}  // namespace orvane::server
