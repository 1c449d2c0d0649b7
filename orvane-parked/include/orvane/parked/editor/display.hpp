#pragma once
// How the graph editor shows a running graph: an error, the run's progress, its resource use,
// one node's status, the assistant's reasoning, and a conflict between the user's change and the
// assistant's suggestion. The texts and colours come from the pure functions below; the views
// draw once per frame into the caller's area (every text through the painter) and keep nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/desktop/ui.hpp"
#include "orvane/parked/editor/stream_protocol.hpp"

namespace orvane::ui::editor {

namespace colors {
constexpr desktop::Color32 kRed{255, 0, 0, 255};
constexpr desktop::Color32 kOrange{255, 165, 0, 255};
constexpr desktop::Color32 kYellow{255, 255, 0, 255};
constexpr desktop::Color32 kGreen{0, 255, 0, 255};
constexpr desktop::Color32 kBlue{0, 128, 255, 255};
constexpr desktop::Color32 kGrey{128, 128, 128, 255};
constexpr desktop::Color32 kCardFill{30, 30, 40, 255};
constexpr desktop::Color32 kConflictFill{40, 40, 50, 255};
constexpr desktop::Color32 kLightBlue{100, 200, 255, 255};
constexpr desktop::Color32 kLightOrange{255, 200, 100, 255};
constexpr desktop::Color32 kLightGrey{160, 160, 160, 255};
}  // namespace colors

// ---- texts ----

/// "❌ {text}".
std::string error_header_text(std::string_view text);
/// The recoverability line, and "💡 Suggestion: {}" when there is a suggestion.
std::pair<std::string, std::optional<std::string>> error_recoverable_display(const ErrorInfo& e);
/// The fraction as a whole percentage: 0.456 → "46%", 1.5 → "150%".
std::string progress_percent_text(float fraction);
struct ResourceTexts {
  std::string cpu, memory, disk, network;
  bool operator==(const ResourceTexts&) const = default;
};
/// "12.3%", "1536 MB", "2.5 MB/s", "100.0 MB/s".
ResourceTexts resource_usage_display(const ResourceUsage& u);
struct NodeStatusTexts {
  std::string icon;
  desktop::Color32 color;
  std::string text;
  bool operator==(const NodeStatusTexts&) const = default;
};
NodeStatusTexts node_status_display(const NodeStatus& s);

/// "Confidence: 85%".
std::string format_confidence_display(float fraction);
/// Green above 0.8, yellow above 0.5, orange otherwise.
desktop::Color32 confidence_color(float fraction);
/// "  1." for index 0.
std::string format_rationale_item(std::size_t index);
/// "  • {text}".
std::string format_data_source_item(std::string_view text);
/// The name, and "({context}, {relevance}% relevant)".
std::pair<std::string, std::string> pattern_display(const Pattern& p);
struct AlternativeTexts {
  std::string confidence, description, reason;
  bool operator==(const AlternativeTexts&) const = default;
};
/// "({confidence}%)", the description, "→ {reason}".
AlternativeTexts alternative_display(const Alternative& a);

// ---- views ----

struct StatusDisplay {
  static void show_error(desktop::Ui& ui, const ErrorInfo& e);
  /// A bar filled to the fraction (held to 0..1; its label is not) and the message when given.
  static void show_progress(desktop::Ui& ui, float fraction, std::string_view message);
  static void show_resources(desktop::Ui& ui, const ResourceUsage& u);
  static void show_node_status(desktop::Ui& ui, std::string_view node_id, const NodeStatus& s);
};

struct ReasoningDisplay {
  static void show(desktop::Ui& ui, const AIReasoning& r);
  static void show_pattern(desktop::Ui& ui, const Pattern& p);
  static void show_alternative(desktop::Ui& ui, const Alternative& a);
};

struct EditConflict {
  std::string user_change;
  std::string ai_suggestion;
  std::string description;
};

enum class ConflictChoice : std::uint8_t { KeepMine, UseAiSuggestion, MergeBoth, Cancel };

struct ConflictResolution {
  /// The choice of the button clicked in this frame, or nothing.
  static std::optional<ConflictChoice> show(desktop::Ui& ui, const EditConflict& c);
};

}  // namespace orvane::ui::editor
