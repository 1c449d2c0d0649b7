/*
 * Tests the MIRL frame format, a four-byte big-endian length followed by the payload, and the
 * client handshake that runs over it. Frame tests read from a Pair, whose thread feeds raw bytes
 * into a connected socket while the test runs the io_context. Handshake tests use a HandshakePeer,
 * which answers the client's frames from a list and lets the test inspect what was sent. Spawned
 * coroutines make no progress until run() is called, so a future is read only after that.
 */
#include "orvane/ipc/mirl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/net/transport.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc::mirl;
using orvane::core::TransportEndpoint;
using orvane::core::TransportStream;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;
using nlohmann::json;
namespace asio = boost::asio;

namespace {

// Our end of a socket pair; a thread writes `bytes` to the other end and closes it.
struct Pair {
  // Declared before the stream so that it is destroyed after it; a socket must not outlive its
  // io_context.
  asio::io_context io;
  std::optional<TransportStream> ours;
  std::thread writer;

  explicit Pair(std::string bytes) {
    TransportStream::unix_socket a(io);
    auto b = std::make_shared<TransportStream::unix_socket>(io);
    asio::local::connect_pair(a, *b);
    ours.emplace(std::move(a));
    // The write blocks once the socket buffers are full, so it needs a thread of its own while the
    // test reads. Errors go into ec because an exception leaving the thread would end the process.
    // Closing the socket afterwards is what gives the reader its end of stream.
    writer = std::thread([b, bytes = std::move(bytes)] {
      boost::system::error_code ec;
      asio::write(*b, asio::buffer(bytes), ec);
      b->close();
    });
  }
  // A thread must be joined before it is destroyed. Our end is still open at this point, so
  // whatever a test leaves unread has to fit in the socket buffers, or the writer never finishes.
  ~Pair() { writer.join(); }
};

std::string frame_error(const std::string& bytes) {
  Pair p(bytes);
  // The coroutine reaches p through the closure, not through a copy, so the closure has to stay
  // alive until run() returns. Calling a temporary lambda here would leave the coroutine with a
  // dangling capture.
  auto task = [&]() -> asio::awaitable<std::string> {
    try {
      co_await read_frame(*p.ours);
    } catch (const FrameError& e) {
      co_return e.what();
    }
    co_return "no error";
  };
  auto f = asio::co_spawn(p.io, task(), asio::use_future);
  p.io.run();
  return f.get();
}

// Most significant byte first: 3 becomes 00 00 00 03, and 16777217 becomes 01 00 00 01.
std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A handshake peer: each request frame is answered with the next of `replies`.
struct HandshakePeer {
  TempDir dir;
  // Must come before peer, whose initializer copies it into the script, just as it uses dir. The
  // script holds its own share of the counter.
  std::shared_ptr<std::atomic<std::size_t>> turn = std::make_shared<std::atomic<std::size_t>>(0);
  FakePeer peer;

  explicit HandshakePeer(std::vector<std::string> replies)
      : peer(FakePeer::unix_socket(dir.file("mirl.sock"),
                                   {Script::frames([t = turn, replies](const std::string&) -> std::optional<std::string> {
                                     const std::size_t i = t->fetch_add(1);
                                     // Once the replies are used up the client gets no further
                                     // frame, which is how a one-reply list makes the read of
                                     // HandshakeComplete fail.
                                     if (i >= replies.size()) return std::nullopt;
                                     return replies[i];
                                   })})) {}

  HandshakeResult run(const MirlClientConfig& config) {
    // The closure is a temporary, but it lives to the end of the return statement, by which time
    // run_async has the result.
    return run_async([&]() -> asio::awaitable<HandshakeResult> {
      auto stream = co_await orvane::core::connect_transport(TransportEndpoint::uds(peer.socket_path()));
      co_return co_await perform_client_handshake(stream, config);
    }());
  }
};

MirlClientConfig config_with(std::string seed) {
  MirlClientConfig c;
  c.family_seed = std::move(seed);
  return c;
}

}  // namespace

TEST(MirlFrame, ReadLimitsAndEndsOfStream) {
  Pair ok(be32(3) + "abc" + be32(0));
  auto two = [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto first = co_await read_frame(*ok.ours);
    auto second = co_await read_frame(*ok.ours);
    co_return std::pair{first, second};
  };
  auto f = asio::co_spawn(ok.io, two(), asio::use_future);
  ok.io.run();
  EXPECT_EQ(f.get(), (std::pair<std::string, std::string>{"abc", ""}));

  // One more than the limit is refused on the header alone: only one payload byte follows, yet the
  // error is about size and not about a short read.
  EXPECT_EQ(frame_error(be32(16777217) + "x"), "MIRL frame too large: 16777217 > 16777216");
  // The explicit length keeps the two zero bytes, which a plain C string would drop. A stream that
  // ends inside the header gives a different text from one that ends inside the payload, as the
  // next line shows.
  EXPECT_EQ(frame_error(std::string("\0\0", 2)), "unexpected end of file");
  EXPECT_EQ(frame_error(be32(10) + "abcde"), "early eof");
}

TEST(MirlFrame, LargestAcceptedFrameAndWriteForm) {
  const std::string big(max_frame_len, 'z');
  Pair p(be32(max_frame_len) + big);
  auto f = asio::co_spawn(p.io, read_frame(*p.ours), asio::use_future);
  p.io.run();
  EXPECT_EQ(f.get().size(), max_frame_len);

  // What write_frame puts on the stream, read back raw from the other end.
  asio::io_context io;
  TransportStream::unix_socket a(io), b(io);
  asio::local::connect_pair(a, b);
  TransportStream ours(std::move(a));
  // No thread is needed here: the frame is just 4 + 2 bytes, so it fits in the socket buffer and
  // can be read after the write is done.
  auto w = asio::co_spawn(io, write_frame(ours, "{}"), asio::use_future);
  io.run();
  w.get();
  char buf[6];
  asio::read(b, asio::buffer(buf));
  EXPECT_EQ(std::string(buf, 6), be32(2) + "{}");
}

TEST(MirlClientHello, HexAndChallengeResponse) {
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xFF);
  EXPECT_EQ(bytes_to_hex(ff), std::string(64, 'f'));
  std::array<std::uint8_t, 32> mixed{};
  mixed[0] = 0x0A;
  mixed[31] = 0xB0;
  EXPECT_EQ(bytes_to_hex(mixed), "0a" + std::string(60, '0') + "b0");
  // RFC 4231, test case 2.
  EXPECT_EQ(compute_challenge_response("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const auto a = generate_ephemeral_pub();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, generate_ephemeral_pub());
}

TEST(MirlClientHello, ConfigFromEnvironment) {
  struct Case {
    orvane::testing::EnvVars env;
    std::optional<std::string> seed;
  };
  // A blank MIRL_FAMILY_SEED yields no configuration and does not fall through to FAMILY_SEED,
  // which is used only when the first is unset. White space around the seed is trimmed.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"MIRL_FAMILY_SEED", "  \t"}, {"FAMILY_SEED", "other"}}, std::nullopt},
      {{{"MIRL_FAMILY_SEED", "seed-1\n"}, {"FAMILY_SEED", "other"}}, "seed-1"},
      {{{"FAMILY_SEED", " fallback "}}, "fallback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane::testing::run_isolated(c.env, [&] {
                const auto config = MirlClientConfig::from_env();
                const bool same = config ? c.seed && config->family_seed == *c.seed &&
                                               config->preferred_cipher == "chacha20-poly1305"
                                         : !c.seed;
                return same ? 0 : 1;
              }),
              0)
        << (c.seed ? *c.seed : "no configuration");
  }
}

TEST(MirlHandshake, FourMessagesOnTheWire) {
  // The two replies carry different session ids so that the result shows which one wins: "s-2"
  // from the final message replaces "s-1".
  HandshakePeer p({R"({"challenge":"c-123","session_id":"s-1","server_ephemeral_pub":"ab","version":1})",
                   R"({"cipher":"chacha20-poly1305","session_id":"s-2","status":"ok"})"});
  const auto result = p.run(config_with("family-seed"));
  EXPECT_EQ(result.cipher, "chacha20-poly1305");
  EXPECT_EQ(result.session_id, "s-2");

  const auto requests = p.peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(std::regex_match(requests[0],
                               std::regex(R"(\{"client_ephemeral_pub":"[0-9a-f]{64}","protocol":"mirl","version":1\})")))
      << requests[0];
  EXPECT_EQ(requests[1], R"({"preferred_cipher":"chacha20-poly1305","response":")" +
                             compute_challenge_response("family-seed", "c-123") + R"("})");
}

TEST(MirlHandshake, SessionFallbacksAndRefusals) {
  {
    // No session id in HandshakeComplete: the one of ServerHello (here its session_token).
    HandshakePeer p({R"({"challenge":"c","session_token":"tok"})", R"({})"});
    const auto r = p.run(config_with("k"));
    EXPECT_EQ(r.session_id, "tok");
    // A reply that names no cipher gives the text "null", not the cipher the client preferred.
    EXPECT_EQ(r.cipher, "null");
  }
  struct Case {
    std::vector<std::string> replies;
    std::string error;
  };
  // In the first reply a text error is passed on, and any other type becomes "unknown". In the
  // second reply the message comes from reason instead: without a text reason it is "handshake
  // rejected", even when error itself is a text.
  const Case cases[] = {
      {{R"({"error":"not a member"})"}, "MIRL verify failed: not a member"},
      {{R"({"error":{"code":1}})"}, "MIRL verify failed: unknown"},
      {{R"({"challenge":"c"})", R"({"error":5})"}, "MIRL verify failed: handshake rejected"},
      {{R"({"challenge":"c"})", R"({"error":"bad","reason":3})"}, "MIRL verify failed: handshake rejected"},
      {{R"({"challenge":"c"})", R"({"error":1,"reason":"wrong response"})"}, "MIRL verify failed: wrong response"},
      {{R"({"challenge":"c"})"}, "read HandshakeComplete: "},
      {{"not json"}, "parse ServerHello: "},
  };
  for (const auto& c : cases) {
    HandshakePeer p(c.replies);
    SCOPED_TRACE(c.error);
    if (const auto e = orvane::testing::catch_error<MirlHandshakeError>([&] { p.run(config_with("k")); })) {
      EXPECT_EQ(std::string(e->what()).rfind(c.error, 0), 0u) << e->what();
    }
  }
}
