/*
 * Checks the way back from a world position to data values. Three helpers build small render plans
 * from panels and axes; the lookup picks the panel holding the point, then inverts the scales of
 * its x and y axes. The last test writes the same formulas as a Python script, runs it and
 * compares the printed values in order.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/data_coords.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::compiler {
namespace {

AxisMeta axis(std::string name, ScaleType type, std::pair<double, double> domain, std::pair<double, double> range) {
  AxisMeta a(std::move(name), type);
  a.domain = domain;
  a.range = range;
  return a;
}

RenderPlan plan_of(std::vector<PanelMeta> panels) {
  RenderPlan p;
  p.panels = std::move(panels);
  return p;
}

PanelMeta panel(std::string id, PanelBounds b, std::vector<AxisMeta> axes) {
  PanelMeta m(std::move(id), b);
  m.axes = std::move(axes);
  return m;
}

TEST(DataCoords, AxesInvertTheirScales) {
  const double huge = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    AxisMeta x;
    double wx;
    nlohmann::ordered_json expected;  // the "x" member
  };
  // Worked values: linear 50 / 200 * 100 = 25; the log middle is the geometric mean of 1 and 100,
  // which is 10; the square-root middle is (0.5 * 10)^2 = 25; the reversed range gives (150 - 200)
  // / (0 - 200) = 0.25, so 2.5. A domain twice as wide as the largest double overflows, hence the
  // null in the last case.
  const std::vector<Case> cases = {
      {"linear", axis("x", ScaleType::Linear, {0, 100}, {0, 200}), 50, 25.0},
      {"degenerate range gives the domain minimum", axis("x", ScaleType::Linear, {3, 9}, {10, 10}), 50, 3.0},
      {"log middle", axis("x", ScaleType::Log, {1, 100}, {0, 200}), 100, 10.0},
      {"sqrt middle", axis("x", ScaleType::Sqrt, {0, 100}, {0, 200}), 100, 25.0},
      {"reversed range", axis("x", ScaleType::Linear, {0, 10}, {200, 0}), 150, 2.5},
      {"not finite is null", axis("x", ScaleType::Linear, {-huge, huge}, {0, 1}), 1, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = resolve_to_data_coords(plan_of({panel("p", {0, 0, 400, 400}, {c.x})}), c.wx, 0);
    ASSERT_TRUE(got) << c.name;
    if (c.expected.is_number())
      EXPECT_NEAR(got->at("x").get<double>(), c.expected.get<double>(), 1e-12) << c.name;
    else
      EXPECT_EQ(got->at("x"), c.expected) << c.name;
  }
}

TEST(DataCoords, PanelAndAxisSelection) {
  const auto lin = [](std::string name, double top) { return axis(std::move(name), ScaleType::Linear, {0, top}, {0, 100}); };
  // Two panels side by side sharing the edge x = 100.
  const RenderPlan p = plan_of({panel("left", {0, 0, 100, 100}, {lin("x", 10), lin("y", 20), lin("z", 5)}),
                                panel("right", {100, 0, 100, 100}, {lin("x", 1000)}),
                                panel("bare", {300, 0, 10, 10}, {})});
  // Both panels include the edge they share. y gives 50 / 100 * 20 = 10, and the z axis is left
  // out of the result.
  EXPECT_EQ(resolve_to_data_coords(p, 100, 50)->dump(), R"({"x":10.0,"y":10.0})");  // earlier panel wins
  // The axis range 0 to 100 is in world units, not measured from the panel's edge, so 150 runs
  // past it to 1.5 * 1000.
  EXPECT_EQ(resolve_to_data_coords(p, 150, 50)->dump(), R"({"x":1500.0})");
  // A panel without axes gives an empty object, whereas a point in no panel gives no value at all.
  EXPECT_EQ(resolve_to_data_coords(p, 305, 5)->dump(), "{}");
  EXPECT_FALSE(resolve_to_data_coords(p, 250, 50));
  EXPECT_FALSE(resolve_to_data_coords(p, 50, -0.5));
  EXPECT_FALSE(resolve_to_data_coords(plan_of({}), 0, 0));

  // A second "x" axis replaces the first value where it stood.
  const RenderPlan twice = plan_of({panel("p", {0, 0, 100, 100}, {lin("x", 10), lin("y", 1), lin("x", 50)})});
  EXPECT_EQ(resolve_to_data_coords(twice, 20, 0)->dump(), R"({"x":10.0,"y":0.0})");
}

// The log and square-root values match python3's math module to the bit.
TEST(DataCoords, LogAndSqrtMatchPythonMath) {
  std::ostringstream script;
  // 17 significant digits carry a double to Python without loss.
  script.precision(17);
  script << "import math\n";
  std::vector<double> ours;
  // A domain starting at 0 has no logarithm there, so the script raises the bound to the machine
  // epsilon before taking the log.
  const std::vector<std::pair<double, double>> domains = {{1, 100}, {0.5, 7e5}, {0, 1000}, {3.25, 3.5}};
  const std::vector<double> points = {0, 13, 77.7, 100, 150.25, 199.9};
  script << "eps = 2.220446049250313e-16\n";
  for (const auto& [lo, hi] : domains)
    for (const double u : points) {
      const auto log_v = resolve_to_data_coords(
          plan_of({panel("p", {0, 0, 200, 200}, {axis("x", ScaleType::Log, {lo, hi}, {0, 200})})}), u, 0);
      const auto sqrt_v = resolve_to_data_coords(
          plan_of({panel("p", {0, 0, 200, 200}, {axis("x", ScaleType::Sqrt, {lo, hi}, {0, 200})})}), u, 0);
      // Log before square root, the order in which the script prints them, since the values are
      // matched by position.
      ours.push_back(log_v->at("x").get<double>());
      ours.push_back(sqrt_v->at("x").get<double>());
      script << "t = (" << u << " - 0.0) / (200.0 - 0.0)\n"
             << "a, b = math.log(max(" << lo << ", eps)), math.log(max(" << hi << ", eps))\n"
             << "print(math.exp(a + t * (b - a)).hex())\n"
             << "a, b = math.sqrt(max(" << lo << ", 0.0)), math.sqrt(max(" << hi << ", 0.0))\n"
             << "r = a + t * (b - a)\nprint((r * r).hex())\n";
    }
  const orvane::testing::TempDir dir;
  const std::string path = dir.file("data_coords_check.py").string();
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    const std::string text = script.str();
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the script to disk before Python opens it.
    std::fclose(f);
  }
  std::FILE* pipe = ::popen(("/usr/bin/python3 '" + path + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  std::istringstream lines(out);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Hexadecimal text holds the exact double, so plain equality can be asked here.
    std::string hex;
    ASSERT_TRUE(lines >> hex) << "python gave too few values";
    EXPECT_EQ(std::strtod(hex.c_str(), nullptr), ours[i]) << "value " << i << " python " << hex;
  }
}

}  // namespace
}  // namespace orvane::compiler
