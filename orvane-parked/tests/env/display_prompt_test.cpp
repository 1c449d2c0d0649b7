// The no-display questions, each in a child with only the variables it names.

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/parked/display/prompt.hpp"

namespace orvane::ui::display {
namespace {

using testing::EnvVars;
using testing::in_child;

TEST(DisplayPromptEnv, DisplayAvailableOnlyWithADisplayVariable) {
  const struct {
    EnvVars env;
    std::string expected;
  } cases[] = {
      {{}, "no"},
      {{{"DISPLAY", ":99"}}, "yes"},
      {{{"DISPLAY", ""}}, "yes"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "yes"},
      {{{"DISPLAY", "\xff"}}, "no"},  // not valid UTF-8: not set
  };
  for (const auto& c : cases) {
    // The answer crosses the process boundary as text, so the boolean is turned into a word inside
    // the child.
    EXPECT_EQ(in_child(c.env, [] { return std::string(is_display_available() ? "yes" : "no"); }), c.expected);
  }
}

TEST(DisplayPromptEnv, NonInteractive) {
  // Standard input from /dev/null is no terminal; a switch answers before the terminal test.
  const auto answer = [] {
    // The replacement of standard input happens inside the child, so the test process keeps its
    // own. With no switch set, the terminal test alone has to give the answer.
    const int fd = ::open("/dev/null", O_RDONLY);
    ::dup2(fd, STDIN_FILENO);
    return std::string(is_non_interactive() ? "yes" : "no");
  };
  EXPECT_EQ(in_child({}, answer), "yes");
  // Each variable is set alone, so each must be enough by itself. These children keep the standard
  // input they inherit, which may be a terminal.
  for (const char* name : {"CI", "HEADLESS", "ORVANE_HEADLESS", "NON_INTERACTIVE"}) {
    EXPECT_EQ(in_child({{name, ""}}, [] { return std::string(is_non_interactive() ? "yes" : "no"); }), "yes") << name;
  }
}

TEST(DisplayPromptEnv, BannerLines) {
  std::ostringstream out;
  print_prompt(out);
  const auto text = out.str();
  // The rule character takes three bytes in UTF-8, so 60 of them make a 180-byte string. The
  // substr() offsets count bytes, which is why they use rule.size() and not 60: the first
  // comparison covers 1 + 180 + 1 = 182 bytes.
  std::string rule;
  for (int i = 0; i < 60; ++i) rule += "═";
  EXPECT_EQ(text.substr(0, 1 + rule.size() + 1), "\n" + rule + "\n");
  EXPECT_NE(text.find("\n   🪟 No Display Server Detected\n"), std::string::npos);
  EXPECT_NE(text.find("\n       sudo systemctl start display-manager\n       # or\n       startx\n\n" + rule + "\n\n"),
            std::string::npos);
  // The text must end with the rule and one blank line. Counting back 180 + 2 bytes from the end
  // proves that nothing follows.
  EXPECT_EQ(text.substr(text.size() - rule.size() - 2), rule + "\n\n");
}

}  // namespace
}  // namespace orvane::ui::display
