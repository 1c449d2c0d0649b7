// The compilers through their test tool: golden outputs per geometry, channel kind, dashboard,
// faceted chart, design report and equation; read errors; the caps on what one input expands to.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/testing/temp_dir.hpp"

namespace {

#ifdef ORVANE_COMPILE_FIXTURE

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct FixtureRun {
  int status;
  std::string out, err;
};

FixtureRun run_fixture(const std::string& args, const fs::path& input, const fs::path& scratch) {
  const fs::path out = scratch / "out", err = scratch / "err";
  const std::string command = std::string("'") + ORVANE_COMPILE_FIXTURE + "' " + args + " < '" + input.string() +
                              "' > '" + out.string() + "' 2> '" + err.string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(CompilerE2E, GoldenOutputs) {
  orvane::testing::TempDir scratch;
  std::size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(ORVANE_COMPILER_GOLDEN_DIR)) {
    if (entry.path().extension() != ".in") continue;
    fs::path base = entry.path();
    base.replace_extension();
    const std::string name = base.filename().string();
    const FixtureRun r = run_fixture(trim(slurp(base.string() + ".args")), entry.path(), scratch.path());
    if (fs::exists(base.string() + ".err")) {
      EXPECT_EQ(r.status, 2) << name;
      EXPECT_EQ(r.err, slurp(base.string() + ".err")) << name;
    } else {
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      EXPECT_EQ(r.out, slurp(base.string() + ".out")) << name;
    }
    ++cases;
  }
  EXPECT_GT(cases, 0u);
}

// Titles, labels and data ids from peers stay verbatim in the scene: markup writers escape.
TEST(CompilerE2E, HostileTextStaysVerbatim) {
  const std::string scene = slurp(fs::path(ORVANE_COMPILER_GOLDEN_DIR) / "scene_Text.out");
  EXPECT_NE(scene.find("\"content\":\"<script>alert(1)</script>\""), std::string::npos);
  EXPECT_NE(scene.find("\"data_id\":\"\\\"q\\\"\""), std::string::npos);
  EXPECT_NE(scene.find("\"content\":\"<b>a&amp;</b>\""), std::string::npos);
}

TEST(CompilerE2E, HugeGridIsCapped) {
  orvane::testing::TempDir scratch;
  const fs::path input = scratch.path() / "grid.json";
  std::ofstream(input) << R"({"channel_type":"color_grid","id":"c","label":"C","cols":2048,"rows":2048,)"
                       << R"("colors":[],"reveal_fraction":1.0})";
  const FixtureRun r = run_fixture("binding", input, scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Counted in the text: the output is a few hundred megabytes.
  const auto newline = r.out.find('\n');
  const auto count = [&](std::string_view needle, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t at = r.out.find(needle, from); at < to; at = r.out.find(needle, at + needle.size())) ++n;
    return n;
  };
  EXPECT_EQ(count("\"data_id\":", 0, newline), 1048576u);
  // Past the scene's byte allowance (64 MiB of primitives, their flattened entries and data ids)
  // the grid is drawn as larger tiles over all of it, and says so.
  const std::size_t marks = count("{\"Rect\":", newline, r.out.size());
  EXPECT_LT(marks, 1048576u);
  EXPECT_GT(marks, 65536u);
  EXPECT_EQ(count("reduced: 1,048,576 cells shown as ", newline, r.out.size()), 1u);
}

#endif

}  // namespace
