/*
 * Feeds one set of 5000 seeded values to numpy through a text file and a Python child process, and
 * to `histogram_bins` directly, then compares the two sets of 20 counts bin by bin. The test is
 * skipped when Python cannot import numpy, and fails if the comparison run itself exits with an
 * error.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::compiler {
namespace {

// Histogram counts against numpy's on seeded values kept away from the bin edges.
TEST(HistogramNumpy, CountsMatch) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "python3-numpy not installed";
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> d(0.0, 100.0);
  std::vector<double> values = {0.0, 100.0};  // fixes the range: edges at multiples of 5
  while (values.size() < 5000) {
    const double v = d(rng);
    const double offset = std::fmod(v, 5.0);
    // A value within 1e-6 of a multiple of 5 is dropped, since rounding in either implementation
    // could put it in the neighbouring bin.
    if (offset > 1e-6 && offset < 5.0 - 1e-6) values.push_back(v);
  }
  const orvane::testing::TempDir dir;
  const std::string path = dir.file("histogram_values.txt").string();
  {
    std::ofstream out(path);
    // 17 significant digits let a double survive the trip through text unchanged.
    out.precision(17);
    for (const double v : values) out << v << "\n";
  }
  const std::string command = "/usr/bin/python3 -c \"import numpy; c, _ = numpy.histogram(numpy.loadtxt('" + path +
                              "'), bins=20); print(' '.join(str(int(x)) for x in c))\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream expected(std::string(buf, n));
  const HistogramBins bins = histogram_bins(values, 20);
  for (std::size_t k = 0; k < 20; ++k) {
    // Stays -1 if numpy's output runs out early, so a short list cannot match a real count.
    double count = -1;
    expected >> count;
    EXPECT_EQ(bins.counts[k], count) << "bin " << k;
  }
}

}  // namespace
}  // namespace orvane::compiler
