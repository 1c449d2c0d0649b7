// The provider exchange against the fake peer, the manager's selection, fallback and sit-out on
// an injected clock, and the software backend's kept samples.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/audio/backends.hpp"
#include "orvane/audio/error.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::audio {
namespace {

using orvane::testing::FakePeer;
using orvane::testing::Script;
using ::testing::HasSubstr;

// The float 1.0 is the little-endian bytes 00 00 80 3F, which is "AACAPw==" in base64. The
// comparison is exact, so it also pins the key order and the newline that ends the request.
TEST(ProviderExchange, RequestLineAndReplyJudgement) {
  EXPECT_EQ(play_request_line(std::vector<float>{1.0f}, 48000),
            R"({"id":1,"jsonrpc":"2.0","method":"audio.play","params":{"channels":1,"data":"AACAPw==","format":"f32le","sample_rate":48000}})"
            "\n");
  EXPECT_THAT(play_request_line({}, 44100), HasSubstr(R"("data":"")"));
  struct Case {
    const char* reply;
    const char* error;  // nullptr: success
  };
  // A reply fails if it is not JSON or if it has an error member, even a null one; a bare 42
  // passes. The error object comes back with its keys sorted, so code precedes message although
  // the reply had them the other way round.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","result":{},"id":1})", nullptr},
      {" 42 ", nullptr},
      {R"({"error":null})", "audio.play error: null"},
      {R"({"error":{"message":"no","code":-32601}})", R"(audio.play error: {"code":-32601,"message":"no"})"},
      {"", "parse: "},
      {"{not json", "parse: "},
  };
  for (const auto& c : cases) {
    try {
      judge_reply(c.reply);
      // Reached when judge_reply accepted the reply, so a case that expected an error fails here.
      EXPECT_EQ(c.error, nullptr) << c.reply;
    } catch (const NetworkAudioError& e) {
      ASSERT_NE(c.error, nullptr) << c.reply << " -> " << e.what();
      // rfind with position 0 can match at the start alone, which makes this a prefix check; the
      // parser's own wording after "parse: " is left open.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST(ProviderExchange, OnlySocketsOfThisUserOrRoot) {
  orvane::testing::TempDir dir;
  // The peer has to stay alive through the loop, as it provides the socket that the accepted cases
  // name.
  auto peer = FakePeer::unix_socket(dir.file("a.sock"), {Script::canned("{}")});
  const std::string sock = dir.file("a.sock").string();
  const auto plain = dir.write("plain", "x").string();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {sock, sock},           {"unix://" + sock, sock}, {"a.sock", std::nullopt},
      {plain, std::nullopt},  {"/no/such.sock", std::nullopt}, {"http://127.0.0.1:1", std::nullopt},
      {"unix://", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(provider_socket_path(text), want) << text;
}

TEST(ProviderExchange, EveryFailureIsBoundedAndNamed) {
  orvane::testing::TempDir dir;
  orvane::core::Runtime rt({1, 1, "audio-test"});
  // Short enough for the hung peer, long enough for a busy machine's answers.
  const ProviderLimits quick{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                             std::chrono::milliseconds(1500), 1000, 1u << 20};
  struct Case {
    Script script;
    const char* prefix;  // nullptr: success; "": any failure
  };
  std::vector<Case> cases;
  // The reply is not valid JSON until {id} has been replaced by a number, so this success also
  // depends on the peer filling it in.
  cases.push_back({Script::canned(R"({"jsonrpc":"2.0","result":true,"id":{id}})"), nullptr});
  // A reply that ends without a newline is still accepted.
  cases.push_back({Script::no_line_end("7"), nullptr});
  cases.push_back({Script::canned(R"({"error":null,"id":{id}})"), "audio.play error: null"});
  cases.push_back({Script::silence(), "read: timed out"});
  cases.push_back({Script::early_close(), ""});  // write or parse, whichever the close meets first
  cases.push_back({Script::garbage(), "parse: "});
  // The 2 MiB line is twice the 1 MiB reply limit set in quick, so reading has to give up by size.
  cases.push_back({Script::huge_line(2u << 20), "read: reply over"});
  int n = 0;
  for (auto& c : cases) {
    // A fresh socket name for each case, p0.sock, p1.sock and so on, keeps one script's peer apart
    // from the next.
    const auto path = dir.file("p" + std::to_string(n++) + ".sock");
    auto peer = FakePeer::unix_socket(path, {c.script});
    std::optional<std::string> got;
    try {
      send_play_request(rt, path.string(), std::vector<float>(10, 0.5f), 44100, quick);
    } catch (const NetworkAudioError& e) {
      got = e.what();
    }
    if (!c.prefix) {
      // The streamed *got is evaluated only when the expectation fails, which is when got holds a
      // value.
      EXPECT_FALSE(got) << *got;
      continue;
    }
    // An ASSERT, because the next line dereferences got. The empty prefix of the early-close case
    // matches any message there.
    ASSERT_TRUE(got) << c.prefix;
    EXPECT_EQ(got->rfind(c.prefix, 0), 0u) << *got;
  }
  // Over the sample cap nothing is sent.
  const auto path = dir.file("cap.sock");
  auto peer = FakePeer::unix_socket(path, {Script::canned("{}")});
  // One sample over the limit of 1000. The zero connections checked next show that the refusal
  // comes before the socket is opened.
  EXPECT_THROW(send_play_request(rt, path.string(), std::vector<float>(1001, 0.0f), 44100, quick), NetworkAudioError);
  EXPECT_EQ(peer.connections(), 0u);
  // Nobody listening: a connect failure.
  try {
    // No peer was made for this name. The empty sample list is not refused beforehand, so the
    // error really comes from connecting.
    send_play_request(rt, dir.file("none.sock").string(), {}, 44100, quick);
    ADD_FAILURE();
  } catch (const NetworkAudioError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("connect: ", 0), 0u);
  }
}

// A clock moved by hand, so that the sit-out can pass without waiting. The time is held through a
// shared_ptr: the function given to the manager reads the same value that advance changes, even
// from a copy.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
  Clock clock() const {
    return [n = now] { return *n; };
  }
  void advance(std::chrono::seconds s) const { *now += s; }
};

// The provider answers with an error, so the first sound has to fall through to software, and
// later sounds have to stay there. The peer's connection count and the software buffer show where
// the samples went.
TEST(AudioManager, FailingProviderSitsOutThenReturns) {
  orvane::testing::TempDir dir;
  const auto sock = dir.file("audio.sock");
  auto peer = FakePeer::unix_socket(sock, {Script::canned(R"({"error":{"code":-1,"message":"busy"},"id":{id}})")});
  ManualClock clock;
  int discoveries = 0;
  orvane::core::Runtime rt({1, 1, "audio-test"});
  // The manager lives and dies inside the captured function, so the log checked below covers its
  // whole life.
  const std::string log = orvane::testing::capture_log([&] {
    AudioManager::Options o;
    o.runtime = &rt;
    o.discovery = [&]() -> std::optional<std::string> {
      ++discoveries;
      return "unix://" + sock.string();
    };
    o.device = parse_device("wav:" + dir.file("out.wav").string());
    o.clock = clock.clock();
    auto m = AudioManager::init(std::move(o));
    EXPECT_EQ(m.available_backends().size(), 3u);
    // Selection waits for the first sound: init lists three backends but makes none of them
    // active.
    EXPECT_FALSE(m.active_backend_metadata());
    const std::vector<float> beep(441, 0.25f);
    m.play_samples(beep, 44100);  // the provider fails; software takes over
    EXPECT_EQ(m.active_backend_metadata()->backend_type, BackendType::Software);
    m.play_samples(beep, 44100);
    EXPECT_EQ(peer.connections(), 1u);
    // Still on software after the sit-out: the active backend stays until it fails.
    clock.advance(std::chrono::seconds(31));
    m.play_samples(beep, 44100);
    EXPECT_EQ(peer.connections(), 1u);
    // Index 1 is software, after the provider. It holds 3 * 441 = 1323 samples, so the first
    // sound, which the provider refused, was replayed in full and not lost.
    EXPECT_EQ(std::get<SoftwareBackend>(m.backends()[1]).buffer().size(), 3 * 441u);
  });
  // Three sounds and a fallback still took a single discovery.
  EXPECT_EQ(discoveries, 1);
  // The log escapes quotes inside a message, hence the backslashes in the expected text.
  EXPECT_THAT(log, HasSubstr("Ecosystem audio playback failed: audio.play error: {\\\"code\\\":-1,\\\"message\\\":\\\"busy\\\"}"));
  EXPECT_THAT(log, HasSubstr("⚠️  Playback failed on Ecosystem Audio (capability discovery): Socket audio backend connection failed: audio.play error:"));
  EXPECT_THAT(log, HasSubstr("⏭️  Backend Ecosystem Audio (capability discovery) not available"));
  EXPECT_THAT(log, HasSubstr("🎵 Selected audio backend: Pure Tessik Software Synthesis"));
}

TEST(AudioManager, SelectionOrderAndSilentWithoutDevice) {
  ManualClock clock;
  const std::string log = orvane::testing::capture_log([&] {
    AudioManager::Options o;
    o.discovery = [] { return std::nullopt; };
    o.device = parse_device("none");
    o.clock = clock.clock();
    auto m = AudioManager::init(std::move(o));
    std::vector<std::string> names;
    // The provider is listed although discovery found nothing; being listed does not mean being
    // usable.
    for (const auto& md : m.available_backends()) names.push_back(md.name);
    EXPECT_THAT(names, ::testing::ElementsAre("Ecosystem Audio (capability discovery)", "Pure Tessik Software Synthesis",
                                              "Silent Mode"));
    m.play_samples(std::vector<float>(10, 0.1f), 44100);
    EXPECT_EQ(m.active_backend_metadata()->backend_type, BackendType::Silent);
  });
  const char* order[] = {"🎯 Selecting best audio backend...",
                         "⏭️  Backend Ecosystem Audio (capability discovery) not available",
                         "✅ Trying backend: Pure Tessik Software Synthesis",
                         "⚠️  Failed to initialize Pure Tessik Software Synthesis: Direct audio device not available: audio device is \\\"none\\\"",
                         "🎵 Selected audio backend: Silent Mode",
                         "🔇 Silent mode - skipping playback of 10 samples at 44100 Hz"};
  // Each search starts where the previous line was found, so the lines must appear in this order.
  // A missing line leaves the position alone, and the later ones are still checked.
  std::size_t at = 0;
  for (const char* line : order) {
    const auto found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
}

TEST(SoftwareBackend, KeepsTheLastThirtySeconds) {
  orvane::testing::TempDir dir;
  SoftwareBackend b(parse_device("wav:" + dir.file("o.wav").string()));
  b.initialize();
  std::vector<float> second(1000);
  // Each block is one second long and filled with its own number. Of 40 blocks the last 30 remain,
  // 30 * 1000 = 30000 samples, so the front is 10 and the back is 39.
  for (int i = 0; i < 40; ++i) {
    std::fill(second.begin(), second.end(), static_cast<float>(i));
    b.play_samples(second, 1000);
  }
  const auto kept = b.buffer();
  ASSERT_EQ(kept.size(), 30000u);
  EXPECT_EQ(kept.front(), 10.0f);
  EXPECT_EQ(kept.back(), 39.0f);
  // An empty sound neither adds to the kept samples nor clears them.
  b.play_samples({}, 1000);
  EXPECT_EQ(b.buffer().size(), 30000u);
}

}  // namespace
}  // namespace orvane::audio
