#pragma once
// The charts of a service's data channels in the details panel: a header for the service, then
// one chart per channel chosen by its kind. Painted every frame from the data, nothing kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/desktop/plot.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::paint {

/// What the header and the charts of one service need.
struct NodeDetail {
  std::string name;
  std::string veltan_type;
  std::vector<std::string> capabilities;
  std::vector<types::DataBinding> bindings;
  std::uint8_t health = 100;
};

/// A `NodeDetail` from JSON text: {"name", "veltan_type", "capabilities", "bindings", "health"};
/// only "name" is required. Faults throw core::serial::ReadError.
NodeDetail read_node_detail_json(std::string_view text);

namespace chart_colors {
inline constexpr desktop::Color32 kGood{46, 204, 113, 255};
inline constexpr desktop::Color32 kWarning{241, 196, 15, 255};
inline constexpr desktop::Color32 kBad{231, 76, 60, 255};
inline constexpr desktop::Color32 kTitle{248, 248, 242, 255};
inline constexpr desktop::Color32 kSeries{52, 152, 219, 255};
inline constexpr desktop::Color32 kMuted{128, 128, 160, 255};
inline constexpr desktop::Color32 kTrack{40, 42, 54, 255};
inline constexpr desktop::Color32 kDistribution{155, 89, 182, 255};
}  // namespace chart_colors

/// Bad below 50, warning below 90, good from 90.
desktop::Color32 health_color(std::uint8_t health);
/// What a capability chip shows: the part after the last ".".
std::string_view capability_chip(std::string_view capability);

/// Pairs of the two lists up to the shorter one.
std::vector<desktop::Vec2> timeseries_points(std::span<const double> x, std::span<const double> y);
/// One bar series per value, named by its category or "?".
std::vector<desktop::PlotBars> bar_series(std::string_view label, std::span<const std::string> categories,
                                          std::span<const double> values);

inline constexpr std::size_t kDistributionBins = 30;
struct Histogram {
  double min = 0, max = 0, width = 0;
  std::array<std::size_t, kDistributionBins> counts{};
};
/// Thirty bins over the finite range of the values (NaN values are not counted); none when the
/// values have no spread.
std::optional<Histogram> histogram(std::span<const double> values);

struct GaugeBar {
  std::optional<std::pair<float, float>> normal;  // fractions of the track, none when max = min
  std::optional<float> value;                      // fraction filled, none when max = min
};
desktop::Color32 gauge_status(double value, types::DataBinding::Range normal, types::DataBinding::Range warning);
GaugeBar gauge_bar(double value, double min, double max, types::DataBinding::Range normal);

// ---- painters ----

void draw_node_detail(desktop::Ui& ui, const NodeDetail& detail);
/// One channel; `index` keeps the plot state of channels that share a label apart.
void draw_channel(desktop::Ui& ui, const types::DataBinding& binding, std::optional<std::string_view> domain,
                  std::size_t index = 0);

void draw_timeseries(desktop::Ui& ui, std::string_view label, std::string_view x_label, std::string_view y_label,
                     std::span<const double> x_values, std::span<const double> y_values, std::size_t index = 0);
void draw_distribution(desktop::Ui& ui, std::string_view label, std::span<const double> values, double mean,
                       double std, double comparison_value, std::size_t index = 0);
void draw_bar_chart(desktop::Ui& ui, std::string_view label, std::span<const std::string> categories,
                    std::span<const double> values, std::size_t index = 0);
void draw_gauge(desktop::Ui& ui, std::string_view label, double value, double min, double max, std::string_view unit,
                types::DataBinding::Range normal_range, types::DataBinding::Range warning_range);

}  // namespace orvane::paint
