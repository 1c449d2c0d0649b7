#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairwise.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::compiler {
namespace {

// Contrast ratios against the npm wcag-contrast package, which the set-up installs into a folder
// of the tests at the version its lock file names. Integer 0..255 channels never fall between the
// package's 0.03928 switch and ours at 0.04045.
TEST(ContrastNpm, MatchesWcagContrast) {
  const std::string dir = ORVANE_COMPILER_WCAG_DIR;
  const std::string module = dir + "/node_modules/wcag-contrast";
  if (std::system(("test -d '" + module + "' && command -v node >/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "npm wcag-contrast is not installed: run scripts/setup";
  }
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> channel(0, 255);
  std::vector<std::pair<scene::Color, scene::Color>> pairs;
  std::ostringstream script;
  script.precision(17);
  script << "const w=require('" << module << "');const p=[";
  for (int i = 0; i < 200; ++i) {
    scene::Color c[2];
    for (scene::Color& x : c) x = {channel(rng) / 255.0f, channel(rng) / 255.0f, channel(rng) / 255.0f, 1.0f};
    pairs.emplace_back(c[0], c[1]);
    // The package divides by 255: hand it our single-precision channels times 255.
    script << "[[" << c[0].r * 255.0 << "," << c[0].g * 255.0 << "," << c[0].b * 255.0 << "],[" << c[1].r * 255.0 << ","
           << c[1].g * 255.0 << "," << c[1].b * 255.0 << "]],";
  }
  script << "];for(const [a,b] of p)console.log(w.rgb(a,b).toPrecision(17));";
  const orvane::testing::TempDir scratch;
  const std::string path = scratch.file("contrast.js").string();
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.str().c_str(), f);
  std::fclose(f);
  FILE* pipe = popen(("node '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream lines(out);
  for (const auto& [a, b] : pairs) {
    double expected = 0;
    lines >> expected;
    EXPECT_NEAR(contrast_ratio(relative_luminance(a), relative_luminance(b)), expected, 1e-9);
  }
}

}  // namespace
}  // namespace orvane::compiler
