#pragma once
// Game telemetry: one JSON message naming an analysis channel becomes one typed data channel.

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/types/data_binding.hpp"

namespace orvane::livelink {

enum class GameChannel : std::uint8_t {
  EngagementCurve,
  DifficultyProfile,
  FlowTimeline,
  InteractionCostMap,
  GenerationPreview,
  AccessibilityReport,
  UiAnalysis,
};

/// "EngagementCurve" or "engagement_curve" and so on, exactly; none for anything else.
std::optional<GameChannel> game_channel_from_str(std::string_view name);

/// None for a message without a known `channel` string or with an empty required list.
std::optional<types::DataBinding> map_game_channel(const nlohmann::json& payload);

}  // namespace orvane::livelink
