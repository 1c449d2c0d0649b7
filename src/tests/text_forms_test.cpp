// Debug forms of the command record and of texts, and lossy UTF-8 of system names.

#include <gtest/gtest.h>

#include "cli.hpp"
#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/env.hpp"

namespace orvane {
namespace {

// The expected strings pin both the order of the members and the defaults of the ones left unset,
// such as refresh_rate 60 and workers 4, so changing a default breaks this test.
TEST(CommandsDebug, VariantAndMembersInOrder) {
  using namespace cli::commands;
  EXPECT_EQ(cli::debug(Status{true, "text"}), "Status { verbose: true, format: \"text\" }");
  EXPECT_EQ(cli::debug(Tui{}), "Tui { scenario: None, refresh_rate: 60 }");
  Web web;
  web.port = 9000;
  web.allowed_origins = {"http://a", ""};
  // The largest 64-bit unsigned value, which a detour through a signed or floating type would
  // print differently.
  web.cache_ttl = 18446744073709551615u;
  EXPECT_EQ(cli::debug(web),
            "Web { port: Some(9000), bind: None, scenario: None, docroot: None, backend: \"filesystem\", ipc: false, "
            "ipc_port: None, workers: 4, strip_sources: false, cache_ttl: Some(18446744073709551615), spa: false, "
            "allowed_origins: [\"http://a\", \"\"] }");
  // The five values fill scenario, no_audio, port, bind and socket in that order; the scenario
  // carries quotes and a line feed so that escaping inside Some is checked too.
  EXPECT_EQ(cli::debug(Live{"a \"b\"\n", true, std::nullopt, "::1", "/s.sock"}),
            "Live { scenario: Some(\"a \\\"b\\\"\\n\"), no_audio: true, port: None, bind: Some(\"::1\"), "
            "socket: Some(\"/s.sock\") }");
}

TEST(DebugForm, QuotedEscapes) {
  EXPECT_EQ(debug_form::quoted("plain ✅"), "\"plain ✅\"");
  // The length 6 is needed: without it the string would end at the embedded zero byte and the last
  // two characters would go untested.
  EXPECT_EQ(debug_form::quoted(std::string("\\\t\r\0\x01\x7f", 6)), "\"\\\\\\t\\r\\0\\u{1}\\u{7f}\"");
}

TEST(LossyUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xe2\x82z", "a\xef\xbf\xbdz"},          // truncated sequence: one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
      {"\xf0\x9f\x8c\xb8", "\xf0\x9f\x8c\xb8"},  // 🌸
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::env::utf8_lossy(in), out);
}

}  // namespace
}  // namespace orvane
