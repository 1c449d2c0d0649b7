// The editor's status, reasoning and conflict displays: their texts and colours as tables, and
// what each view paints in a headless frame (read from the journal), the conflict buttons
// clicked through the pointer.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/parked/editor/display.hpp"

namespace orvane::ui::editor {
namespace {

using desktop::Color32;
using nlohmann::json;

// These functions return texts and colours without painting, so they are checked as plain tables;
// the view tests further down then look at order, place and style.
TEST(EditorDisplayTexts, ProgressResourcesAndNodeStatus) {
  struct P {
    float fraction;
    const char* text;
  };
  // Rounds to a whole percent, 45.6 to 46, and does not cap the text: 1.5 reads 150% although the
  // bar itself stops at full.
  for (const P& p : {P{0.456f, "46%"}, P{1.0f, "100%"}, P{1.5f, "150%"}, P{0.0f, "0%"}})
    EXPECT_EQ(progress_percent_text(p.fraction), p.text);
  // The input starts with memory while the texts start with CPU. Memory is shown whole, the other
  // three with one decimal, so 2.54 becomes 2.5 and 100 becomes 100.0.
  EXPECT_EQ(resource_usage_display({1536, 12.34f, 2.54f, 100}), (ResourceTexts{"12.3%", "1536 MB", "2.5 MB/s", "100.0 MB/s"}));

  struct S {
    NodeStatus status;
    NodeStatusTexts texts;
  };
  // The text for a failed node leaves out its message, "disk"; show_node_status() paints that as a
  // line of its own.
  const std::vector<S> statuses = {
      {NodeStatus::pending(), {"⚪", colors::kGrey, "Pending"}},
      {NodeStatus::running(42), {"🔵", colors::kBlue, "Running (42%)"}},
      {NodeStatus::completed(), {"✅", colors::kGreen, "Completed"}},
      {NodeStatus::failed("disk"), {"❌", colors::kRed, "Failed"}},
      {NodeStatus::paused(), {"⏸️", colors::kYellow, "Paused"}},
  };
  for (const auto& s : statuses) EXPECT_EQ(node_status_display(s.status), s.texts) << s.texts.text;

  EXPECT_EQ(error_header_text("Timeout"), "❌ Timeout");
  ErrorInfo e{"Timeout", "slow", std::nullopt, "retry later", true};
  // The second part is empty when there is no suggestion, so a caller has to test it before use.
  EXPECT_EQ(error_recoverable_display(e), (std::pair<std::string, std::optional<std::string>>{
                                              "⚠️ Recoverable error", "💡 Suggestion: retry later"}));
  e.recoverable = false;
  e.suggestion.reset();
  EXPECT_EQ(error_recoverable_display(e).first, "❌ Non-recoverable error");
  EXPECT_FALSE(error_recoverable_display(e).second);
}

TEST(EditorDisplayTexts, ConfidenceRationalePatternsAndAlternatives) {
  struct C {
    float confidence;
    const char* text;
    Color32 color;
  };
  // Both limits are exclusive: exactly 0.8 is still yellow and exactly 0.5 still orange. The
  // values at 0.8 and 0.5 are the ones that would catch a change from "greater" to "greater or
  // equal".
  for (const C& c : {C{0.85f, "Confidence: 85%", colors::kGreen}, C{0.8f, "Confidence: 80%", colors::kYellow},
                     C{0.51f, "Confidence: 51%", colors::kYellow}, C{0.5f, "Confidence: 50%", colors::kOrange},
                     C{0.3f, "Confidence: 30%", colors::kOrange}}) {
    EXPECT_EQ(format_confidence_display(c.confidence), c.text);
    EXPECT_EQ(confidence_color(c.confidence), c.color) << c.text;
  }
  // Takes an index counted from zero and prints a number counted from one, so index 9 reads "10.".
  EXPECT_EQ(format_rationale_item(0), "  1.");
  EXPECT_EQ(format_rationale_item(9), "  10.");
  EXPECT_EQ(format_data_source_item("logs"), "  • logs");
  EXPECT_EQ(pattern_display({"retry-loop", "graph-7", 0.42f}),
            (std::pair<std::string, std::string>{"retry-loop", "(graph-7, 42% relevant)"}));
  // The confidence is the last field of the input but the first text, in the order in which the
  // view paints them.
  EXPECT_EQ(alternative_display({"split it", "costs more", 0.25f}), (AlternativeTexts{"(25%)", "split it", "→ costs more"}));
}

// One painted text as the journal records it. Texts of different sizes in one row have different
// tops, so rows that mix sizes are compared by `cy` and rows of one size by `y`.
struct Painted {
  std::string text;
  json color;
  double size;
  std::string style;
  double x, y;
  double cy;  // vertical centre
};

// The texts one frame of the view paints, in order.
std::vector<Painted> texts_of(const std::function<void(desktop::Ui&)>& view, desktop::HeadlessFrames* frames = nullptr) {
  // Used when the caller passes no frames. A caller that also needs the other shapes, such as the
  // bar's rectangles, passes its own and reads its journal afterwards.
  desktop::HeadlessFrames own;
  desktop::HeadlessFrames& h = frames ? *frames : own;
  h.run([&](desktop::Ui& ui) { ui.central_panel(view); });
  std::vector<Painted> out;
  for (const auto& e : h.journal().entries()) {
    json j = json::parse(e);
    if (j["kind"] == "text")
      out.push_back({j["text"], j["color"], j["size"], j["style"], j["rect"][0].get<double>(), j["rect"][1].get<double>(),
                     (j["rect"][1].get<double>() + j["rect"][3].get<double>()) / 2});
  }
  return out;
}

std::vector<std::string> words(const std::vector<Painted>& p) {
  std::vector<std::string> out;
  for (const auto& t : p) out.push_back(t.text);
  return out;
}

// The journal writes a colour as an array of four numbers with alpha last, so alpha is compared as
// well.
json rgb(Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

TEST(EditorDisplayViews, ErrorsShowTheirLinesInOrder) {
  // No details and no suggestion: the two missing parts must leave no empty line behind.
  ErrorInfo plain{"Timeout", "Node took too long", std::nullopt, std::nullopt, false};
  auto lines = texts_of([&](desktop::Ui& ui) { StatusDisplay::show_error(ui, plain); });
  EXPECT_EQ(words(lines), (std::vector<std::string>{"❌ Timeout", "Node took too long", "❌ Non-recoverable error"}));
  EXPECT_EQ(lines[0].color, rgb(colors::kRed));
  EXPECT_EQ(lines[0].style, "bold");
  EXPECT_EQ(lines[2].color, rgb(colors::kRed));
  // Tops that grow strictly show that the texts are on lines of their own, not side by side.
  EXPECT_LT(lines[0].y, lines[1].y);
  EXPECT_LT(lines[1].y, lines[2].y);

  // Texts from a run's peers are drawn made safe.
  ErrorInfo odd{"Bad\x01", "broken \xff text", std::nullopt, std::nullopt, false};
  // The control character \x01 and the byte \xff, which is not valid UTF-8, each turn into one
  // U+FFFD while the text around them stays.
  lines = texts_of([&](desktop::Ui& ui) { StatusDisplay::show_error(ui, odd); });
  EXPECT_EQ(words(lines)[0], "❌ Bad\uFFFD");
  EXPECT_EQ(words(lines)[1], "broken \uFFFD text");

  // With all parts present, details come before the recoverable line and the suggestion comes
  // last.
  ErrorInfo full{"Timeout", "Node took too long", "after 30 s", "raise the limit", true};
  lines = texts_of([&](desktop::Ui& ui) { StatusDisplay::show_error(ui, full); });
  EXPECT_EQ(words(lines), (std::vector<std::string>{"❌ Timeout", "Node took too long", "after 30 s", "⚠️ Recoverable error",
                                                    "💡 Suggestion: raise the limit"}));
  EXPECT_EQ(lines[2].style, "oblique");
  EXPECT_EQ(lines[2].size, 12);
  EXPECT_GT(lines[2].x, lines[1].x);  // indented
  EXPECT_EQ(lines[3].color, rgb(colors::kOrange));
  EXPECT_EQ(lines[4].color, rgb(colors::kYellow));
}

TEST(EditorDisplayViews, ProgressResourcesAndNodeStatus) {
  struct Case {
    float fraction;
    const char* message;
    std::vector<std::string> texts;
    double filled;  // share of the bar painted
  };
  for (const Case& c : {Case{0.456f, "", {"46%"}, 0.456}, Case{1.5f, "", {"150%"}, 1.0},
                        Case{0.25f, "loading", {"25%", "loading"}, 0.25}}) {
    // Fresh frames for each case, passed in so that the rectangles can be read from the same frame
    // as the texts.
    desktop::HeadlessFrames h;
    const auto lines = texts_of([&](desktop::Ui& ui) { StatusDisplay::show_progress(ui, c.fraction, c.message); }, &h);
    EXPECT_EQ(words(lines), c.texts);
    std::vector<json> rects;
    for (const auto& e : h.journal().entries())
      if (json j = json::parse(e); j["kind"] == "rect") rects.push_back(j["rect"]);
    // The first rectangle is the whole bar and the second its filled part; the ratio of their
    // widths is the share shown.
    ASSERT_EQ(rects.size(), 2u);
    const double whole = rects[0][2].get<double>() - rects[0][0].get<double>();
    // At 1.5 the share is held at 1.0, so the fill never leaves the bar. The tolerance covers
    // rounding, as positions and fractions are floats.
    EXPECT_NEAR((rects[1][2].get<double>() - rects[1][0].get<double>()) / whole, c.filled, 1e-3);
    // An empty message paints no text at all, so the style is checked just for the case that has
    // one.
    if (lines.size() > 1) {
      EXPECT_EQ(lines[1].style, "oblique");
    }
  }

  auto res = texts_of([](desktop::Ui& ui) { StatusDisplay::show_resources(ui, {1536, 12.34f, 2.54f, 100}); });
  // Labels and values alternate after the heading, so an even index above zero is a value and the
  // odd one before it is its label.
  EXPECT_EQ(words(res), (std::vector<std::string>{"Resources", "CPU:", "12.3%", "Memory:", "1536 MB", "Disk I/O:", "2.5 MB/s",
                                                  "Network:", "100.0 MB/s"}));
  EXPECT_EQ(res[2].style, "bold");
  EXPECT_EQ(res[1].y, res[2].y);  // label and value share a row

  auto running = texts_of([](desktop::Ui& ui) { StatusDisplay::show_node_status(ui, "load", NodeStatus::running(42)); });
  EXPECT_EQ(words(running), (std::vector<std::string>{"🔵", "load", "Running (42%)"}));
  EXPECT_EQ(running[0].size, 16);
  // The icon is drawn at size 16, larger than the text beside it, so the centres agree where the
  // tops need not.
  EXPECT_EQ(running[0].cy, running[2].cy);
  EXPECT_EQ(running[1].color, rgb(colors::kBlue));
  EXPECT_EQ(running[2].color, rgb(colors::kBlue));
  EXPECT_LT(running[0].x, running[1].x);
  EXPECT_LT(running[1].x, running[2].x);

  auto failed = texts_of([](desktop::Ui& ui) { StatusDisplay::show_node_status(ui, "load", NodeStatus::failed("disk full")); });
  // The failure message comes fourth, below the row of icon, name and status.
  EXPECT_EQ(words(failed), (std::vector<std::string>{"❌", "load", "Failed", "disk full"}));
  EXPECT_EQ(failed[3].color, rgb(colors::kRed));
  EXPECT_EQ(failed[3].style, "oblique");
  EXPECT_GT(failed[3].y, failed[2].y);
}

TEST(EditorDisplayViews, ReasoningShowsOnlyTheSectionsItHas) {
  // The lists stay empty, so their headings, such as "Why:" and "Data Sources:", must be missing
  // too.
  AIReasoning bare;
  bare.decision = "run b first";
  bare.confidence = 0.85f;
  auto lines = texts_of([&](desktop::Ui& ui) { ReasoningDisplay::show(ui, bare); });
  EXPECT_EQ(words(lines), (std::vector<std::string>{"🤖 AI Reasoning", "Confidence: 85%", "Decision:", "run b first"}));
  EXPECT_EQ(lines[1].color, rgb(colors::kGreen));
  EXPECT_EQ(lines[0].cy, lines[1].cy);  // one row, centred on its height
  EXPECT_GT(lines[1].x, 600);  // against the right end of the area

  // The fields are decision, reasons, alternatives, data sources, patterns and confidence, in that
  // order; the view shows the confidence near the top all the same.
  AIReasoning full{"split",  {"too big", "parallel"}, {{"keep", "slow", 0.25f}}, {"history", "logs"},
                   {{"retry-loop", "graph-7", 0.42f}}, 0.3f};
  lines = texts_of([&](desktop::Ui& ui) { ReasoningDisplay::show(ui, full); });
  // An item can be painted as several texts: a reason is its number and then its words, an
  // alternative is a bullet, name, percentage and trade-off. The indexes below count these texts,
  // so 13 is "→ slow", and 15 and 16 are the two data sources.
  EXPECT_EQ(words(lines), (std::vector<std::string>{"🤖 AI Reasoning", "Confidence: 30%", "Decision:", "split", "Why:", "  1.",
                                                    "too big", "  2.", "parallel", "Alternatives Considered:", "  •", "keep",
                                                    "(25%)", "→ slow", "Data Sources:", "  • history", "  • logs",
                                                    "Historical Patterns:", "  •", "retry-loop", "(graph-7, 42% relevant)"}));
  EXPECT_EQ(lines[1].color, rgb(colors::kOrange));
  EXPECT_EQ(lines[13].style, "oblique");
  EXPECT_EQ(lines[13].color, rgb(colors::kLightGrey));
  EXPECT_EQ(lines[15].y, lines[16].y);  // one wrapping row
}

TEST(EditorDisplayViews, ConflictReturnsTheButtonClickedInThatFrame) {
  const EditConflict c{"rename to load", "rename to fetch", "Both renamed node a"};
  desktop::HeadlessFrames h;
  // Gets one entry per frame, empty when no button was clicked in it, so the test can see in how
  // many frames a choice was returned.
  std::vector<std::optional<ConflictChoice>> choices;
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { choices.push_back(ConflictResolution::show(ui, c)); }); };
  h.run(body);
  // The first frame has had no input and so returns no choice.
  EXPECT_EQ(choices, (std::vector<std::optional<ConflictChoice>>{std::nullopt}));
  std::map<std::string, desktop::Vec2> centres;
  std::vector<std::string> shown;
  for (const auto& e : h.journal().entries()) {
    json j = json::parse(e);
    if (j["kind"] != "text") continue;
    shown.push_back(j["text"]);
    // The middle of a button's label serves as the place to click. The places come from the first
    // frame and are used for all cases, so the layout has to stay the same between clicks.
    centres[j["text"]] = {(j["rect"][0].get<float>() + j["rect"][2].get<float>()) / 2,
                          (j["rect"][1].get<float>() + j["rect"][3].get<float>()) / 2};
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"⚠️ Conflict Detected", "Both renamed node a", "Your Change:", "rename to load",
                                             "AI Suggestion:", "rename to fetch", "✓ Keep My Change", "🤖 Use AI Suggestion",
                                             "🔀 Merge Both", "✗ Cancel"}));
  // Cancel stands near the right end of the panel, away from the other three buttons.
  EXPECT_GT(centres["✗ Cancel"].x, 1200);
  struct Case {
    const char* button;
    ConflictChoice choice;
  };
  for (const Case& k : {Case{"✗ Cancel", ConflictChoice::Cancel}, Case{"🔀 Merge Both", ConflictChoice::MergeBoth},
                        Case{"✓ Keep My Change", ConflictChoice::KeepMine}}) {
    // Drops the frames of the case before, or its choice would be counted again.
    choices.clear();
    h.click(centres[k.button]);
    // A click takes several frames to play out; the choice must come back in exactly one of them,
    // or a caller would apply it twice.
    h.run_until_idle(body);
    std::vector<ConflictChoice> made;
    for (auto ch : choices)
      if (ch) made.push_back(*ch);
    EXPECT_EQ(made, (std::vector<ConflictChoice>{k.choice})) << k.button;
    EXPECT_GT(choices.size(), 1u);  // the other frames gave nothing
  }
}

}  // namespace
}  // namespace orvane::ui::editor
