#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "orvane/server/ipc_server.hpp"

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
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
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

}  // namespace
}  // namespace orvane::server
