/*
 * Pins the built-in scenarios to known ids, order and numbers. Scenarios are built through the
 * common ScenarioBuilder interface, and the curve tests take the first binding out of a scene and
 * compare its values. Some numbers are compared exactly, which fixes the order of the arithmetic
 * as well as its constants, while others are held to rounded tables within half a unit of the last
 * digit. The final test covers the JSON text of a scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "orvane/mesh/scenarios.hpp"

namespace {
using namespace orvane::mesh;
using orvane::types::DataBinding;

// Returns a copy because the scene that owns the binding is gone when the function ends. A scene
// without bindings makes at() throw, which fails the calling test.
template <class T> T first_binding(const ScenarioBuilder& b, std::string_view scene) {
  auto s = b.build_scene(scene);
  EXPECT_TRUE(s.has_value());
  const T* t = s->bindings.at(0).get_if<T>();
  EXPECT_NE(t, nullptr);
  return *t;
}

TEST(BuiltinScenarios, SetOrderIdentitiesAndBuildAll) {
  const auto set = builtin_scenarios();
  const std::vector<std::string_view> ids{"welmoor.et0",          "welmoor.richards_pde",
                                          "welmoor.crop_coefficient", "welmoor.drought_index",
                                          "istrelle.seismic",     "istrelle.anderson_localization",
                                          "istrelle.sensor_drift", "istrelle.spectral_reconstruction"};
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(set.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& b = *set[i];
    EXPECT_EQ(b.id(), ids[i]);
    const auto scenes = b.available_scenes();
    const auto all = b.build_all();
    // build_all must return one scene per available id, in the same order, since both lists are
    // walked with the same k below.
    ASSERT_EQ(all.size(), scenes.size()) << b.id();
    for (std::size_t k = 0; k < scenes.size(); ++k) {
      EXPECT_EQ(all[k], *b.build_scene(scenes[k]));  // deterministic: a second build is equal
      EXPECT_EQ(all[k].metadata.domain, b.domain());
      EXPECT_EQ(all[k].metadata.version, "1.0.0");
      EXPECT_FALSE(all[k].bindings.empty());
    }
  }
  EXPECT_EQ(set[0]->build_all()[1].metadata.title, "Monthly ET0 Summary");
}

TEST(BuiltinScenarios, SceneIdsMatchExactly) {
  WelmoorET0Scenario et0;
  // An id has to match whole: other case, a trailing space or a mere prefix finds nothing.
  for (std::string_view bad : {"", "DAILY_ET0", "daily_et0 ", "daily"}) EXPECT_FALSE(et0.build_scene(bad)) << bad;
  EXPECT_TRUE(et0.build_scene("daily_et0"));
  EXPECT_FALSE(WelmoorRichardsPDEScenario{}.build_scene("daily_et0"));
  EXPECT_FALSE(IstrelleSensorDriftScenario{}.build_scene("wave_field"));
}

TEST(WelmoorScenarios, ValuesToTheLastBit) {
  auto et0 = first_binding<DataBinding::TimeSeries>(WelmoorET0Scenario{}, "daily_et0");
  ASSERT_EQ(et0.y_values.size(), 30u);
  EXPECT_EQ(et0.y_values[0], 3.0);
  // The values fit 3 + 1.5 sin(2πd/30). Its extremes fall at d = 7.5 and 22.5, between two
  // samples, so the strict bounds hold.
  for (double y : et0.y_values) EXPECT_TRUE(y > 1.5 && y < 4.5);

  auto monthly = first_binding<DataBinding::Bar>(WelmoorET0Scenario{}, "monthly_et0");
  // The start value 0.0 makes the sum a double; a plain 0 would cut it to an integer at each step.
  EXPECT_EQ(std::accumulate(monthly.values.begin(), monthly.values.end(), 0.0), 1200.0);
  EXPECT_EQ(monthly.categories[std::max_element(monthly.values.begin(), monthly.values.end()) - monthly.values.begin()],
            "Jul");

  auto field = first_binding<DataBinding::FieldMap>(WelmoorRichardsPDEScenario{}, "moisture_field");
  ASSERT_EQ(field.grid_x.size(), 10u);
  ASSERT_EQ(field.grid_y.size(), 8u);
  ASSERT_EQ(field.values.size(), 80u);
  // These digits come from multiplying the index by the step: 3 × 0.1 gives 0.30000000000000004,
  // while 3 / 10 would give 0.3.
  EXPECT_EQ(field.grid_x[3], 0.30000000000000004);
  EXPECT_EQ(field.grid_x[7], 0.7000000000000001);
  EXPECT_EQ(field.grid_y[7], 0.35000000000000003);
  EXPECT_EQ(field.values[0], 0.35);
  EXPECT_EQ(field.values[5], 0.39999999999999997);
  EXPECT_EQ(*std::max_element(field.values.begin(), field.values.end()), 0.39999999999999997);
  // Index 70 is the first point of the last of eight rows of ten. Seven steps of 0.01875 below
  // 0.35 make 0.21875, and the last digit is rounding.
  EXPECT_EQ(field.values[70], 0.21874999999999997);
  EXPECT_EQ(*std::min_element(field.values.begin(), field.values.end()), 0.21874999999999997);
  EXPECT_EQ(field.label, "Soil Moisture (θ)");

  auto spi = first_binding<DataBinding::TimeSeries>(WelmoorDroughtIndexScenario{}, "spi_timeseries");
  ASSERT_EQ(spi.y_values.size(), 24u);
  // The curve fits -0.3 + 0.5 sin(2πm/12): month 1 gives -0.3 + 0.25 = -0.05, months 3 and 15
  // reach the top at 0.2, and months 9 and 21 the bottom at -0.8.
  EXPECT_EQ(spi.y_values[0], -0.3);
  EXPECT_EQ(spi.y_values[1], -0.05000000000000002);
  EXPECT_EQ(spi.y_values[7], -0.5499999999999998);
  for (int m : {3, 15}) EXPECT_EQ(spi.y_values[m], 0.2);
  for (int m : {9, 21}) EXPECT_EQ(spi.y_values[m], -0.8);

  auto gauge = first_binding<DataBinding::Gauge>(WelmoorCropCoefficientScenario{}, "kc_gauge");
  EXPECT_EQ(gauge.value, 0.85);
  EXPECT_EQ(gauge.normal_range, (DataBinding::Range{0.3, 1.2}));
}

TEST(IstrelleScenarios, ValuesToTheLastBit) {
  auto wave = first_binding<DataBinding::FieldMap>(IstrelleSeismicScenario{}, "wave_field");
  ASSERT_EQ(wave.values.size(), 120u);
  EXPECT_EQ(wave.values[66], 0.0);
  // In rows of twelve, index 66 is column 6 of row 5. Indices 65 and 67 are one column away, 42
  // and 90 two rows away. With columns 100 apart and rows 50 apart, all four lie 100 from the
  // centre and must have the same value.
  for (int p : {42, 65, 67}) EXPECT_EQ(wave.values[p], wave.values[90]);
  EXPECT_EQ(*std::max_element(wave.values.begin(), wave.values.end()), wave.values[65]);
  EXPECT_NEAR(wave.values[65], 0.7391, 1e-4);

  auto arrival = first_binding<DataBinding::TimeSeries>(IstrelleSeismicScenario{}, "arrival_times");
  ASSERT_EQ(arrival.y_values.size(), 16u);
  EXPECT_EQ(arrival.y_values[0], 0.5);
  EXPECT_EQ(arrival.y_values[1], 0.6095885107720841);
  // With less_equal as the comparison, two equal neighbours already count as out of order, so the
  // times must rise strictly.
  EXPECT_TRUE(std::is_sorted(arrival.y_values.begin(), arrival.y_values.end(), std::less_equal<>()));

  auto heat = first_binding<DataBinding::Heatmap>(IstrelleAndersonLocalizationScenario{}, "localization_heatmap");
  ASSERT_EQ(heat.values.size(), 64u);
  EXPECT_EQ(heat.values[36], 1.0);
  EXPECT_EQ(heat.x_labels.back(), "x7");
  // The peak at index 36 is row 4, column 4 of an 8 by 8 grid. The values fit exp(-r²/4): index 0
  // is four rows and four columns away, so r² = 32 and the exponent is -8.
  EXPECT_EQ(heat.values[0], std::exp(-8.0));
  for (std::size_t i = 0; i < heat.values.size(); ++i) {
    // The peak itself is skipped, so the check proves that no other cell reaches 1.0.
    if (i != 36) {
      EXPECT_LT(heat.values[i], 1.0);
    }
  }

  auto drift_scene = IstrelleSensorDriftScenario{}.build_scene("drift_timeseries");
  ASSERT_TRUE(drift_scene);
  ASSERT_EQ(drift_scene->thresholds.size(), 2u);
  EXPECT_EQ(drift_scene->thresholds[0].label, "Acceptable drift");
  const auto& drift = *drift_scene->bindings[0].get_if<DataBinding::TimeSeries>();
  EXPECT_EQ(drift.y_values[0], 0.0);
  // Compares values, not positions: the last sample has to be as high as any other.
  EXPECT_EQ(*std::max_element(drift.y_values.begin(), drift.y_values.end()), drift.y_values.back());
  // Together these two lines fix where the curve crosses 0.05, between samples 50 and 51.
  EXPECT_LT(drift.y_values[50], 0.05);
  EXPECT_GT(drift.y_values[51], 0.05);

  auto spectrum = first_binding<DataBinding::Spectrum>(IstrelleSpectralReconstructionScenario{}, "power_spectrum");
  ASSERT_EQ(spectrum.amplitudes.size(), 64u);
  EXPECT_EQ(spectrum.frequencies[63], 31.5);
  const auto peak = std::max_element(spectrum.amplitudes.begin(), spectrum.amplitudes.end()) - spectrum.amplitudes.begin();
  // Frequencies are 0.5 apart, as 63 × 0.5 = 31.5 shows, so the highest amplitude sits at index
  // 10.
  EXPECT_EQ(spectrum.frequencies[peak], 5.0);
  for (double a : spectrum.amplitudes) EXPECT_GE(a, 0.02);
}

// The curves against their published rounded values: a formula evaluated in another order or with
// another constant misses them.
TEST(BuiltinScenarios, CurvesMatchTheRoundedTables) {
  // Allows half a unit in the fourth decimal. `offset` shifts the table along the curve, and at()
  // throws when the curve is too short for it.
  const auto near4 = [](const std::vector<double>& got, const std::vector<double>& want, std::size_t offset) {
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got.at(offset + i), want[i], 0.00005) << offset + i;
  };
  const std::vector<double> spi{-0.3, -0.05, 0.133, 0.2, 0.133, -0.05, -0.3, -0.55, -0.733, -0.8, -0.733, -0.55};
  const auto spi_curve = first_binding<DataBinding::TimeSeries>(WelmoorDroughtIndexScenario{}, "spi_timeseries");
  near4(spi_curve.y_values, spi, 0);
  // The same twelve months again from month 12: the second year repeats the first.
  near4(spi_curve.y_values, spi, 12);

  const auto arrival = first_binding<DataBinding::TimeSeries>(IstrelleSeismicScenario{}, "arrival_times");
  near4(arrival.y_values,
        {0.5, 0.6096, 0.7168, 0.8199, 0.9182, 1.012, 1.1028, 1.193, 1.2849, 1.3804, 1.4808, 1.5859, 1.6944, 1.8043,
         1.9131, 2.0188},
        0);

  const auto et0 = first_binding<DataBinding::TimeSeries>(WelmoorET0Scenario{}, "daily_et0");
  // Days 7 and 8 lie equally far from the peak at 7.5, so both give 3 + 1.5 sin(84°) = 4.4918;
  // days 22 and 23 mirror them around the trough.
  for (int d : {7, 8}) EXPECT_NEAR(et0.y_values[d], 4.4918, 0.00005) << d;
  for (int d : {22, 23}) EXPECT_NEAR(et0.y_values[d], 1.5082, 0.00005) << d;

  const auto wave = first_binding<DataBinding::FieldMap>(IstrelleSeismicScenario{}, "wave_field");
  EXPECT_NEAR(wave.values[0], 2.49e-5, 0.005e-5);
  EXPECT_EQ(wave.grid_x.back(), 1100.0);
  EXPECT_EQ(wave.grid_y.back(), 450.0);

  const auto heat = first_binding<DataBinding::Heatmap>(IstrelleAndersonLocalizationScenario{}, "localization_heatmap");
  // The opposite corner is only three rows and three columns from the peak: r² = 18, and 18 / 4 =
  // 4.5.
  EXPECT_EQ(heat.values[63], std::exp(-4.5));

  const auto drift = first_binding<DataBinding::TimeSeries>(IstrelleSensorDriftScenario{}, "drift_timeseries");
  EXPECT_NEAR(drift.y_values.back(), 0.08925, 0.00005);

  const auto spectrum = first_binding<DataBinding::Spectrum>(IstrelleSpectralReconstructionScenario{}, "power_spectrum");
  // The tolerance is wider here because the expected peaks have two decimals. They fit heights of
  // 0.8 and 0.4 on a floor of 0.02, which the last sample has nearly reached.
  EXPECT_NEAR(spectrum.amplitudes[10], 0.82, 0.005);  // 5.0
  EXPECT_NEAR(spectrum.amplitudes[30], 0.42, 0.005);  // 15.0
  EXPECT_NEAR(spectrum.amplitudes[63], 0.02, 0.00005);

  const auto field = first_binding<DataBinding::FieldMap>(WelmoorRichardsPDEScenario{}, "moisture_field");
  // Stops one row early because each row is compared with the next. Moisture falls by the same
  // 0.01875 per row in every column, and 1e-15 leaves room for rounding in the subtraction.
  for (std::size_t j = 0; j + 1 < 8; ++j)
    for (std::size_t i = 0; i < 10; ++i)
      EXPECT_NEAR(field.values[j * 10 + i] - field.values[(j + 1) * 10 + i], 0.01875, 1e-15) << j << "," << i;
}

TEST(VisualizationScene, ToJsonSortsKeysAndPrettyPrints) {
  auto scene = VisualizationScene({"T", "D", "1.0.0", "x"})
                   .with_binding(DataBinding::Bar{"b", "B", {"a"}, {3.0}, "u"})
                   .with_binding(DataBinding::Bar{"c", "C", {}, {}, "u"});
  const std::string json = scene.to_json();
  const auto pos = [&](std::string_view k) { return json.find(k); };
  EXPECT_LT(pos("\"bindings\""), pos("\"description\""));
  EXPECT_LT(pos("\"domain\""), pos("\"thresholds\": []"));
  EXPECT_LT(pos("\"title\""), pos("\"version\""));
  // Only object keys are sorted; bindings keep the order in which they were added.
  EXPECT_LT(pos("\"id\": \"b\""), pos("\"id\": \"c\""));
  // A whole number held as a double keeps its decimal part in the text.
  EXPECT_NE(json.find("3.0"), std::string::npos);
  // Fixes the layout from the first character: two spaces of indent and "bindings" as the first
  // key.
  EXPECT_EQ(json.rfind("{\n  \"bindings\": [", 0), 0u);
  EXPECT_NE(json.back(), '\n');
}

}  // namespace
