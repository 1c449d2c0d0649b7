// The negotiation probe and the fennic listener over real Unix sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>

#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/fennic_codec.hpp"
#include "orvane/server/fennic_server.hpp"
#include "orvane/server/protocol_negotiation.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::server {
namespace {

namespace fennic = ipc::fennic;

// Each accepted line is parsed and compared as a list, so the order of the names counts as well as
// their presence.
TEST(Negotiation, WireFormsAndChoice) {
  using P = ProtocolId;
  // The names keep the order in which the client wrote them, and select_protocol below relies on
  // that order as the client's preference.
  EXPECT_EQ(ProtocolRequest::from_wire("PROTOCOLS: fennic,jsonrpc\n").protocols, (std::vector{P::Fennic, P::JsonRpc}));
  // Spaces around a name, letter case, the hyphen in Json-Rpc and a closing \r\n make no
  // difference: the result equals that of the plain form.
  EXPECT_EQ(ProtocolRequest::from_wire("PROTOCOLS:  FENNIC ,Json-Rpc\r\n").protocols, (std::vector{P::Fennic, P::JsonRpc}));
  // An unknown name and an empty entry are dropped without an error as long as one known name
  // remains.
  EXPECT_EQ(ProtocolRequest::from_wire("PROTOCOLS: grpc,,fennic").protocols, (std::vector{P::Fennic}));
  EXPECT_EQ((ProtocolRequest{{P::Fennic, P::JsonRpc}}.to_wire()), "PROTOCOLS: fennic,jsonrpc\n");
  const struct {
    const char* line;
    const char* error;
  } bad[] = {{"PROTOCOLS: \n", "invalid negotiation prefix"},
             {"protocols: fennic\n", "invalid negotiation prefix"},
             {"PROTOCOLS: grpc\n", "no valid protocols in request"}};
  // The prefix itself is matched with its case, unlike the names after it, and a prefix with
  // nothing behind it gets the same message as a wrong one.
  for (const auto& c : bad) {
    try {
      ProtocolRequest::from_wire(c.line);
      // Reached only when from_wire returns normally; without it a bad line that was accepted
      // would pass unnoticed.
      ADD_FAILURE() << c.line;
    } catch (const NegotiationError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.line;
    }
  }
  EXPECT_EQ(ProtocolResponse::from_wire("PROTOCOL: JSON_RPC\n").protocol, P::JsonRpc);
  EXPECT_THROW(ProtocolResponse::from_wire("PROTOCOL: grpc"), NegotiationError);
  EXPECT_THROW(ProtocolResponse::from_wire("PROTOCOLS: fennic"), NegotiationError);
  EXPECT_EQ(select_protocol({P::JsonRpc, P::Fennic}, supported_protocols()), P::JsonRpc);
  // An empty client list is no error and yields JSON-RPC.
  EXPECT_EQ(select_protocol({}, supported_protocols()), P::JsonRpc);
}

// What the probe answers to the bytes a client sends (and then keeps the connection open).
struct Probe {
  std::string answer;
  std::optional<NegotiationOutcome> outcome;
  std::string error;
};

// Plays both ends of a connected socket pair on one thread: the client's bytes are written first
// and wait in the socket buffer, then the server's coroutine runs to its end, and last the client
// end is read.
Probe probe(const std::string& sent) {
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::socket a(io), b(io);
  boost::asio::local::connect_pair(a, b);
  core::TransportStream server(std::move(a));
  Probe out;
  // For an empty string nothing is written, so the server sees a connection that is open but
  // silent, not one that has ended.
  if (!sent.empty()) boost::asio::write(b, boost::asio::buffer(sent));
  // The coroutine uses server and out by reference, which holds because io.run() finishes it
  // before this function returns.
  auto done = boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    try {
      out.outcome = co_await negotiate_server(server, supported_protocols());
    } catch (const NegotiationError& e) {
      out.error = e.what();
    }
    // Closing the server's end lets the client's read below finish with end of stream when no
    // answer was written; otherwise that blocking read would wait forever.
    server.close();
  }, boost::asio::use_future);
  io.run();
  // Rethrows whatever the coroutine did not catch itself, so only a NegotiationError ends up in
  // out.error.
  done.get();
  char buf[256];
  boost::system::error_code ec;
  const std::size_t n = b.read_some(boost::asio::buffer(buf), ec);
  // End of stream arrives as an error code and is recorded as an empty answer.
  out.answer.assign(buf, ec ? 0 : n);
  return out;
}

TEST(Negotiation, ProbeAnswersHeadersAndFallsBackOtherwise) {
  EXPECT_EQ(probe("PROTOCOLS: fennic,jsonrpc\n").answer, "PROTOCOL: fennic\n");
  EXPECT_EQ(probe("PROTOCOLS: jsonrpc,fennic\n").answer, "PROTOCOL: jsonrpc\n");
  const Probe lower = probe("protocols: fennic\n");
  EXPECT_EQ(lower.answer, "");
  ASSERT_TRUE(lower.outcome);
  // The bytes already taken from the socket are handed on for the next protocol to read: 10 for
  // "protocols:", a space, 6 for the name and the newline make 18.
  EXPECT_EQ(std::get<Fallback>(*lower.outcome).buffered.size(), 18u);
  const Probe unknown = probe("PROTOCOLS: grpc\n");
  EXPECT_EQ(unknown.error, "negotiation I/O: parse: no valid protocols in request");
  EXPECT_EQ(unknown.answer, "");
  // Nothing sent: after the header time the connection counts as JSON-RPC.
  const Probe silent = probe("");
  ASSERT_TRUE(silent.outcome);
  EXPECT_TRUE(std::get<Fallback>(*silent.outcome).buffered.empty());
}

TEST(Fennic, ServesEnvelopesOnItsSocketAndEndsABadConnection) {
  testing::TempDir dir;
  const auto socket = dir.file("run/orvane.fennic.sock");
  boost::asio::io_context io;
  std::stop_source stop;
  auto done = boost::asio::co_spawn(
      io, serve_fennic(socket, FennicHandler(std::chrono::steady_clock::now()), io.get_executor(), stop.get_token()),
      boost::asio::use_future);
  // The server needs a thread of its own, because the client below uses blocking socket calls.
  std::thread runner([&] { io.run(); });
  // Waits for the server to create its socket file, at most 500 times 5 ms, about 2.5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed and one byte is held back, so the path stays null-terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Two requests in one write, answered in order with their ids.
  std::vector<std::uint8_t> out = fennic::frame(fennic::encode_request({41, fennic::request::HealthCheck{}}));
  const auto second = fennic::frame(fennic::encode_request(
      {42, fennic::request::UiRenderGraph{fennic::RenderRequest{{}, {}, 10000, 10000, "svg", {}, std::nullopt}}}));
  out.insert(out.end(), second.begin(), second.end());
  ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  fennic::FrameReader frames;
  std::vector<fennic::ResponseEnvelope> got;
  std::uint8_t buf[4096];
  // A stream read may bring part of a frame or several at once, so the reader collects bytes and
  // the inner loop takes out each complete frame. A read of 0 or -1 fails the test instead of
  // looping on.
  while (got.size() < 2) {
    const ssize_t n = read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    frames.feed(std::span(buf, static_cast<std::size_t>(n)));
    while (auto p = frames.next()) got.push_back(fennic::decode_response(*p));
  }
  EXPECT_EQ(got[0].request_id, 41u);
  const auto& health = std::get<fennic::HealthStatus>(got[0].response);
  EXPECT_EQ(health.status, "healthy");
  // The handler's start time was taken moments ago, and uptime is counted in whole seconds.
  EXPECT_EQ(health.uptime_seconds, 0u);
  EXPECT_EQ(health.capabilities.front(), "ui.render");
  const auto& render = std::get<fennic::RenderResponse>(got[1].response);
  // A render that cannot be served is still an answer under its own id, with success false and an
  // error, and it leaves the connection open.
  EXPECT_FALSE(render.success);
  ASSERT_TRUE(render.error);
  EXPECT_EQ(render.width, 0u);
  // A case index of 7 ends the connection without an answer.
  const std::uint8_t bad[] = {0, 0, 0, 2, 1, 7};
  // The frame is well formed, with length 2 in four bytes, high byte first, and then two body
  // bytes, so it is the content that gets refused.
  ASSERT_EQ(write(fd, bad, sizeof bad), 6);
  // A read of 0 is end of stream: the server closed the connection and sent nothing before that.
  EXPECT_EQ(read(fd, buf, sizeof buf), 0);
  close(fd);

  // Posted so that the stop request, and the callbacks it runs, execute on the loop's thread
  // alongside the server's own handlers.
  boost::asio::post(io, [&] { stop.request_stop(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  runner.join();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(Fennic, FixedAnswers) {
  // A start time three seconds in the past gives an uptime of 3 without any sleeping.
  const FennicHandler handler(std::chrono::steady_clock::now() - std::chrono::seconds(3));
  EXPECT_TRUE(std::get<1>(handler.answer(fennic::request::DiscoveryFindCapability{""})).empty());
  const auto metrics = std::get<fennic::VeltanMetrics>(handler.answer(fennic::request::MetricsGet{}));
  EXPECT_EQ(metrics.uptime_seconds, 3u);
  EXPECT_FALSE(metrics.cpu_percent);
  const auto version = std::get<fennic::VersionInfo>(handler.answer(fennic::request::VersionGet{}));
  EXPECT_EQ(version.version, "1.7.0");
  EXPECT_EQ(version.fennic_version, "0.37");
  EXPECT_EQ(version.jsonrpc_version, "2.0");
}

}  // namespace
}  // namespace orvane::server
