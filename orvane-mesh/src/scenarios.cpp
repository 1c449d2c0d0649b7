/*
 * Generates fixed demonstration scenes from closed formulas and short tables, with no input other
 * than the scene id. Each build_scene compares the id with the ones its available_scenes lists,
 * fills one data binding, and passes it to the scene helper, which adds the metadata. An unknown
 * id gives nullopt. Nothing is random or stored between calls, so building the same id again
 * yields the same data.
 */
#include "orvane/mesh/scenarios.hpp"

#include <cmath>

#include <fmt/format.h>

namespace orvane::mesh {

namespace {
using types::DataBinding;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Scenes built through this helper all carry version "1.0.0"; the domain is copied into an owned
// string.
ScenarioMetadata meta(std::string title, std::string description, std::string_view domain) {
  return {std::move(title), std::move(description), "1.0.0", std::string(domain)};
}
// Takes the binding by value, so callers can move in a concrete kind such as a TimeSeries and have
// it converted to DataBinding on the way.
VisualizationScene scene(std::string title, std::string description, std::string_view domain, DataBinding b) {
  return VisualizationScene(meta(std::move(title), std::move(description), domain)).with_binding(std::move(b));
}

// Used both for a builder's domain() and for the metadata of its scenes, which keeps the two
// equal.
constexpr std::string_view kAgri = "agriculture";
constexpr std::string_view kMeas = "measurement";
}  // namespace

// Defines the three identity methods of one builder. The views they return refer to string
// literals, so they stay valid for the whole run.
#define ORVANE_MESH_IDENT(Type, ID, NAME, DOMAIN)                      \
  std::string_view Type::id() const { return ID; }                     \
  std::string_view Type::name() const { return NAME; }                 \
  std::string_view Type::domain() const { return DOMAIN; }

ORVANE_MESH_IDENT(WelmoorET0Scenario, "welmoor.et0", "ET0 Reference Evapotranspiration", kAgri)
ORVANE_MESH_IDENT(WelmoorRichardsPDEScenario, "welmoor.richards_pde", "Richards PDE Soil Moisture", kAgri)
ORVANE_MESH_IDENT(WelmoorCropCoefficientScenario, "welmoor.crop_coefficient", "Crop Coefficient (Kc)", kAgri)
ORVANE_MESH_IDENT(WelmoorDroughtIndexScenario, "welmoor.drought_index", "Drought Index (SPI/SPEI)", kAgri)
ORVANE_MESH_IDENT(IstrelleSeismicScenario, "istrelle.seismic", "Seismic Wave Propagation", kMeas)
ORVANE_MESH_IDENT(IstrelleAndersonLocalizationScenario, "istrelle.anderson_localization", "Anderson Localization",
                  kMeas)
ORVANE_MESH_IDENT(IstrelleSensorDriftScenario, "istrelle.sensor_drift", "Sensor Calibration Drift", kMeas)
ORVANE_MESH_IDENT(IstrelleSpectralReconstructionScenario, "istrelle.spectral_reconstruction",
                  "Spectral Reconstruction", kMeas)
#undef ORVANE_MESH_IDENT

// ---- Welmoor ----

std::vector<std::string> WelmoorET0Scenario::available_scenes() const { return {"daily_et0", "monthly_et0"}; }
std::optional<VisualizationScene> WelmoorET0Scenario::build_scene(std::string_view id) const {
  if (id == "daily_et0") {
    // The two empty lists at the end are the x and y samples, filled in step by the loop so that
    // they keep equal length.
    DataBinding::TimeSeries ts{"daily_et0", "ET0", "Day", "ET0 (mm/day)", "mm/day", {}, {}};
    for (int d = 0; d < 30; ++d) {
      // The 30 samples span exactly one sine period. Day 30 would repeat day 0 and is left out.
      const double t = (static_cast<double>(d) * kTwoPi) / 30.0;
      ts.x_values.push_back(static_cast<double>(d));
      // Computes 3.0 + 1.5 * sin(t), so values stay between 1.5 and 4.5: day 0 gives 3.0 and day 7
      // about 4.49. fma rounds once, so writing it as a separate product and sum may change the
      // last digit.
      ts.y_values.push_back(std::fma(std::sin(t), 1.5, 3.0));
    }
    return scene("Daily ET0 Reference", "Penman-Monteith ET0 over 30 days", kAgri, std::move(ts));
  }
  if (id == "monthly_et0") {
    // Months and figures are matched by position, twelve of each; adding or removing one means
    // changing both lists.
    DataBinding::Bar bar{"monthly_et0",
                         "Monthly ET0",
                         {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
                         {45.0, 55.0, 80.0, 105.0, 135.0, 155.0, 165.0, 150.0, 120.0, 90.0, 60.0, 40.0},
                         "mm/month"};
    return scene("Monthly ET0 Summary", "Monthly aggregated ET0 bar chart", kAgri, std::move(bar));
  }
  return std::nullopt;
}

std::vector<std::string> WelmoorRichardsPDEScenario::available_scenes() const { return {"moisture_field"}; }
std::optional<VisualizationScene> WelmoorRichardsPDEScenario::build_scene(std::string_view id) const {
  if (id != "moisture_field") return std::nullopt;
  DataBinding::FieldMap f;
  f.id = "richards_moisture";
  f.label = "Soil Moisture (θ)";
  f.unit = "m³/m³";
  // The field has 10 columns and 8 rows, hence 80 values. The grid coordinates run from 0 to 0.9
  // in x and from 0 to 0.35 in y.
  const std::int32_t nx = 10, ny = 8;
  for (int i = 0; i < nx; ++i) f.grid_x.push_back(static_cast<double>(i) * 0.1);
  for (int j = 0; j < ny; ++j) f.grid_y.push_back(static_cast<double>(j) * 0.05);
  // Rows form the outer loop, so the value for column i and row j lands at index j * nx + i.
  // Swapping the loops would transpose the field against its grid.
  for (int j = 0; j < ny; ++j) {
    // The base falls linearly with the row, from 0.35 at j = 0 to 0.21875 at j = 7. The divisor is
    // ny and not ny - 1, so the full drop to 0.2 is not reached.
    const double base = std::fma(static_cast<double>(j) / static_cast<double>(ny), -0.15, 0.35);
    for (int i = 0; i < nx; ++i) {
      // The half sine adds nothing at column 0 and the full 0.05 at column 5. With row 4, whose
      // base is 0.275, column 5 therefore gives 0.325.
      const double s = std::sin((static_cast<double>(i) / static_cast<double>(nx)) * kPi);
      f.values.push_back(std::fma(s, 0.05, base));
    }
  }
  return scene("Richards PDE Soil Moisture", "2D soil moisture field from Richards equation solution", kAgri,
               std::move(f));
}

std::vector<std::string> WelmoorCropCoefficientScenario::available_scenes() const { return {"kc_gauge", "kc_stages"}; }
std::optional<VisualizationScene> WelmoorCropCoefficientScenario::build_scene(std::string_view id) const {
  if (id == "kc_gauge") {
    // Initialised by position, so swapped numbers would still compile. The figures nest: 0.85 lies
    // within 0.3 to 1.2, which lies within 0.0 to 1.5.
    DataBinding::Gauge g{"kc_current", "Kc (Maize)", 0.85, 0.0, 1.5, "dimensionless", {0.3, 1.2}, {0.0, 1.5}};
    return scene("Crop Coefficient Gauge", "Current Kc value with growth stage ranges", kAgri, std::move(g));
  }
  if (id == "kc_stages") {
    // Four stages and four coefficients, again paired by position.
    DataBinding::Bar bar{"kc_stages", "Kc by Stage", {"Initial", "Development", "Mid-season", "Late"},
                         {0.3, 0.7, 1.15, 0.35}, "Kc"};
    return scene("Crop Coefficient by Growth Stage", "Kc progression through FAO-56 growth stages", kAgri,
                 std::move(bar));
  }
  return std::nullopt;
}

std::vector<std::string> WelmoorDroughtIndexScenario::available_scenes() const { return {"spi_timeseries"}; }
std::optional<VisualizationScene> WelmoorDroughtIndexScenario::build_scene(std::string_view id) const {
  if (id != "spi_timeseries") return std::nullopt;
  DataBinding::TimeSeries ts{"spi_12", "SPI-12", "Month", "SPI", "σ", {}, {}};
  for (int m = 0; m < 24; ++m) {
    const double md = static_cast<double>(m);
    ts.x_values.push_back(md);
    // The sine has a period of 12, so 24 samples cover it twice. Values run from -0.8 to 0.2:
    // month 3 gives 0.2 and month 9 gives -0.8.
    ts.y_values.push_back(0.5 * std::sin((md * kTwoPi) / 12.0) - 0.3);
  }
  return scene("Standardized Precipitation Index", "12-month SPI time series", kAgri, std::move(ts));
}

// ---- Istrelle ----

std::vector<std::string> IstrelleSeismicScenario::available_scenes() const { return {"wave_field", "arrival_times"}; }
std::optional<VisualizationScene> IstrelleSeismicScenario::build_scene(std::string_view id) const {
  if (id == "wave_field") {
    DataBinding::FieldMap f;
    f.id = "seismic_field";
    f.label = "P-Wave Amplitude";
    f.unit = "m/s²";
    // 12 columns by 10 rows, stored row by row like the moisture field, which makes 120 values.
    const std::int32_t nx = 12, ny = 10;
    for (int i = 0; i < nx; ++i) f.grid_x.push_back(static_cast<double>(i) * 100.0);
    for (int j = 0; j < ny; ++j) f.grid_y.push_back(static_cast<double>(j) * 50.0);
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        // The centre at (600, 250) falls exactly on column 6 and row 5, stored at index 66. A
        // change to the grid spacing or size has to move these offsets too if the centre is to
        // stay on a grid point.
        const double dx = static_cast<double>(i) * 100.0 - 600.0;
        const double dy = static_cast<double>(j) * 50.0 - 250.0;
        const double r = std::hypot(dx, dy);
        const double a = r / 200.0;
        const double e = std::exp((-a) * a);
        // A sine of the distance is damped by a Gaussian. At the centre the result is 0, not a
        // peak. Two columns to the right r is 200, so a is 1 and the value is sin(2.5) * exp(-1),
        // about 0.22.
        f.values.push_back(std::sin(r / 80.0) * e);
      }
    }
    return scene("Seismic Wave Field", "2D P-wave amplitude field snapshot", kMeas, std::move(f));
  }
  if (id == "arrival_times") {
    DataBinding::TimeSeries ts{"arrival_times", "P-Wave Arrival", "Sensor Index", "Time (s)", "s", {}, {}};
    for (int i = 0; i < 16; ++i) {
      const double x = static_cast<double>(i);
      ts.x_values.push_back(x);
      // The times start at 0.5 and keep rising: the ripple's slope is at most 0.01 per sensor
      // against the steady 0.1. Sensor 3 gets about 0.82.
      ts.y_values.push_back((0.5 + 0.1 * x) + 0.02 * std::sin(0.5 * x));
    }
    return scene("Seismic Arrival Times", "P-wave arrival times across sensor array", kMeas, std::move(ts));
  }
  return std::nullopt;
}

std::vector<std::string> IstrelleAndersonLocalizationScenario::available_scenes() const {
  return {"localization_heatmap"};
}
std::optional<VisualizationScene> IstrelleAndersonLocalizationScenario::build_scene(std::string_view id) const {
  if (id != "localization_heatmap") return std::nullopt;
  DataBinding::Heatmap h;
  h.id = "anderson_loc";
  h.label = "|ψ|²";
  h.unit = "a.u.";
  const std::int32_t n = 8;
  // With indices 0 to 7 the centre 4.0 is itself a cell, so the peak has four cells before it and
  // three after it.
  const double c = 4.0;
  // One loop can label both axes because the map is square; separate sizes would need two.
  for (int k = 0; k < n; ++k) {
    h.x_labels.push_back(fmt::format("x{}", k));
    h.y_labels.push_back(fmt::format("y{}", k));
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double dj = static_cast<double>(j) - c;
      const double di = static_cast<double>(i) - c;
      // q is the squared distance from the centre, so no square root is needed. Cell (4, 4) gives
      // exactly 1, a cell two columns away has q = 4 and gives exp(-1), about 0.37, and cell (0,
      // 0) has q = 32 and gives about 0.0003.
      const double q = dj * dj + di * di;
      h.values.push_back(std::exp(q * (-0.25)));
    }
  }
  return scene("Anderson Localization", "Wave function amplitude in a disordered lattice", kMeas, std::move(h));
}

std::vector<std::string> IstrelleSensorDriftScenario::available_scenes() const { return {"drift_timeseries"}; }
std::optional<VisualizationScene> IstrelleSensorDriftScenario::build_scene(std::string_view id) const {
  if (id != "drift_timeseries") return std::nullopt;
  DataBinding::TimeSeries ts{"drift", "Sensor Drift", "Day", "Offset (g)", "g", {}, {}};
  for (int d = 0; d < 90; ++d) {
    const double x = static_cast<double>(d);
    ts.x_values.push_back(x);
    // A drift of 0.001 per day with a wobble of at most 0.0005. Day 50 gives about 0.0495 and day
    // 51 about 0.0505, so the series leaves the first threshold band there; day 89 ends near
    // 0.089, still inside the second.
    ts.y_values.push_back(std::fma(std::sin(x * 0.1), 0.0005, x * 0.001));
  }
  // The two bands meet at 0.05. Moving that limit means changing both thresholds, or a gap or an
  // overlap appears.
  return scene("Sensor Drift Analysis", "Accelerometer calibration drift over 90 days", kMeas, std::move(ts))
      .with_threshold({"Acceptable drift", -0.05, 0.05, "normal"})
      .with_threshold({"Recalibration needed", 0.05, 0.1, "warning"});
}

std::vector<std::string> IstrelleSpectralReconstructionScenario::available_scenes() const {
  return {"power_spectrum"};
}
std::optional<VisualizationScene> IstrelleSpectralReconstructionScenario::build_scene(std::string_view id) const {
  if (id != "power_spectrum") return std::nullopt;
  DataBinding::Spectrum s;
  s.id = "ground_spectrum";
  s.label = "Ground Vibration";
  s.unit = "dB";
  // Frequencies run from 0 to 31.5 in steps of 0.5, so both peak centres, 5 and 15, are sampled
  // exactly at k = 10 and k = 30.
  for (int k = 0; k < 64; ++k) {
    const double f = static_cast<double>(k) * 0.5;
    // Two Gaussian bumps, the first of width 1.5 around 5 and the second of width 2 around 15.
    const double a = (f + (-5.0)) / 1.5;
    const double g1 = std::exp((-a) * a);
    const double b = (f + (-15.0)) * 0.5;
    const double g2 = std::exp((-b) * b);
    s.frequencies.push_back(f);
    // The constant 0.02 is the floor between the peaks, which are too far apart to affect each
    // other visibly: f = 5 gives about 0.82, f = 15 about 0.42, and f = 6.5, one width off the
    // first centre, about 0.31.
    s.amplitudes.push_back(((g2 * 0.4) + (g1 * 0.8)) + 0.02);
  }
  return scene("Reconstructed Power Spectrum", "Ground vibration spectrum from sparse sensor data", kMeas,
               std::move(s));
}

}  // namespace orvane::mesh
