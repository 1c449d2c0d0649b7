// Filter directives and the three line layouts of the log output.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::core::log {
namespace {

// In `info,info=off,info` the third item replaces the first, as neither names a target. `info=off`
// remains, and its longer target decides for the target `info`, so the event is rejected.
TEST(LogFilter, DirectivesDecidePerTarget) {
  struct Case {
    const char* directives;
    const char* target;
    Level level;
    bool shown;
  };
  const Case cases[] = {
      {"info", "orvane", Level::Info, true},
      {"info", "orvane", Level::Debug, false},
      {"INFO", "anything::else", Level::Warn, true},
      {"debug", "orvane", Level::Trace, false},
      {"warn,orvane=debug", "orvane", Level::Debug, true},
      {"warn,orvane=debug", "orvane::dispatch", Level::Debug, true},
      {"warn,orvane=debug", "orvane_core::transport", Level::Info, false},
      {"warn,orvane=debug", "orvane_core::transport", Level::Warn, true},
      {"warn,orvane=debug", "orvanex", Level::Debug, false},  // module paths, not text prefixes
      {"orvane::web_mode=trace, error", "orvane::web_mode", Level::Trace, true},
      {"orvane::web_mode=trace, error", "orvane", Level::Warn, false},
      {"orvane=off,info", "orvane", Level::Error, false},
      {"orvane=debug", "other", Level::Error, false},  // no item covers it
      {"", "orvane", Level::Error, false},
      {"info,info=off,info", "info", Level::Info, false},
      {"debug,warn", "orvane", Level::Info, false},  // a later level-only item replaces the earlier
  };
  for (const Case& c : cases) {
    const Filter f = Filter::parse(c.directives);
    EXPECT_EQ(f.level_for(c.target).allows(c.level), c.shown) << c.directives << " / " << c.target;
  }
}

TEST(LogFilter, RejectsWhatIsNoDirective) {
  // The inputs reach different refusals: a word that is no level, an unknown level after `=`, a
  // missing target, a good item followed by a bad one, and brackets in the target. `info,nonsense`
  // shows that one faulty item rejects the whole list.
  for (const char* bad : {"verbose", "orvane=loud", "=debug", "info,nonsense", "orvane[span]=debug"}) {
    EXPECT_THROW(Filter::parse(bad), std::invalid_argument) << bad;
  }
  if (const auto e = orvane::testing::catch_error<std::invalid_argument>([&] { Filter::parse("verbose"); }, true)) {
    // The message must quote the faulty item, so that it can be found in a longer list.
    EXPECT_NE(std::string(e->what()).find("`verbose`"), std::string::npos) << e->what();
  }
}

class LogRender : public ::testing::Test {
 protected:
  // Renders one fixed warning with a text, an unsigned, a boolean and a float field. Time and
  // thread id are constants, so results can be compared literally. The message ends in a line feed
  // to show that it is replaced and does not break the line. The filter stays empty because
  // `render` does not read it.
  std::string line(Layout layout, bool color = false) {
    Options o;
    o.layout = layout;
    o.color = color;
    const auto here = std::source_location::current();
    return render(o, Level::Warn, "orvane::dispatch", "⚠️ said \"hi\"\n",
                  {{"mode", "server"}, {"port", std::uint16_t{9000}}, {"ok", true}, {"ratio", 0.5}}, here,
                  1'700'000'000'123'456, 7);
  }
};

TEST_F(LogRender, FullLayoutCarriesThreadAndSource) {
  const std::string l = line(Layout::Full);
  // `rfind` with position 0 tests for a prefix. The expected text stops before the line number,
  // which shifts whenever this file is edited. The two spaces before `WARN` are the separator and
  // the padding to five characters.
  EXPECT_EQ(l.rfind("2023-11-14T22:13:20.123456Z  WARN ThreadId(07) orvane::dispatch: orvane-core/log/tests/log_test.cpp:", 0), 0u)
      << l;
  EXPECT_NE(l.find(": ⚠️ said \"hi\"\uFFFD mode=server port=9000 ok=true ratio=0.5"), std::string::npos) << l;
  EXPECT_EQ(l.find('\x1b'), std::string::npos);
}

TEST_F(LogRender, CompactLayoutLeavesOutThreadAndSource) {
  // Without a source line the output is fully fixed, so the whole line can be compared.
  EXPECT_EQ(line(Layout::Compact),
            "2023-11-14T22:13:20.123456Z  WARN orvane::dispatch: ⚠️ said \"hi\"\uFFFD mode=server port=9000 ok=true ratio=0.5");
}

TEST_F(LogRender, JsonLayoutIsOneObjectWithTypedFields) {
  // Asks for colour on purpose: an escape sequence around the level would make the parse below
  // fail.
  const std::string l = line(Layout::Json, /*color=*/true);
  EXPECT_EQ(l.find('\n'), std::string::npos);
  const auto j = nlohmann::json::parse(l);
  EXPECT_EQ(j["timestamp"], "2023-11-14T22:13:20.123456Z");
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["target"], "orvane::dispatch");
  EXPECT_EQ(j["fields"]["message"], "⚠️ said \"hi\"\uFFFD");
  EXPECT_EQ(j["fields"]["mode"], "server");
  // Holds only if the port was written as a JSON number; the text "9000" would not compare equal.
  EXPECT_EQ(j["fields"]["port"], 9000);
  EXPECT_EQ(j["fields"]["ok"], true);
  EXPECT_EQ(j["fields"]["ratio"], 0.5);
}

TEST_F(LogRender, JsonLayoutStaysValidWithBytesThatAreNoText) {
  Options o;
  o.layout = Layout::Json;
  // FF and FE can never occur in UTF-8, and each becomes one U+FFFD. C3 announces a second byte
  // that does not follow, so it is replaced alone and the `(` after it survives.
  const std::string l = render(o, Level::Info, "orvane", "file \xff\xfe", {{"path", std::string("/tmp/\xc3(")}},
                               std::source_location::current(), 0, 1);
  const auto j = nlohmann::json::parse(l);
  EXPECT_EQ(j["timestamp"], "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(j["fields"]["message"], "file \uFFFD\uFFFD");
  EXPECT_EQ(j["fields"]["path"], "/tmp/\uFFFD(");
}

// Texts from peers and files, in the message and in fields, as every layout shows them: one
// line, nothing that drives a terminal or reorders the line, as the window shows them.
TEST_F(LogRender, PeerTextsStayOnTheirLineInTheWindowsForm) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // A replaced character gives one U+FFFD whatever its length: DEL is one byte, C2 9B two, E2 80
  // AE three. Some literals are split in two because a hex escape would otherwise swallow the
  // digits or letters after it. The last row holds characters just outside the replaced ranges,
  // such as U+2027 and U+2060, which must pass unchanged.
  const Case cases[] = {
      {"a\n2023-11-14T22:13:20.123456Z ERROR orvane: forged", "a\uFFFD2023-11-14T22:13:20.123456Z ERROR orvane: forged"},
      {"a\r\nb\vc\fd", "a\uFFFD\uFFFDb\uFFFDc\uFFFDd"},
      {"name \x1b]2;pwned\x07", "name \uFFFD]2;pwned\uFFFD"},
      {"a\x7f\xc2\x9b" "31mb\xc2\x85", "a\uFFFD\uFFFD31mb\uFFFD"},
      {"\xe2\x80\xae" "gnp.exe \xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9", "\uFFFDgnp.exe \uFFFD\uFFFD\uFFFD\uFFFD"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", "line\uFFFDsep\uFFFD"},
      {"bad \xff\xc3(", "bad \uFFFD\uFFFD("},
      {"tab\tkept, \xc2\xa0 é 🌸 \xe2\x80\xa7 \xe2\x81\xa0", "tab\tkept, \xc2\xa0 é 🌸 \xe2\x80\xa7 \xe2\x81\xa0"},
  };
  for (const auto& c : cases) {
    Options o;
    o.layout = Layout::Compact;
    // The same text serves as message and as field value, so both ways into the line are checked.
    const std::string l = render(o, Level::Info, "orvane", c.text, {{"v", c.text}}, std::source_location::current(), 0, 1);
    EXPECT_EQ(l, "1970-01-01T00:00:00.000000Z  INFO orvane: " + c.shown + " v=" + c.shown) << c.text;
    o.layout = Layout::Json;
    // Parsing undoes the JSON escapes, so the same expected text applies here as in the compact
    // layout.
    const auto j = nlohmann::json::parse(render(o, Level::Info, "orvane", c.text, {{"v", c.text}},
                                                std::source_location::current(), 0, 1));
    EXPECT_EQ(j["fields"]["message"], c.shown) << c.text;
    EXPECT_EQ(j["fields"]["v"], c.shown) << c.text;
  }
}

TEST_F(LogRender, ColourMarksOnlyTheLevel) {
  const std::string l = line(Layout::Compact, /*color=*/true);
  // The padding space lies inside the coloured part, and the reset comes before the target.
  EXPECT_NE(l.find("\x1b[33m WARN\x1b[0m orvane::dispatch: "), std::string::npos) << l;
}

// Needs a process in which no output is installed at this point.
TEST(Log, NothingIsWrittenBeforeInstall) {
  EXPECT_FALSE(enabled(Level::Error, "orvane"));
  // `event` returns at the `enabled` check, so the text is not even formatted.
  error("orvane", "dropped {}", 1);  // must not crash or print
}

// Captures one after another in one process log each at its own level, and each hands standard
// error and the output back as it found them.
TEST(Log, EachCaptureLogsAtItsOwnLevelAndPutsTheOutputBack) {
  // Device and inode together identify the file behind descriptor 2, so equal pairs before and
  // after show that standard error points to the same file again.
  struct stat before {}, after {};
  ASSERT_EQ(::fstat(2, &before), 0);
  const auto both = [] {
    info("orvane::t", "an info line");
    warn("orvane::t", "a warn line");
  };
  // The quieter capture runs first: if its `warn` output stayed installed, the second capture
  // would miss the info line.
  const std::string quiet = orvane::testing::capture_log(both, "warn");
  const std::string loud = orvane::testing::capture_log(both, "info");
  EXPECT_EQ(quiet.find("an info line"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("a warn line"), std::string::npos) << quiet;
  EXPECT_NE(loud.find("an info line"), std::string::npos) << loud;
  EXPECT_FALSE(enabled(Level::Error, "orvane"));  // as before the first capture: nothing installed
  ASSERT_EQ(::fstat(2, &after), 0);
  EXPECT_EQ(std::pair(before.st_dev, before.st_ino), std::pair(after.st_dev, after.st_ino));
}

}  // namespace
}  // namespace orvane::core::log
