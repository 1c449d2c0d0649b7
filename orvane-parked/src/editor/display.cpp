/*
 * Shows run status, AI reasoning and edit conflicts as immediate-mode views. Plain functions first
 * turn the data into strings and colours; the views then hand these to small helpers that paint
 * the text themselves and report its size to ImGui. That report is what moves the cursor, so the
 * next item lands below or beside the last. The views keep no state here between frames: they
 * redraw from their arguments, and the conflict view returns the choice clicked in that frame.
 */
#include "orvane/parked/editor/display.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <imgui.h>

namespace orvane::ui::editor {

using desktop::Color32;
using desktop::TextStyle;
using desktop::Ui;
using desktop::Vec2;

// ---- texts ----

namespace {
// Takes a fraction and does not clamp it: 0.856 gives "86%", 1.5 gives "150%".
std::string percent(float fraction) { return fmt::format("{:.0f}%", fraction * 100.0f); }
}  // namespace

std::string error_header_text(std::string_view text) { return fmt::format("❌ {}", text); }

// The second part stays empty when the error carries no suggestion, and show_error then draws no
// line for it.
std::pair<std::string, std::optional<std::string>> error_recoverable_display(const ErrorInfo& e) {
  std::optional<std::string> suggestion;
  if (e.suggestion) suggestion = fmt::format("💡 Suggestion: {}", *e.suggestion);
  return {e.recoverable ? "⚠️ Recoverable error" : "❌ Non-recoverable error", std::move(suggestion)};
}

std::string progress_percent_text(float fraction) { return percent(fraction); }

// cpu_percent is already a percentage and is not multiplied: 12.34 prints as "12.3%".
ResourceTexts resource_usage_display(const ResourceUsage& u) {
  return {fmt::format("{:.1f}%", u.cpu_percent), fmt::format("{} MB", u.memory_mb),
          fmt::format("{:.1f} MB/s", u.disk_io_mbps), fmt::format("{:.1f} MB/s", u.network_mbps)};
}

// Only a running node's text carries its progress. The error of a failed node is left to
// show_node_status, which prints it on a line of its own.
NodeStatusTexts node_status_display(const NodeStatus& s) {
  switch (s.kind) {
    case NodeStatus::Kind::Pending: return {"⚪", colors::kGrey, "Pending"};
    case NodeStatus::Kind::Running: return {"🔵", colors::kBlue, fmt::format("Running ({}%)", s.progress)};
    case NodeStatus::Kind::Completed: return {"✅", colors::kGreen, "Completed"};
    case NodeStatus::Kind::Failed: return {"❌", colors::kRed, "Failed"};
    case NodeStatus::Kind::Paused: return {"⏸️", colors::kYellow, "Paused"};
  }
  return {};
}

std::string format_confidence_display(float fraction) { return "Confidence: " + percent(fraction); }

// Both limits are exclusive: 0.8f itself is yellow and 0.5f itself orange.
Color32 confidence_color(float fraction) {
  if (fraction > 0.8f) return colors::kGreen;
  if (fraction > 0.5f) return colors::kYellow;
  return colors::kOrange;
}

std::string format_rationale_item(std::size_t index) { return fmt::format("  {}.", index + 1); }
std::string format_data_source_item(std::string_view text) { return fmt::format("  • {}", text); }

std::pair<std::string, std::string> pattern_display(const Pattern& p) {
  return {p.name, fmt::format("({}, {} relevant)", p.context, percent(p.relevance))};
}

AlternativeTexts alternative_display(const Alternative& a) {
  return {"(" + percent(a.confidence) + ")", a.description, fmt::format("→ {}", a.reason)};
}

// ---- drawing: every text through the painter, laid out by the toolkit's cursor ----

namespace {
// Holds a view, not a copy, so the string behind it must live until the text is drawn. A temporary
// lasts long enough only within the same full expression as the put or row call.
struct Text {
  Text(std::string_view t, float sz = 14, std::optional<Color32> c = {}, TextStyle st = TextStyle::Regular)
      : text(t), size(sz), color(c), style(st) {}
  std::string_view text;
  float size;
  // When empty, put takes the theme's text colour at drawing time.
  std::optional<Color32> color;
  TextStyle style;
};

Text strong(std::string_view t, std::optional<Color32> c = {}, float size = 14) { return {t, size, c, TextStyle::Bold}; }

Color32 theme_text() {
  // ImGui packs red in the lowest byte by default, then green and blue; 0xFF302010 becomes (16,
  // 32, 48). The alpha byte is dropped.
  const ImU32 c = ImGui::GetColorU32(ImGuiCol_Text);
  return Color32::rgb(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

Vec2 cursor() {
  const ImVec2 c = ImGui::GetCursorScreenPos();
  return {c.x, c.y};
}

// Texts of a run come from peers: shown made safe (no control characters or broken UTF-8).
void put(Ui& ui, const Text& t) {
  desktop::Painter p = ui.painter();
  const Vec2 at = cursor();
  const std::string shown = desktop::peer_text(t.text);
  const Vec2 size = p.text_size(shown, t.size, t.style);
  p.text(at, desktop::Anchor::LeftTop, shown, t.size, t.color.value_or(theme_text()), t.style);
  // Painting does not move ImGui's cursor. This empty item of the same size does, and it lets
  // SameLine and groups see the text.
  ImGui::Dummy(ImVec2(size.x, size.y));
}

// Texts left to right on one line, centred on its height; `right` against the area's right end.
void row(Ui& ui, std::initializer_list<Text> texts, const Text* right = nullptr, float right_edge = 0) {
  desktop::Painter p = ui.painter();
  float height = 0;
  // The tallest text must be known before the first one is placed, hence a pass for measuring
  // alone.
  for (const Text& t : texts) height = std::max(height, p.text_size(desktop::peer_text(t.text), t.size, t.style).y);
  if (right) height = std::max(height, p.text_size(right->text, right->size, right->style).y);
  const float top = cursor().y;
  auto place = [&](const Text& t, std::optional<float> x) {
    const float h = p.text_size(desktop::peer_text(t.text), t.size, t.style).y;
    // A text 14 high in a row 20 high starts 3 below the top.
    ImGui::SetCursorScreenPos(ImVec2(x.value_or(cursor().x), top + (height - h) / 2));
    put(ui, t);
  };
  // Saved because the cursor moves with each text and the row has to end back at its left edge.
  const float left = cursor().x;
  bool first = true;
  for (const Text& t : texts) {
    if (!first) ImGui::SameLine();
    place(t, first ? std::optional<float>(left) : std::nullopt);
    first = false;
  }
  if (right) {
    ImGui::SameLine();
    const float w = p.text_size(right->text, right->size, right->style).x;
    // With the edge at 400 and a width of 100 the text starts at 300, or straight after the others
    // if they reach beyond that.
    place(*right, std::max(cursor().x, right_edge - w));
  }
  // The next line starts below the whole row.
  ImGui::SetCursorScreenPos(ImVec2(left, top));
  // Centring leaves each text at its own height, so one item spanning the row's full height sets
  // where the next line starts.
  ImGui::Dummy(ImVec2(1, height));
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

void separator(Ui& ui) {
  const Vec2 at = cursor();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ui.painter().line_segment({at.x, at.y + 2}, {at.x + w, at.y + 2}, 1, Color32::rgb(90, 90, 100));
  ImGui::Dummy(ImVec2(w, 5));
}

void indented(std::string_view id, const std::function<void()>& body) {
  // The begin and end form is used because a string_view need not end in a null character.
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::Indent();
  body();
  ImGui::Unindent();
  ImGui::PopID();
}

// Draws a button sized to its label, with 8 points of padding left and right and 4 above and
// below, and returns whether it was clicked this frame. button_width repeats the horizontal
// padding, so the two must change together.
bool button(Ui& ui, std::string_view label) {
  desktop::Painter p = ui.painter();
  const Vec2 size = p.text_size(label, 14) + Vec2{16, 8};
  const desktop::Response r = ui.allocate(label, size);
  p.rect_filled(r.rect, 3, r.hovered ? Color32::rgb(75, 75, 95) : Color32::rgb(55, 55, 70));
  p.text(r.rect.center(), desktop::Anchor::Center, label, 14, theme_text());
  return r.clicked_primary();
}

// A text on a card of its own (painted, so that it may sit inside a kit frame).
void card(Ui& ui, std::string_view text) {
  constexpr float margin = 6;
  desktop::Painter p = ui.painter();
  const Vec2 at = cursor();
  const std::string shown = desktop::peer_text(text);
  const Vec2 size = p.text_size(shown, 14) + Vec2{2 * margin, 2 * margin};
  p.rect_filled(desktop::Rect::from_min_size(at, size), 4, colors::kCardFill);
  p.text(at + Vec2{margin, margin}, desktop::Anchor::LeftTop, shown, 14, theme_text());
  ImGui::Dummy(ImVec2(size.x, size.y));
}

float button_width(Ui& ui, std::string_view label) { return ui.painter().text_size(label, 14).x + 16; }
}  // namespace

// ---- views ----

void StatusDisplay::show_error(Ui& ui, const ErrorInfo& e) {
  // The group makes the whole block one item, so a caller can set something beside it with
  // SameLine.
  ImGui::BeginGroup();
  put(ui, strong(error_header_text(e.error_type), colors::kRed));
  put(ui, {e.message});
  if (e.details) indented("error_details", [&] { put(ui, {*e.details, 12, {}, TextStyle::Oblique}); });
  const auto [line, suggestion] = error_recoverable_display(e);
  put(ui, {line, 14, e.recoverable ? colors::kOrange : colors::kRed});
  if (suggestion) put(ui, {*suggestion, 14, colors::kYellow});
  ImGui::EndGroup();
}

void StatusDisplay::show_progress(Ui& ui, float fraction, std::string_view message) {
  ImGui::BeginGroup();
  const Vec2 at = cursor();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const desktop::Rect bar = desktop::Rect::from_min_size(at, {w, 20});
  desktop::Painter p = ui.painter();
  p.rect_filled(bar, 3, Color32::rgb(50, 50, 60));
  // Only the bar is clamped: a fraction of 1.2 fills it while the text says "120%".
  const float filled = std::clamp(fraction, 0.0f, 1.0f);
  if (filled > 0) p.rect_filled({bar.min, {bar.min.x + w * filled, bar.max.y}}, 3, colors::kBlue);
  p.text(bar.center(), desktop::Anchor::Center, progress_percent_text(fraction), 14, theme_text());
  ImGui::Dummy(ImVec2(w, 20));
  if (filled < 1) ui.request_repaint();  // a running bar stays live
  if (!message.empty()) put(ui, {message, 12, {}, TextStyle::Oblique});
  ImGui::EndGroup();
}

void StatusDisplay::show_resources(Ui& ui, const ResourceUsage& u) {
  const ResourceTexts t = resource_usage_display(u);
  ImGui::BeginGroup();
  put(ui, strong("Resources"));
  row(ui, {{"CPU:"}, strong(t.cpu)});
  row(ui, {{"Memory:"}, strong(t.memory)});
  row(ui, {{"Disk I/O:"}, strong(t.disk)});
  row(ui, {{"Network:"}, strong(t.network)});
  ImGui::EndGroup();
}

void StatusDisplay::show_node_status(Ui& ui, std::string_view node_id, const NodeStatus& s) {
  const NodeStatusTexts t = node_status_display(s);
  ImGui::BeginGroup();
  row(ui, {{t.icon, 16}, strong(node_id, t.color), {t.text, 14, t.color}});
  if (s.kind == NodeStatus::Kind::Failed)
    indented("error_details", [&] { put(ui, {s.error, 14, colors::kRed, TextStyle::Oblique}); });
  ImGui::EndGroup();
}

void ReasoningDisplay::show(Ui& ui, const AIReasoning& r) {
  ui.frame(
      [&](Ui& ui) {
        const float right = ui.available_rect().max.x;
        // Named so that the string outlives shown, which only views it and is drawn by the row
        // call below.
        const std::string confidence = format_confidence_display(r.confidence);
        const Text shown = strong(confidence, confidence_color(r.confidence));
        row(ui, {strong("🤖 AI Reasoning", {}, 16)}, &shown, right);
        separator(ui);
        row(ui, {strong("Decision:"), {r.decision}});
        space(8);
        // An empty list drops its heading and its spacing as well; the sections below do the same.
        if (!r.rationale.empty()) {
          put(ui, strong("Why:"));
          for (std::size_t i = 0; i < r.rationale.size(); ++i) {
            const std::string n = format_rationale_item(i);
            row(ui, {{n}, {r.rationale[i]}});
          }
          space(8);
        }
        if (!r.alternatives.empty()) {
          put(ui, strong("Alternatives Considered:"));
          for (const Alternative& a : r.alternatives) show_alternative(ui, a);
          space(8);
        }
        if (!r.data_sources.empty()) {
          put(ui, strong("Data Sources:"));
          bool first = true;
          for (const std::string& src : r.data_sources) {
            const std::string item = format_data_source_item(src);
            if (!first) {
              ImGui::SameLine();
              // SameLine has already moved the cursor to where the item would start. At 350 with a
              // width of 80 and an edge of 400 it would end at 430, so it wraps.
              if (cursor().x + ui.painter().text_size(item, 14).x > right) ImGui::NewLine();
            }
            put(ui, {item});
            first = false;
          }
          space(8);
        }
        if (!r.patterns.empty()) {
          put(ui, strong("Historical Patterns:"));
          for (const Pattern& p : r.patterns) show_pattern(ui, p);
        }
      },
      colors::kCardFill, Color32::rgb(60, 60, 75));
}

void ReasoningDisplay::show_pattern(Ui& ui, const Pattern& p) {
  const auto [name, detail] = pattern_display(p);
  row(ui, {{"  •"}, {name}, {detail, 12, colors::kLightGrey}});
}

void ReasoningDisplay::show_alternative(Ui& ui, const Alternative& a) {
  const AlternativeTexts t = alternative_display(a);
  row(ui, {{"  •"}, {t.description}, {t.confidence, 12, colors::kLightGrey}});
  indented("alt_reason", [&] { put(ui, {t.reason, 12, colors::kLightGrey, TextStyle::Oblique}); });
}

std::optional<ConflictChoice> ConflictResolution::show(Ui& ui, const EditConflict& c) {
  // Stays empty on frames without a click, so the caller has to ask again each frame until a
  // choice arrives.
  std::optional<ConflictChoice> choice;
  ImGui::PushID("edit_conflict");
  ui.frame(
      [&](Ui& ui) {
        const float right = ui.available_rect().max.x;
        put(ui, strong("⚠️ Conflict Detected", colors::kYellow, 16));
        separator(ui);
        put(ui, {c.description});
        space(8);
        // Title and card form one group, so the SameLine between the two calls puts the second
        // side beside the whole first column and not beside its last line.
        auto side = [&](std::string_view title, Color32 colour, const std::string& text) {
          ImGui::BeginGroup();
          put(ui, strong(title, colour));
          card(ui, text);
          ImGui::EndGroup();
        };
        side("Your Change:", colors::kLightBlue, c.user_change);
        ImGui::SameLine(0, 16);
        side("AI Suggestion:", colors::kLightOrange, c.ai_suggestion);
        space(16);
        if (button(ui, "✓ Keep My Change")) choice = ConflictChoice::KeepMine;
        ImGui::SameLine();
        if (button(ui, "🤖 Use AI Suggestion")) choice = ConflictChoice::UseAiSuggestion;
        ImGui::SameLine();
        if (button(ui, "🔀 Merge Both")) choice = ConflictChoice::MergeBoth;
        ImGui::SameLine();
        const std::string_view cancel = "✗ Cancel";
        // Pushes the button to the right edge, but never over the one before it.
        ImGui::SetCursorScreenPos(ImVec2(std::max(cursor().x, right - button_width(ui, cancel)), cursor().y));
        if (button(ui, cancel)) choice = ConflictChoice::Cancel;
      },
      colors::kConflictFill, Color32::rgb(70, 70, 85));
  ImGui::PopID();
  return choice;
}

}  // namespace orvane::ui::editor
