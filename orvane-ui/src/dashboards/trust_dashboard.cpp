/*
 * Reduces a list of veltans to trust statistics and draws them as a dashboard. The tally functions
 * yield counts, a mean and family totals; prepare_trust_display() turns them into sorted, coloured
 * rows; rebuild() formats the strings once and render() draws them frame by frame. Every update
 * path sets the time and ends in rebuild(0), which keeps the tally, display_ and texts_ in
 * agreement. Between updates render() renews just the age line, and it returns button clicks as
 * intents for the caller to act on.
 */
#include "orvane/ui/dashboards/trust_dashboard.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
using desktop::Color32;

namespace {
// Casting a double outside the int32 range is undefined behaviour, so NaN and the limits are
// handled first: 3e9 gives 2147483647 and NaN gives 0.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
constexpr Color32 kGreyStyle{158, 158, 158, 255};
std::string updated_line(std::uint64_t seconds) { return fmt::format("Updated {} seconds ago", seconds); }
}  // namespace

// Matches by substring, so a bare "Full" and the generated "Full (3)" get the same style. The
// first match wins, from the highest level down. The brackets belong to the pattern: "Unknown
// (12)" matches neither "(1)" nor "(2)" and ends up grey.
TrustLevelStyle trust_level_style(std::string_view label) {
  auto has = [&](std::string_view s) { return label.find(s) != std::string_view::npos; };
  if (has("Full") || has("(3)")) return {"🟢", Color32::rgb(76, 175, 80)};
  if (has("Elevated") || has("(2)")) return {"🟠", Color32::rgb(255, 152, 0)};
  if (has("Limited") || has("(1)")) return {"🟡", Color32::rgb(255, 235, 59)};
  return {"⚫", kGreyStyle};
}

std::string trust_level_number_to_label(std::int32_t level) {
  switch (level) {
    case 0: return "None (0)";
    case 1: return "Limited (1)";
    case 2: return "Elevated (2)";
    case 3: return "Full (3)";
    default: return fmt::format("Unknown ({})", level);
  }
}

// The percentage is a share of total, which tally_of() sets to all veltans, also those without a
// trust level, so the rows may add up to less than 100. 3 of 4 gives 75, and a total of 0 gives 0
// instead of a division by zero.
TrustLevelRow trust_level_to_display_row(std::string_view label, std::size_t count, std::size_t total) {
  TrustLevelStyle st = trust_level_style(label);
  float pct = total == 0 ? 0.0f : static_cast<float>(count) / static_cast<float>(total) * 100.0f;
  return TrustLevelRow{std::string(label), st.emoji, count, pct, st.color};
}

// The fraction is dropped, so 2.9 counts as level 2; the average in prepare_trust_display() is
// rounded instead.
std::int32_t trust_level_of_number(double v) { return saturate_i32(std::trunc(v)); }

namespace {
// Shared by both tally_veltans() overloads; info maps an element to its VeltanInfo. It must return
// a reference into the span, because the family set below keeps views of the strings found there.
template <class T, class Info>
TrustTally tally_of(std::span<const T> veltans, Info info) {
  TrustTally t;
  t.total_veltans = veltans.size();
  std::set<std::string_view> families;
  double sum = 0;
  // Counted apart from the total, since string labels and missing values have no share in the
  // mean. Levels 1 and 3 plus one "Full" string give 4 / 2 = 2.0.
  std::size_t numeric = 0;
  for (const auto& item : veltans) {
    const core::VeltanInfo& v = info(item);
    auto it = v.properties.find("trust_level");
    if (it != v.properties.end()) {
      std::string label;
      if (const auto* s = it->second.if_string()) {
        label = *s;
      } else if (const auto* n = it->second.if_number()) {
        sum += *n;
        ++numeric;
        label = trust_level_number_to_label(trust_level_of_number(*n));
      } else {
        label = "Unknown";
      }
      ++t.trust_distribution[label];
    }
    auto f = v.properties.find("family_id");
    if (f != v.properties.end())
      if (const auto* s = f->second.if_string()) {
        families.insert(*s);
        ++t.veltans_with_family;
      }
  }
  // Without a numeric level average_trust stays empty, which later hides the average section and
  // its sound button.
  if (numeric > 0) t.average_trust = sum / static_cast<double>(numeric);
  t.unique_families = families.size();
  return t;
}

}  // namespace

TrustTally tally_veltans(std::span<const core::VeltanInfo> veltans) {
  // The explicit return type matters: a deduced one would return a copy, and the views in the
  // family set would outlive it.
  return tally_of(veltans, [](const core::VeltanInfo& v) -> const core::VeltanInfo& { return v; });
}

TrustTally tally_veltans(std::span<const core::Node> nodes) {
  return tally_of(nodes, [](const core::Node& n) -> const core::VeltanInfo& { return n.info; });
}

TrustDisplayState prepare_trust_display(const TrustTally& tally, std::uint64_t seconds_since_update) {
  TrustDisplayState d;
  for (const auto& [label, count] : tally.trust_distribution)  // by label, so equal counts keep that order
    d.rows.push_back(trust_level_to_display_row(label, count, tally.total_veltans));
  std::stable_sort(d.rows.begin(), d.rows.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  d.updated_text = updated_line(seconds_since_update);
  d.total_veltans = tally.total_veltans;
  d.veltans_with_family = tally.veltans_with_family;
  d.unique_families = tally.unique_families;
  if (tally.average_trust) {
    // Rounds half away from zero to pick the name, so levels 2 and 3 average to 2.5 and read as
    // "Full" beside the value 2.50. Results outside 0 to 3 take the default case.
    std::int32_t level = saturate_i32(std::round(*tally.average_trust));
    AverageTrustDisplay a;
    switch (level) {
      case 0: a = {"⚫", "None", "error", 0, kGreyStyle}; break;
      case 1: a = {"🟡", "Limited", "warning", 0, Color32::rgb(255, 235, 59)}; break;
      case 2: a = {"🟠", "Elevated", "notification", 0, Color32::rgb(255, 152, 0)}; break;
      case 3: a = {"🟢", "Full", "success", 0, Color32::rgb(76, 175, 80)}; break;
      default: a = {"❓", "Unknown", "notification", 0, kGreyStyle}; break;
    }
    a.value = *tally.average_trust;
    d.average = a;
  }
  return d;
}

TrustDashboard::TrustDashboard(Clock::time_point now) : last_update_(now) { rebuild(0); }

void TrustDashboard::update_from_veltans(std::span<const core::VeltanInfo> veltans, Clock::time_point now) {
  summary_ = tally_veltans(veltans);
  last_update_ = now;
  rebuild(0);
}

void TrustDashboard::update_from_veltans(std::span<const core::Node> nodes, Clock::time_point now) {
  summary_ = tally_veltans(nodes);
  last_update_ = now;
  rebuild(0);
}

void TrustDashboard::update_from_tally(TrustTally tally, Clock::time_point now) {
  summary_ = std::move(tally);
  last_update_ = now;
  rebuild(0);
}

void TrustDashboard::updated_unchanged(Clock::time_point now) {
  last_update_ = now;
  rebuild(0);
}

// shown_age_ must hold the age that display_.updated_text was built with, since render() compares
// against it to decide whether to format the line again.
void TrustDashboard::rebuild(std::uint64_t age) {
  display_ = prepare_trust_display(summary_, age);
  shown_age_ = age;
  Texts t;
  // One text per row in the same order: render() pairs texts_.rows[i] with display_.rows[i], so
  // the two may not change apart.
  t.rows.reserve(display_.rows.size());
  // Ties to even, as the default rounding mode does.
  for (const auto& r : display_.rows) t.rows.push_back(fmt::format("{} ({}%)", r.count, std::nearbyint(r.percentage)));
  t.total = std::to_string(display_.total_veltans);
  t.with_family = std::to_string(display_.veltans_with_family);
  t.families = std::to_string(display_.unique_families);
  if (display_.average) {
    t.average = fmt::format("{:.2f}", display_.average->value);
    t.average_label = fmt::format("({})", display_.average->label);
    t.compact_average = fmt::format("{:.1f}", display_.average->value);
  }
  t.compact_count = fmt::format("({}/{})", display_.veltans_with_family, display_.total_veltans);
  texts_ = std::move(t);
}

std::vector<TrustIntent> TrustDashboard::render(desktop::Ui& ui, const desktop::ColorPalette& palette, float f,
                                                Clock::time_point now) {
  std::vector<TrustIntent> intents;
  // Whole seconds with the fraction cut off. A now before last_update_ counts as 0, as a negative
  // number would wrap to a huge unsigned one.
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - last_update_).count();
  // Only the age line moves between updates.
  const auto seconds = static_cast<std::uint64_t>(std::max<decltype(age)>(0, age));
  if (seconds != shown_age_) {
    display_.updated_text = updated_line(seconds);
    shown_age_ = seconds;
  }
  const Color32 dim = palette.text_dim, text = palette.text;
  w::fitted_text(ui, "🔐 Trust Dashboard", 16 * f, std::nullopt, desktop::TextStyle::Bold);
  w::space(ui, 8);
  w::fitted_text(ui, "Network Trust Distribution", 14 * f, std::nullopt, desktop::TextStyle::Bold);
  w::space(ui, 4);
  if (display_.total_veltans == 0) {
    w::text(ui, "No veltans discovered yet", 12 * f, dim);
    return intents;
  }
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Total Veltans:", 12 * f, dim);
    w::text(ui, texts_.total, 12 * f, std::nullopt, true);
  });
  w::space(ui, 8);
  for (std::size_t i = 0; i < display_.rows.size(); ++i) {
    const auto& r = display_.rows[i];
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, r.emoji, 14 * f);
      w::text(ui, r.label, 12 * f, r.color);
      w::text(ui, texts_.rows[i], 12 * f, text);
    });
  }
  w::space(ui, 12);
  if (display_.average) {
    const auto& a = *display_.average;
    w::fitted_text(ui, "Average Trust Level", 14 * f, std::nullopt, desktop::TextStyle::Bold);
    w::space(ui, 4);
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, a.emoji, 18 * f);
      w::text(ui, texts_.average, 16 * f, a.color, true);
      w::text(ui, texts_.average_label, 12 * f, dim);
    });
    if (w::button(ui, "🔊 Hear Trust Level", true)) intents.push_back(TrustIntent{std::string(a.sound)});
    w::space(ui, 12);
  }
  w::separator(ui);
  w::space(ui, 8);
  w::fitted_text(ui, "🌳 Family Relationships", 14 * f, std::nullopt, desktop::TextStyle::Bold);
  w::space(ui, 4);
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Veltans with Family:", 12 * f, dim);
    w::text(ui, texts_.with_family, 12 * f, std::nullopt, true);
  });
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Unique Families:", 12 * f, dim);
    w::text(ui, texts_.families, 12 * f, std::nullopt, true);
  });
  w::space(ui, 12);
  w::separator(ui);
  w::space(ui, 4);
  w::text(ui, display_.updated_text, 10 * f, dim);
  // The age moves on by itself: the next frame comes when it reads one second more, also in a
  // window that is otherwise idle.
  const auto next = last_update_ + std::chrono::seconds(seconds + 1);
  // With an update at 10.0 s and now at 12.3 s, seconds is 2, next is 13.0 s and the wait is 0.7
  // s.
  ui.request_repaint_after(std::chrono::duration<double>(next - now).count());
  return intents;
}

// Draws what rebuild() prepared and leaves the age alone, so it can be const. The count reads as
// veltans with a family over all veltans, "(3/5)" for 3 of 5, and is left out when there are none.
void TrustDashboard::render_compact(desktop::Ui& ui, const desktop::ColorPalette& palette, float f) const {
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "🔐", 14 * f);
    if (display_.average) {
      w::text(ui, display_.average->emoji, 12 * f);
      w::text(ui, texts_.compact_average, 12 * f, display_.average->color);
    } else {
      w::text(ui, "N/A", 12 * f, palette.text_dim);
    }
    if (display_.total_veltans != 0)
      w::text(ui, texts_.compact_count, 10 * f, palette.text_dim);
  });
}

}  // namespace orvane::ui::dashboards
