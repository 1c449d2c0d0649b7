/*
 * Turns a JSON payload that names a game channel into a DataBinding ready to draw.
 * map_game_channel reads the "channel" string, resolves it through the name table with
 * game_channel_from_str, and then builds the binding shape that belongs to that channel from
 * arrays in the same payload. The small readers in the anonymous namespace are lenient: a missing
 * key or a wrong type gives an empty result, not an exception. An empty required array then makes
 * the whole mapping return nullopt. No state is kept between calls.
 */
#include "orvane/livelink/game_channel.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace orvane::livelink {

namespace {

using nlohmann::json;
using types::DataBinding;

// A row's position is the enumerator value that game_channel_from_str casts to, so the rows must
// stay in the order of GameChannel, and the count of 7 must change with it. Both spellings in a
// row are accepted as input.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames = {{
    {"EngagementCurve", "engagement_curve"},
    {"DifficultyProfile", "difficulty_profile"},
    {"FlowTimeline", "flow_timeline"},
    {"InteractionCostMap", "interaction_cost_map"},
    {"GenerationPreview", "generation_preview"},
    {"AccessibilityReport", "accessibility_report"},
    {"UiAnalysis", "ui_analysis"},
}};

// The pointer refers into payload, so it is good only while payload lives and is not modified.
const json* member(const json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// Elements that are not numbers are skipped and later ones move up: [1, "a", 2.5] gives {1.0,
// 2.5}. An empty result can therefore mean a missing key, a value that is no array, or an array
// without numbers.
std::vector<double> numbers(const json& payload, const char* key) {
  std::vector<double> out;
  const json* list = member(payload, key);
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list)
    if (item.is_number()) out.push_back(item.get<double>());
  return out;
}

// Same rule as numbers(), for strings.
std::vector<std::string> texts(const json& payload, const char* key) {
  std::vector<std::string> out;
  const json* list = member(payload, key);
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// An empty string in the payload is still a string and is kept; the fallback serves only a missing
// key or another type.
std::string text_or(const json& payload, const char* key, std::string fallback) {
  const json* v = member(payload, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

}  // namespace

// The match is exact and case-sensitive. "flow_timeline" is found in row 2, so the result is the
// enumerator with value 2.
std::optional<GameChannel> game_channel_from_str(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (name == kNames[i].first || name == kNames[i].second) return static_cast<GameChannel>(i);
  return std::nullopt;
}

std::optional<DataBinding> map_game_channel(const json& payload) {
  const json* name = member(payload, "channel");
  if (!name || !name->is_string()) return std::nullopt;
  // get_ref throws on a type mismatch, so the is_string test above has to come first.
  const auto channel = game_channel_from_str(name->get_ref<const std::string&>());
  if (!channel) return std::nullopt;
  // These three let the payload override a default; d is used only if the payload has no such
  // string.
  auto id = [&](const char* d) { return text_or(payload, "id", d); };
  auto label = [&](const char* d) { return text_or(payload, "label", d); };
  auto unit = [&](const char* d) { return text_or(payload, "unit", d); };
  // The arguments are the two array keys, then the defaults for id, label and unit, then the axis
  // labels. The axis labels are fixed per channel and cannot be overridden by the payload.
  auto series = [&](const char* xs, const char* ys, const char* i, const char* l, const char* u, const char* xl,
                    const char* yl) -> std::optional<DataBinding> {
    auto x = numbers(payload, xs), y = numbers(payload, ys);
    if (x.empty() || y.empty()) return std::nullopt;
    return DataBinding::TimeSeries{id(i), label(l), xl, yl, unit(u), std::move(x), std::move(y)};
  };
  // Both channels that use this read the same three keys and differ only in their defaults.
  auto field_map = [&](const char* i, const char* l, const char* u) -> std::optional<DataBinding> {
    auto gx = numbers(payload, "grid_x"), gy = numbers(payload, "grid_y"), v = numbers(payload, "values");
    if (gx.empty() || gy.empty() || v.empty()) return std::nullopt;
    return DataBinding::FieldMap{id(i), label(l), std::move(gx), std::move(gy), std::move(v), unit(u)};
  };
  switch (*channel) {
    case GameChannel::EngagementCurve:
      return series("timestamps", "engagement", "engagement-curve", "Engagement Curve", "score", "Time (s)",
                    "Engagement");
    case GameChannel::DifficultyProfile:
      return series("progress", "difficulty", "difficulty-profile", "Difficulty Profile", "level", "Progress",
                    "Difficulty");
    case GameChannel::FlowTimeline: {
      auto categories = texts(payload, "flow_states");
      auto values = numbers(payload, "durations");
      if (categories.empty() || values.empty()) return std::nullopt;
      return DataBinding::Bar{id("flow-timeline"), label("Flow Timeline"), std::move(categories), std::move(values),
                              unit("seconds")};
    }
    case GameChannel::InteractionCostMap: {
      auto xl = texts(payload, "screen_regions"), yl = texts(payload, "actions");
      auto costs = numbers(payload, "costs");
      if (xl.empty() || yl.empty() || costs.empty()) return std::nullopt;
      return DataBinding::Heatmap{id("interaction-cost-map"), label("Interaction Cost (Fitts)"), std::move(xl),
                                  std::move(yl), std::move(costs), unit("bits")};
    }
    // Only x and y are required here. A missing "labels" array leaves the label list empty and
    // does not reject the payload, and the axis labels can be overridden, unlike those of the time
    // series.
    case GameChannel::GenerationPreview: {
      auto x = numbers(payload, "x"), y = numbers(payload, "y");
      if (x.empty() || y.empty()) return std::nullopt;
      return DataBinding::Scatter{id("generation-preview"),
                                  label("Generation Preview"),
                                  std::move(x),
                                  std::move(y),
                                  texts(payload, "labels"),
                                  text_or(payload, "x_label", "X"),
                                  text_or(payload, "y_label", "Y"),
                                  unit("tile")};
    }
    case GameChannel::AccessibilityReport:
      return field_map("accessibility-report", "Accessibility Report (WCAG)", "score");
    case GameChannel::UiAnalysis:
      return field_map("ui-analysis", "UI Analysis (Tufte)", "ratio");
  }
  return std::nullopt;
}

}  // namespace orvane::livelink
