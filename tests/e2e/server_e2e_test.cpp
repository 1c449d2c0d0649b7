// The `server` mode on the built binary: its listeners, the line rules, the gate over the Unix
// socket and TCP, and the graceful end on the interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "run_orvane.hpp"

namespace orvane::e2e {
namespace {

using ::testing::HasSubstr;

// The binary running in the background; its standard error goes to a file.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          std::filesystem::path err_file)
      : err_file_(std::move(err_file)) {
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      std::vector<std::string> store;
      for (const auto& [k, v] : env) store.push_back(k + "=" + v);
      std::vector<char*> envp;
      for (auto& e : store) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> argv_store{ORVANE_BINARY};
      argv_store.insert(argv_store.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argv_store) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(ORVANE_BINARY, argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  /// Sends SIGINT and waits (up to 15 s) for the exit status.
  int interrupt() {
    kill(pid_, SIGINT);
    for (int i = 0; i < 1500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -2;
  }

  std::string err() const {
    std::ifstream in(err_file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  /// Waits until the log holds `text`.
  bool wait_for_log(const std::string& text) const {
    for (int i = 0; i < 1500; ++i) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::filesystem::path err_file_;
  pid_t pid_ = -1;
};

int connect_unix(const std::filesystem::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connect_tcp(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the lines, closes the sending side and reads every response line.
std::vector<nlohmann::json> exchange(int fd, const std::string& lines) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::vector<nlohmann::json> out;
  std::istringstream in(got);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(ServerMode, DevelopmentServesUnixAndTcpThroughTheGateAndShutsDownCleanly) {
  Sandbox box;
  const auto socket_path = box.dir().file("sock/orvane.sock");
  const std::uint16_t port = free_port();
  auto env = box.env();
  env["ORVANE_AUTH_TOKEN"] = "tok-1";
  Running run({"server", "--socket", socket_path.string(), "--port", std::to_string(port)}, env,
              box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("TCP JSON-RPC server listening: 127.0.0.1:" + std::to_string(port))) << run.err();

  // Unix socket, same user: permissive; the token of one request does not carry over.
  const auto unix_replies = exchange(connect_unix(socket_path),
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"auth.check\",\"params\":{\"_bearer_token\":\"tok-1\"},\"id\":1}\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"auth.check\",\"id\":2}\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"id\":3}\n"
                                     "\n"
                                     "[{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":4}]\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"status\",\"id\":5}\n");
  ASSERT_EQ(unix_replies.size(), 6u);
  EXPECT_EQ(unix_replies[0]["result"], nlohmann::json::parse(R"({"authenticated":true,"mode":"permissive"})"));
  EXPECT_EQ(unix_replies[1]["result"], nlohmann::json::parse(R"({"authenticated":false,"mode":"permissive"})"));
  EXPECT_EQ(unix_replies[2]["error"]["code"], -32601);  // let through, then unknown
  EXPECT_EQ(unix_replies[3]["error"]["code"], -32700);
  EXPECT_EQ(unix_replies[4]["error"]["message"], "Invalid Request: batch requests are not supported");
  EXPECT_EQ(unix_replies[5]["result"]["status"], "healthy");

  // TCP from loopback: enforced by default.
  const auto tcp_replies = exchange(connect_tcp(port),
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"id\":1}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"params\":{\"_bearer_token\":\"bad\"},\"id\":2}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"visualization.render\",\"params\":{\"_bearer_token\":\"tok-1\"},\"id\":3}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"auth.peer_info\",\"id\":4}\n"
                                    "{\"jsonrpc\":\"2.0\",\"method\":\"health.liveness\",\"id\":5}\n");
  ASSERT_EQ(tcp_replies.size(), 5u);
  EXPECT_EQ(tcp_replies[0]["error"], nlohmann::json::parse(
                                         R"({"code":-32001,"message":"Permission denied: visualization.render requires authentication","data":{"method":"visualization.render"}})"));
  EXPECT_EQ(tcp_replies[1]["error"]["code"], -32001);
  EXPECT_EQ(tcp_replies[2]["error"]["code"], -32601);
  EXPECT_EQ(tcp_replies[3]["result"], nlohmann::json::parse(R"({"has_token":false,"origin":"loopback"})"));
  EXPECT_EQ(tcp_replies[4]["result"]["status"], "alive");

  EXPECT_EQ(run.interrupt(), 0) << run.err();
  const std::string err = run.err();
  EXPECT_THAT(err, HasSubstr("SIGINT received, shutting down"));
  EXPECT_THAT(err, HasSubstr("Server mode shut down gracefully"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("tok-1")));
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

TEST(ServerMode, ProductionRefusesPlainJsonWithNothingSent) {
  Sandbox box;
  const auto socket_path = box.dir().file("sock/orvane.sock");
  auto env = box.env();
  env["FAMILY_ID"] = "fam9";
  Running run({"server", "--socket", socket_path.string()}, env, box.dir().file("err.log"));
  ASSERT_TRUE(run.wait_for_log("JSON-RPC server listening: ")) << run.err();
  EXPECT_THAT(run.err(), HasSubstr("MIRL Phase 2: security provider handshake enforced on all connections"));
  EXPECT_TRUE(exchange(connect_unix(socket_path), "{\"jsonrpc\":\"2.0\",\"method\":\"health.check\",\"id\":1}\n").empty());
  EXPECT_TRUE(run.wait_for_log("plain JSON-RPC without handshake")) << run.err();
  EXPECT_EQ(run.interrupt(), 0) << run.err();
  EXPECT_FALSE(std::filesystem::exists(socket_path));
}

TEST(ServerMode, ABindFailureEndsTheModeWithTheIpcError) {
  Sandbox box;
  const std::string long_path = box.dir().path().string() + "/" + std::string(120, 'x') + ".sock";
  const Outcome run = run_orvane({"--log-format", "json", "server", "--socket", long_path}, box.env());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("\nError: Ipc(Socket(\"bind "));
}

}  // namespace
}  // namespace orvane::e2e
