#pragma once
// The trust dashboard: how far the discovered services are trusted and how they group into
// families, as a full view with a sound button and as a one-line compact view.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::dashboards {

struct TrustTally {
  std::optional<double> average_trust;
  std::map<std::string, std::size_t> trust_distribution;  // by label
  std::size_t total_veltans = 0;
  std::size_t veltans_with_family = 0;
  std::size_t unique_families = 0;
};

struct TrustLevelStyle {
  std::string_view emoji;
  desktop::Color32 color;
};

struct TrustLevelRow {
  std::string label;
  std::string_view emoji;
  std::size_t count = 0;
  float percentage = 0;
  desktop::Color32 color;
};

struct AverageTrustDisplay {
  std::string_view emoji, label, sound;
  double value = 0;
  desktop::Color32 color;
};

struct TrustDisplayState {
  std::vector<TrustLevelRow> rows;  // largest count first, equal counts by label
  std::string updated_text;
  std::size_t total_veltans = 0, veltans_with_family = 0, unique_families = 0;
  std::optional<AverageTrustDisplay> average;
};

/// What the caller must do after drawing: play the named interface sound.
struct TrustIntent {
  std::string sound;
};

TrustLevelStyle trust_level_style(std::string_view label);
/// "None (0)" … "Full (3)", else "Unknown (n)".
std::string trust_level_number_to_label(std::int32_t level);
TrustLevelRow trust_level_to_display_row(std::string_view label, std::size_t count, std::size_t total);
/// A service's numeric level as its label uses it: truncated toward zero (as the property
/// adapters read it), saturated to 32 bits, NaN 0.
std::int32_t trust_level_of_number(double v);
TrustTally tally_veltans(std::span<const core::VeltanInfo> veltans);
/// The same over a graph's nodes.
TrustTally tally_veltans(std::span<const core::Node> nodes);
TrustDisplayState prepare_trust_display(const TrustTally& tally, std::uint64_t seconds_since_update);

class TrustDashboard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TrustDashboard(Clock::time_point now = Clock::now());

  void update_from_veltans(std::span<const core::VeltanInfo> veltans, Clock::time_point now = Clock::now());
  void update_from_veltans(std::span<const core::Node> nodes, Clock::time_point now = Clock::now());
  /// A tally taken elsewhere (off the window thread), as of `now`.
  void update_from_tally(TrustTally tally, Clock::time_point now);
  /// The same services were looked at again at `now` and found unchanged: only the update's time moves.
  void updated_unchanged(Clock::time_point now);
  /// The full view; returns the sounds asked for in this frame.
  std::vector<TrustIntent> render(desktop::Ui& ui, const desktop::ColorPalette& palette, float font_scale,
                                  Clock::time_point now = Clock::now());
  void render_compact(desktop::Ui& ui, const desktop::ColorPalette& palette, float font_scale) const;

  const TrustTally& summary() const { return summary_; }
  const TrustDisplayState& display() const { return display_; }

 private:
  // The texts drawn from the display state, made when the tally changes rather than every frame.
  struct Texts {
    std::vector<std::string> rows;  // "{count} ({percent}%)" of each display row
    std::string total, with_family, families, average, average_label, compact_average, compact_count;
  };
  void rebuild(std::uint64_t seconds_since_update);

  TrustTally summary_;
  TrustDisplayState display_;
  Texts texts_;
  std::uint64_t shown_age_ = 0;  // the age that display_.updated_text shows
  Clock::time_point last_update_;
};

}  // namespace orvane::ui::dashboards
