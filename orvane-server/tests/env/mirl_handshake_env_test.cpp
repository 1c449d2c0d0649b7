// The server handshake in both framings against the fake security provider, and the faults of
// the provider and of the client. Reads the family seed from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/mirl.hpp"
#include "orvane/server/line_loop.hpp"
#include "orvane/server/mirl_handshake.hpp"
#include "orvane/testing/fake_security_provider.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::server {
namespace {

using ipc::mirl::MirlHandshakeError;
using nlohmann::json;
using testing::FakeSecurityProvider;
using Fault = FakeSecurityProvider::Fault;

// At most one of server and server_error is filled, depending on whether the handshake returned or
// threw a MirlHandshakeError.
struct Outcome {
  std::optional<HandshakeResult> server;
  std::string server_error;
  std::vector<std::string> client_got;  // what the client read, one message each
};

boost::asio::awaitable<void> write_message(core::TransportStream& s, const std::string& text, MirlFraming framing) {
  std::string bytes = text;
  if (framing == MirlFraming::JsonLine) {
    bytes += '\n';
  } else {
    // The length goes first, highest byte first: a text of 300 bytes is preceded by 00 00 01 2C in
    // hex.
    const auto n = static_cast<std::uint32_t>(text.size());
    const char head[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    bytes.insert(0, head, 4);
  }
  co_await s.write_all(boost::asio::buffer(bytes));
}

boost::asio::awaitable<std::string> read_message(StreamReader& r, MirlFraming framing) {
  std::string out;
  if (framing == MirlFraming::JsonLine) {
    co_await r.read_line(out);
    // Without its newline a line compares equal to the same message read from a length-prefixed
    // frame.
    if (!out.empty() && out.back() == '\n') out.pop_back();
  } else if (co_await r.read_exact(out, 4)) {
    const auto* b = reinterpret_cast<const unsigned char*>(out.data());
    // The length is worked out from the four bytes before the call starts, so the same string can
    // then receive the body.
    co_await r.read_exact(out, (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
  }
  co_return out;
}

// The client plays the seed holder: its hello, then the answer to the challenge it received.
Outcome run_handshake(const MirlHandshakeConfig& config, MirlFraming framing, const std::string& seed,
                      std::string first_bytes = {}) {
  // Both ends run as coroutines on this one context over a connected socket pair, so the test
  // needs neither a second thread for the client nor a listening socket.
  boost::asio::io_context io;
  boost::asio::local::stream_protocol::socket a(io), b(io);
  boost::asio::local::connect_pair(a, b);
  core::TransportStream server_side(std::move(a)), client_side(std::move(b));
  Outcome out;
  // The lambda captures locals by reference. They stay valid because io.run() below returns after
  // both coroutines have finished.
  auto server = [&]() -> boost::asio::awaitable<void> {
    StreamReader reader(server_side);
    try {
      out.server = co_await perform_server_handshake(reader, config, framing);
    } catch (const MirlHandshakeError& e) {
      out.server_error = e.what();
    }
    // Closing after a failure as well ends a read on which the client may still be waiting;
    // otherwise io.run() would not return.
    server_side.close();
  };
  auto client = [&]() -> boost::asio::awaitable<void> {
    StreamReader reader(client_side);
    // Given bytes replace the hello exactly as they are, with no framing added, so a test can send
    // a broken header.
    if (!first_bytes.empty()) {
      co_await client_side.write_all(boost::asio::buffer(first_bytes));
    } else {
      co_await write_message(client_side, R"({"client_ephemeral_pub":"cpub","protocol":"mirl","version":1})", framing);
    }
    const std::string hello = co_await read_message(reader, framing);
    out.client_got.push_back(hello);
    // With exceptions turned off, bad text gives a discarded value. That is not an object, so the
    // client stops here, as it does for an error message without a challenge.
    const json server_hello = json::parse(hello, nullptr, false);
    if (!server_hello.is_object() || !server_hello.contains("challenge")) co_return;
    const json answer = {{"preferred_cipher", "chacha20-poly1305"},
                         {"response", FakeSecurityProvider::challenge_response(seed, server_hello["challenge"].get<std::string>())}};
    co_await write_message(client_side, answer.dump(), framing);
    out.client_got.push_back(co_await read_message(reader, framing));
  };
  boost::asio::co_spawn(io, server(), boost::asio::detached);
  // The lambda is handed over uncalled so that co_spawn keeps the closure alive for as long as its
  // coroutine runs.
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    try {
      co_await client();
    } catch (const std::exception&) {
    }
  }, boost::asio::detached);
  io.run();
  return out;
}

// Gives each test the same seed setting and a temporary directory for the provider's socket.
class Handshake : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed so that a value from the surrounding environment cannot supply a seed of its own.
    unsetenv("FAMILY_SEED");
    // The blanks are deliberate: the tests expect the provider to receive the seed without them.
    setenv("MIRL_FAMILY_SEED", "  seed-1 ", 1);
  }
  MirlHandshakeConfig config_for(const FakeSecurityProvider& p) const {
    return MirlHandshakeConfig{p.socket_path(), "fam1", std::chrono::milliseconds(300)};
  }
  testing::TempDir dir_;
};

// Runs the full exchange once in each framing and compares the provider's requests, the client's
// messages and the returned result.
TEST_F(Handshake, BothFramingsRelayToTheProviderAndReturnTheSessionKey) {
  for (const MirlFraming framing : {MirlFraming::LengthPrefixed, MirlFraming::JsonLine}) {
    FakeSecurityProvider provider(dir_.file("sec/security-fam1.sock"), {.seed = "seed-1"});
    const Outcome out = run_handshake(config_for(provider), framing, "seed-1");
    // Has to stop the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(out.server) << out.server_error;
    EXPECT_EQ(out.server->cipher, "chacha20-poly1305");
    EXPECT_EQ(out.server->session_id, "sess-1");
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 3u);
    const json create = json::parse(requests[0]);
    // The seed arrives trimmed and in base64, next to the public value from the client's hello.
    EXPECT_EQ(create["params"], json({{"client_ephemeral_pub", "cpub"}, {"family_seed", encode_base64("seed-1")}}));
    EXPECT_EQ(json::parse(requests[2])["params"],
              json({{"bond_type", "Covalent"}, {"preferred_cipher", "chacha20-poly1305"}, {"session_id", "sess-1"}}));
    ASSERT_TRUE(out.server->session_key);
    const json hello = json::parse(out.client_got[0]);
    // The expected key is computed from the server public value that the client read, so this also
    // shows that the provider's value reached the client unchanged.
    EXPECT_EQ(*out.server->session_key, FakeSecurityProvider::session_key_for("seed-1", "cpub",
                                                                              hello["server_ephemeral_pub"].get<std::string>()));
    // The first 14 characters are compared as text because the order of members is lost once the
    // message is parsed. The challenge has to come first.
    EXPECT_EQ(out.client_got[0].substr(0, 14), R"({"challenge":")");
    EXPECT_EQ(json::parse(out.client_got[1]), json({{"cipher", "chacha20-poly1305"}, {"session_id", "sess-1"}, {"status", "ok"}}));
    // The next round opens a provider on the same socket path, so this one is stopped first.
    provider.peer().stop();
  }
}

// Each fault ends in one of two ways: an error whose text contains the given part, or a handshake
// that succeeds in spite of it.
TEST_F(Handshake, ProviderAnswersAndFaults) {
  struct Case {
    Fault fault;
    MirlFraming framing;
    const char* error;        // empty: the handshake succeeds
    const char* client_last;  // the last message the client read
  };
  // An empty or null client_last skips the comparison of the client's last message. Refuse does
  // reach the client, with its reason, while NoCipher succeeds and reports the cipher as the
  // string "null".
  const Case cases[] = {
      {Fault::Refuse, MirlFraming::LengthPrefixed, "MIRL verify failed: refused by provider",
       R"({"error":"handshake_failed","reason":"refused by provider"})"},
      {Fault::ProviderError, MirlFraming::JsonLine, "MIRL provider error: {\"code\":-32000,\"message\":\"provider unavailable\"}", ""},
      {Fault::Hang, MirlFraming::LengthPrefixed, "read RPC response: ", ""},
      {Fault::Close, MirlFraming::JsonLine, "RPC ", ""},
      {Fault::NoCipher, MirlFraming::JsonLine, "", R"({"cipher":"null","session_id":"sess-1","status":"ok"})"},
      {Fault::BadKey, MirlFraming::LengthPrefixed, "", nullptr},
  };
  for (const Case& c : cases) {
    FakeSecurityProvider provider(dir_.file("sec/security-fam1.sock"), {.seed = "seed-1", .fault = c.fault});
    const Outcome out = run_handshake(config_for(provider), c.framing, "seed-1");
    const std::string label = std::to_string(static_cast<int>(c.fault));
    if (*c.error) {
      EXPECT_THAT(out.server_error, ::testing::HasSubstr(c.error)) << label;
      EXPECT_FALSE(out.server) << label;
    } else {
      ASSERT_TRUE(out.server) << label << out.server_error;
      // A key that cannot be used is dropped without failing the handshake, so the result carries
      // no session key.
      if (c.fault == Fault::BadKey) {
        EXPECT_FALSE(out.server->session_key);
      }
    }
    if (c.client_last && *c.client_last) {
      ASSERT_FALSE(out.client_got.empty()) << label;
      EXPECT_EQ(out.client_got.back(), c.client_last) << label;
    }
    provider.peer().stop();
  }
}

// With no seed set, the request must leave the member out instead of sending an empty or made-up
// value. The handshake then succeeds with a provider that does not ask for a seed and fails with
// one that does.
TEST_F(Handshake, WithoutASeedNothingStandsInForIt) {
  unsetenv("MIRL_FAMILY_SEED");
  for (const Fault fault : {Fault::None, Fault::NeedsSeed}) {
    FakeSecurityProvider provider(dir_.file("sec/security-fam1.sock"), {.seed = "seed-1", .fault = fault});
    const Outcome out = run_handshake(config_for(provider), MirlFraming::LengthPrefixed, "seed-1");
    EXPECT_EQ(out.server.has_value(), fault == Fault::None) << out.server_error;
    ASSERT_FALSE(provider.requests().empty());
    EXPECT_FALSE(json::parse(provider.requests()[0])["params"].contains("family_seed"));
    provider.peer().stop();
  }
}

// Expects an error and an empty request list, which together show that the refusal came before the
// seed was sent.
TEST_F(Handshake, TheSeedGoesOnlyToAPrivateProviderSocket) {
  FakeSecurityProvider provider(dir_.file("open/security-fam1.sock"), {.seed = "seed-1"});
  // Mode 0755 lets group and others enter the directory, so the socket in it no longer counts as
  // private.
  chmod(dir_.file("open").c_str(), 0755);
  const Outcome out = run_handshake(config_for(provider), MirlFraming::LengthPrefixed, "seed-1");
  EXPECT_THAT(out.server_error, ::testing::StartsWith("MIRL provider " + provider.socket_path().string() + ": "));
  EXPECT_TRUE(provider.requests().empty());
  // A socket that does not exist is reported with the same opening words.
  const MirlHandshakeConfig missing{dir_.file("none/x.sock"), "fam1", std::chrono::milliseconds(300)};
  EXPECT_THAT(run_handshake(missing, MirlFraming::JsonLine, "seed-1").server_error, ::testing::StartsWith("MIRL provider "));
}

// One provider serves all runs, because each hello must fail before the provider is contacted; the
// last check confirms that.
TEST_F(Handshake, OversizedAndMalformedHellos) {
  FakeSecurityProvider provider(dir_.file("sec/security-fam1.sock"), {.seed = "seed-1"});
  const auto config = config_for(provider);
  // The four bytes encode 65537, one above the limit. No body follows, so the length alone causes
  // the refusal. The explicit size of 4 keeps the zero bytes, which would otherwise end the
  // string.
  EXPECT_EQ(run_handshake(config, MirlFraming::LengthPrefixed, "s", std::string("\x00\x01\x00\x01", 4)).server_error,
            "read ClientHello: MIRL frame too large: 65537 > 65536");
  // A length of zero is a valid frame, and its empty body then fails in the parser.
  EXPECT_THAT(run_handshake(config, MirlFraming::LengthPrefixed, "s", std::string("\x00\x00\x00\x00", 4)).server_error,
              ::testing::StartsWith("parse ClientHello: "));
  EXPECT_THAT(run_handshake(config, MirlFraming::JsonLine, "s", "not json\n").server_error,
              ::testing::StartsWith("parse JSON line: "));
  // The reader's own messages, never the JSON library's, whatever the peer sent.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const auto framed = [](const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 8 & 0xff),
                       static_cast<char>(n & 0xff)} + body;
  };
  struct Case {
    MirlFraming framing;
    std::string sent;
    std::string error;  // the start of the server's error
  };
  // The first 60,000 characters of deep are all opening brackets. That stays below the frame limit
  // of 65536, so the nesting is what gets refused, not the size. The byte ff is not valid UTF-8,
  // and for it just the start of the message is fixed.
  const Case cases[] = {
      {MirlFraming::LengthPrefixed, framed("hello"), "parse ClientHello: expected value at line 1 column 1"},
      {MirlFraming::LengthPrefixed, framed(deep.substr(0, 60'000)), "parse ClientHello: recursion limit exceeded"},
      {MirlFraming::LengthPrefixed, framed("{\"a\":\"\xff\"}"), "parse ClientHello: "},
      {MirlFraming::JsonLine, deep.substr(0, 60'000) + "\n", "parse JSON line: recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    const std::string error = run_handshake(config, c.framing, "s", c.sent).server_error;
    EXPECT_THAT(error, ::testing::StartsWith(c.error)) << c.sent.substr(0, 16);
    // The JSON library puts this text into its own exception messages, so finding it would mean
    // that one had leaked through.
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("json.exception")));
  }
  EXPECT_TRUE(provider.requests().empty());
}

}  // namespace
}  // namespace orvane::server
