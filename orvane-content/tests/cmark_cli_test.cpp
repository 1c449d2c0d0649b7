// Notebook Markdown cells carry exactly the markup of the cmark-gfm command with the same
// extensions.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "orvane/content/markdown.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::content {
namespace {

TEST(MarkdownHtml, MatchesTheCommand) {
  // The shell's `command -v` fails when the tool is not on the path, and the test is then skipped,
  // not failed.
  if (std::system("command -v cmark-gfm > /dev/null 2>&1") != 0) GTEST_SKIP() << "cmark-gfm is not installed";
  const std::string text =
      "# T\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~gone~~ and a note[^1]\n\n"
      "<script>raw</script>\n\n[^1]: The note.\n";
  testing::TempDir dir;
  const auto file = dir.write("page.md", text);
  // --unsafe lets the raw script block through, and the four extensions cover the table,
  // strikethrough, task items and footnote in the text.
  const std::string cmd =
      "cmark-gfm --unsafe -e table -e strikethrough -e tasklist -e footnotes '" + file.string() + "'";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string expected;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, pipe)) expected.append(buf, n);
  // Checked after reading to the end, so a command that failed is reported as such before its
  // output is compared.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(markdown_to_html(text), expected);
}

}  // namespace
}  // namespace orvane::content
