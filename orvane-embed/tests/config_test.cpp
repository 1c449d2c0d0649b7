/*
 * Checks how the embedding's configuration is read from JSON, what its defaults and names are, and
 * that a bridge handle passes a shutdown on. The reading tests run tables of texts through
 * read_embed_config_json(): one compares whole configurations or expects a failure, the other pins
 * the exact error messages. Cases are independent of each other, and a trace names the text that
 * failed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/core/serial/source.hpp"
#include "orvane/embed/config.hpp"

namespace orvane::embed {
namespace {

// Gives the defaults for a platform with one case's changes on top, so a case states just what
// differs. The lambdas capture nothing and so convert to the plain function pointer.
EmbedConfig with(Platform p, void (*change)(EmbedConfig&) = nullptr) {
  EmbedConfig c(p);
  if (change) change(c);
  return c;
}

TEST(EmbedConfigTest, ReadsObjectsAndArraysWithTheirDefaults) {
  struct Case {
    const char* json;
    std::optional<EmbedConfig> expected;  // none: the read fails
  };
  // Covers the two accepted forms. An object needs just its platform, ignores unknown members and
  // reads a null port or path as unset; a display, if given, must be complete. An array goes by
  // position: platform, display, port, path, logging. Four elements are enough, since logging has
  // a default, but one, three or six are refused.
  const std::vector<Case> cases = {
      {R"({"platform":"wasm"})", with(Platform::Wasm)},
      {R"({"platform":{"wasm":null}})", with(Platform::Wasm)},
      {R"({"platform":"console","logging":false,"tcp_port":9000,"socket_path":"/run/x.sock"})",
       with(Platform::Console,
            [](EmbedConfig& c) {
              // Fields set here differ from the defaults, so a member that was read but not stored
              // would show up.
              c.logging = false;
              c.tcp_port = 9000;
              c.socket_path = "/run/x.sock";
            })},
      {R"({"platform":"ios","extra":[1,{"a":2}]})", with(Platform::Ios)},
      {R"({"platform":"android","tcp_port":null,"socket_path":null})", with(Platform::Android)},
      {R"({"platform":"desktop","display":{"width":800,"height":600,"density":2,"dark_mode":true,"locale":"de-DE"}})",
       with(Platform::Desktop, [](EmbedConfig& c) { c.display = {800, 600, 2.0f, true, "de-DE"}; })},
      {R"(["desktop",{"width":1,"height":2,"density":0.5,"dark_mode":false,"locale":""},65535,null])",
       with(Platform::Desktop,
            [](EmbedConfig& c) {
              c.display = {1, 2, 0.5f, false, ""};
              // The highest port 16 bits can hold; 70000 and -1 below are refused.
              c.tcp_port = 65535;
            })},
      {R"(["ios",{"width":1,"height":2,"density":1,"dark_mode":false,"locale":"x"},null,"/s",false])",
       with(Platform::Ios,
            [](EmbedConfig& c) {
              c.display = {1, 2, 1.0f, false, "x"};
              c.socket_path = "/s";
              // The fifth element, which the array before left out and so kept at true.
              c.logging = false;
            })},
      {R"({"platform":"desktop","display":{"width":800}})", std::nullopt},
      {R"({"platform":"Desktop"})", std::nullopt},
      {R"({"platform":"tv"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"platform":"ios","platform":"ios"})", std::nullopt},
      {R"({"platform":"ios","tcp_port":70000})", std::nullopt},
      {R"({"platform":"ios","tcp_port":-1})", std::nullopt},
      {R"({"platform":null})", std::nullopt},
      {R"(["desktop"])", std::nullopt},
      {R"(["desktop",{"width":1,"height":2,"density":1,"dark_mode":false,"locale":"x"},null])", std::nullopt},
      {R"(["desktop",{"width":1,"height":2,"density":1,"dark_mode":false,"locale":"x"},null,null,true,1])",
       std::nullopt},
      {R"("desktop")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Stays empty if the read throws, which is what a case with nullopt expects.
    std::optional<EmbedConfig> got;
    std::string error;
    try {
      got = read_embed_config_json(c.json);
    } catch (const core::serial::ReadError& e) {
      error = e.what();
    }
    // Compares the optionals, so a missing failure and an unwanted one both show, the latter with
    // the reader's message.
    EXPECT_EQ(got, c.expected) << error;
  }
}

TEST(EmbedConfigTest, FailuresNameTheFault) {
  // Columns count from 1 and point at the last character read when the fault is found. In the
  // duplicate case the second key runs from column 19 to its closing quote at 28; for the unknown
  // name it is the closing quote of the value, at 21.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({})", "missing field `platform` at line 1 column 2"},
      {R"({"platform":"ios","platform":"ios"})", "duplicate field `platform` at line 1 column 28"},
      {R"({"platform":"Desktop"})",
       "unknown variant `Desktop`, expected one of `desktop`, `android`, `ios`, `wasm`, `console` at line 1 column 21"},
      {R"({"platform":"desktop","display":{"width":800}})", "missing field `height` at line 1 column 45"},
      {R"(["desktop"])", "invalid length 1, expected struct EmbedConfig with 5 elements at line 1 column 11"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    try {
      (void)read_embed_config_json(json);
      // Without this, a text that is read successfully would pass, as the comparison sits in the
      // catch block.
      ADD_FAILURE() << "read without an error";
    } catch (const core::serial::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// Pins the values that the `expected` configurations above are built on.
TEST(EmbedConfigTest, DefaultsAndTexts) {
  const EmbedConfig c(Platform::Android);
  EXPECT_EQ(c.display, (PlatformConfig{1920, 1080, 1.0f, false, "en-US"}));
  EXPECT_FALSE(c.tcp_port);
  EXPECT_FALSE(c.socket_path);
  EXPECT_TRUE(c.logging);
  const std::vector<std::pair<Platform, const char*>> names = {{Platform::Desktop, "desktop"},
                                                               {Platform::Android, "android"},
                                                               {Platform::Ios, "ios"},
                                                               {Platform::Wasm, "wasm"},
                                                               {Platform::Console, "console"}};
  for (const auto& [p, text] : names) EXPECT_EQ(platform_text(p), text);
  // Host and port are joined by a plain colon, and an IPv6 host gets no brackets.
  EXPECT_EQ((WsBridgeConfig{"::1", 9}.addr()), "::1:9");
}

// The handle is given the signal, and the request must show in the test's own object as well as in
// the handle's.
TEST(WsBridgeTest, HandleShutdownReachesTheSignal) {
  const core::ShutdownSignal signal;
  WsBridgeHandle handle(signal);
  // Checked first, so that the later result can be put down to shutdown().
  EXPECT_FALSE(signal.requested());
  handle.shutdown();
  EXPECT_TRUE(signal.requested());
  EXPECT_TRUE(handle.signal().requested());
}

}  // namespace
}  // namespace orvane::embed
