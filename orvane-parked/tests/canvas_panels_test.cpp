// The node palette and the property panel in headless frames, read from the journal.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/testing/journal_helpers.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/parked/canvas/node_palette.hpp"
#include "orvane/parked/canvas/property_panel.hpp"

namespace orvane::ui::canvas {
namespace {

using nlohmann::json;
using namespace testing_support;

const desktop::ColorPalette kPalette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);

// Sends one event per byte, so the text must be plain ASCII; a longer UTF-8 character would arrive
// in pieces.
void type_text(desktop::HeadlessFrames& f, std::string_view s) {
  for (char ch : s) f.push(desktop::InputEvent::text(static_cast<char32_t>(ch)));
}

// Keeps the order of the journal, so comparing the result checks the order of the entries as well
// as which are shown.
std::vector<std::string> entry_labels(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& t : texts(j))
    for (const char* name : {"🚀 Start Veltan", "✅ Verify Health", "⏳ Wait For", "❓ Conditional"})
      if (t == name) out.push_back(t);
  return out;
}

// The fill of the frame under the entry's label.
json entry_fill(const desktop::Journal& j, std::string_view label) {
  const auto text = text_entry(j, label);
  if (!text) return nullptr;
  const desktop::Vec2 c = centre(*text);
  // The first filled rectangle around the label's centre wins, and outlines without a fill are
  // passed over. A null result means the label or such a rectangle was not found, which fails a
  // comparison with a colour.
  for (const auto& r : of_kind(j, "rect"))
    if (r.contains("fill") && r["rect"][0] <= c.x && c.x <= r["rect"][2] && r["rect"][1] <= c.y && c.y <= r["rect"][3])
      return r["fill"];
  return nullptr;
}

TEST(NodePalette, SearchFiltersByNameThenDescription) {
  // Upper-case queries must match mixed-case text. HEALTH STATUS occurs in no label, so that case
  // can pass only through the description.
  const struct {
    const char* query;
    std::vector<std::string> shown;
  } cases[] = {
      {"", {"🚀 Start Veltan", "✅ Verify Health", "⏳ Wait For", "❓ Conditional"}},
      {"WAIT", {"⏳ Wait For"}},
      {"condition", {"⏳ Wait For", "❓ Conditional"}},  // a description, then a name
      {"HEALTH STATUS", {"✅ Verify Health"}},
      {"zzz", {}},
  };
  desktop::HeadlessFrames f({400, 700});
  NodePalette palette;
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& in) { palette.render(in, kPalette); }); };
  for (const auto& c : cases) {
    palette.search_query = c.query;
    f.run(body);
    EXPECT_EQ(entry_labels(f.journal()), c.shown) << c.query;
    // Holds for zzz too: a search without hits leaves the list blank, and the note is kept for a
    // palette that has no kinds at all.
    EXPECT_FALSE(has_text(f.journal(), "No nodes available")) << c.query;
  }
  // Typing into the field filters at once.
  palette.search_query.clear();
  f.run(body);
  const auto field = of_kind(f.journal(), "text_field");
  ASSERT_EQ(field.size(), 1u);
  f.click(centre(field[0]));
  // The click has to be handled in frames of its own, so that the field has the focus before the
  // letters arrive.
  f.run_until_idle(body);
  type_text(f, "WAIT");
  f.run_until_idle(body);
  EXPECT_EQ(palette.search_query, "WAIT");
  EXPECT_EQ(entry_labels(f.journal()), (std::vector<std::string>{"⏳ Wait For"}));
  // Only an empty list says so.
  palette.node_types.clear();
  // The query is still WAIT here, so the note has to appear whatever is in the search field.
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "No nodes available"));
}

TEST(NodePalette, EntriesShowTheirParametersAndHoverText) {
  desktop::HeadlessFrames f({400, 700});
  NodePalette palette;
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& in) { palette.render(in, kPalette); }); };
  f.run(body);
  const auto conditional = text_entry(f.journal(), "Required: condition");
  ASSERT_TRUE(conditional);
  EXPECT_EQ((*conditional)["size"], 10);
  EXPECT_EQ((*conditional)["color"], json::array({kPalette.text_dim.r, kPalette.text_dim.g, kPalette.text_dim.b, 255}));
  EXPECT_TRUE(has_text(f.journal(), "Required: veltan_name, family_id"));
  const auto button = text_entry(f.journal(), "⏳ Wait For");
  ASSERT_TRUE(button);
  EXPECT_EQ((*button)["color"], json::array({255, 255, 255, 255}));
  EXPECT_EQ((*button)["size"], 14);
  f.move_to(centre(*button));
  // Hovering takes effect in frames drawn after the move, so the journal is read when they have
  // settled.
  f.run_until_idle(body);
  bool shown = false;
  for (const auto& h : of_kind(f.journal(), "hover"))
    if (h["text"] == "Wait for condition to be met") shown = h["shown"];
  EXPECT_TRUE(shown);
  EXPECT_EQ(NodeTypeInfo::from_node_type(core::NodeType::Verification).required_params,
            (std::vector<std::string>{"veltan_name", "timeout"}));
}

TEST(NodePalette, DraggingAnEntryMarksItsKindUntilTheDrop) {
  desktop::HeadlessFrames f({400, 700});
  NodePalette palette;
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& in) { palette.render(in, kPalette); }); };
  f.run(body);
  const desktop::Vec2 at = centre(*text_entry(f.journal(), "⏳ Wait For"));
  // A plain click marks nothing.
  f.click(at);
  f.run_until_idle(body);
  EXPECT_FALSE(palette.selected_type);
  f.move_to(at);
  // The button goes down without coming up, and frames run before the move, so the palette sees a
  // press on the entry first and a drag afterwards.
  f.push(desktop::InputEvent::button(0, true));
  f.run_until_idle(body);
  f.move_to(at + desktop::Vec2{150, 300});
  f.run_until_idle(body);
  // Comparing with the kind also fails when nothing is selected, so no separate check is needed.
  EXPECT_EQ(palette.selected_type, core::NodeType::WaitFor);
  EXPECT_EQ(entry_fill(f.journal(), "⏳ Wait For"), json::array({100, 150, 255, 255}));
  // A second entry is checked to show that the highlight stays with the dragged one.
  EXPECT_EQ(entry_fill(f.journal(), "❓ Conditional"), json::array({74, 144, 226, 255}));
  f.push(desktop::InputEvent::button(0, false));
  f.run_until_idle(body);
  // The release happens away from the entry and must still end the drag, along with its colour.
  EXPECT_FALSE(palette.selected_type);
  EXPECT_EQ(entry_fill(f.journal(), "⏳ Wait For"), json::array({74, 144, 226, 255}));
}

// Bundles frames, graph and panel for the tests below. The body captures this, so an object must
// stay where it was built and not be copied or moved.
struct PanelFrames {
  desktop::HeadlessFrames f{{500, 800}};
  core::VisualGraph graph{"g"};
  PropertyPanel panel;
  std::function<void(desktop::Ui&)> body = [this](desktop::Ui& ui) {
    ui.central_panel([&](desktop::Ui& in) { panel.render(in, graph, kPalette); });
  };
  // Reads the id back from the end of the node list, as the graph takes the node by value.
  std::string add(core::NodeType t) {
    graph.add_node(core::GraphNode(t, {0, 0}));
    return graph.nodes.back().id;
  }
  void run() { f.run_until_idle(body); }
  // Types into the field of `param` (after a click into it).
  void type_into(std::string_view param, std::string_view s) {
    // Finds the field in the journal of the last frame, so run() must have drawn the panel before.
    // Fields carry the id param: followed by the parameter's name. The return in the loop keeps a
    // found field from reaching the failure below.
    for (const auto& e : of_kind(f.journal(), "text_field"))
      if (e["id"] == "param:" + std::string(param)) {
        f.click(centre(e));
        run();
        type_text(f, s);
        run();
        return;
      }
    ADD_FAILURE() << "no field for " << param;
  }
  // Returns false for a label that isn't drawn, so a test can stop there with ASSERT_TRUE instead
  // of going on with a click that never happened.
  bool click(std::string_view label) {
    auto e = text_entry(f.journal(), label);
    if (!e) return false;
    f.click(centre(*e));
    run();
    return true;
  }
  bool shows(std::string_view t) const { return has_text(f.journal(), t); }
};

TEST(PropertyPanel, ApplyWritesTheFieldsOrMarksTheNode) {
  PanelFrames p;
  const std::string id = p.add(core::NodeType::Conditional);
  p.panel.set_editing_node(id, p.graph);
  // Checked before the first frame, because drawing adds an empty field for the missing parameter
  // and changes the answer.
  EXPECT_FALSE(p.panel.has_unsaved_changes(p.graph));
  p.run();
  EXPECT_TRUE(p.shows("Type:"));
  EXPECT_TRUE(p.shows("❓ Conditional"));
  EXPECT_TRUE(p.shows("Branch based on condition"));
  EXPECT_TRUE(p.shows("condition:"));
  EXPECT_TRUE(p.shows("Condition to wait for or evaluate"));
  // The field has neither mark at first: the cross comes with a failed Apply and the tick with a
  // value.
  EXPECT_FALSE(p.shows("✅"));
  EXPECT_FALSE(p.shows("❌"));
  EXPECT_TRUE(p.shows("❌ Missing: condition"));
  // The drawn empty field of a missing parameter already counts as a change.
  EXPECT_TRUE(p.panel.has_unsaved_changes(p.graph));

  p.type_into("condition", "x>1");
  EXPECT_TRUE(p.shows("✅"));
  ASSERT_TRUE(p.click("✅ Apply"));
  // The reference is used to the end of the test, which works because no node is added or removed
  // after this point.
  core::GraphNode& node = *p.graph.get_node_mut(id);
  EXPECT_EQ(node.get_parameter("condition"), "x>1");
  EXPECT_FALSE(node.has_error);
  EXPECT_FALSE(node.error);
  p.run();
  EXPECT_TRUE(p.shows("✅ All required parameters set"));
  EXPECT_FALSE(p.panel.has_unsaved_changes(p.graph));

  // Blank text fails and leaves the node's parameters as they were.
  p.panel.edited_values["condition"] = "   ";
  ASSERT_TRUE(p.click("✅ Apply"));
  EXPECT_EQ(p.panel.validation_errors, (std::unordered_map<std::string, std::string>{
                                           {"condition", "Required field cannot be empty"}}));
  EXPECT_TRUE(node.has_error);
  EXPECT_EQ(node.error, "Missing required parameters");
  // The refused value must not reach the node: x>1 is still there although the field holds blanks.
  EXPECT_EQ(node.get_parameter("condition"), "x>1");
  p.run();
  EXPECT_TRUE(p.shows("⚠️ Validation Errors"));
  EXPECT_TRUE(p.shows("• condition: Required field cannot be empty"));
  EXPECT_TRUE(p.shows("❌"));
  EXPECT_TRUE(p.shows("✅ All required parameters set"));  // judged on the node, not the fields
  // Reset takes the node's values back.
  ASSERT_TRUE(p.click("↻ Reset"));
  // The value comes from the node and not from the last text in the field, and the errors go with
  // it.
  EXPECT_EQ(p.panel.edited_values.at("condition"), "x>1");
  EXPECT_TRUE(p.panel.validation_errors.empty());
  EXPECT_FALSE(p.panel.has_unsaved_changes(p.graph));
}

TEST(PropertyPanel, EditingAFieldDropsOnlyItsError) {
  PanelFrames p;
  const std::string id = p.add(core::NodeType::VeltanStart);
  // No node kind requires this parameter; it is here to show at the end that Apply keeps it.
  p.graph.get_node_mut(id)->set_parameter("note", "kept");
  p.panel.set_editing_node(id, p.graph);
  p.run();
  ASSERT_TRUE(p.click("✅ Apply"));
  // Apply checks both required fields in one go and does not stop at the first empty one.
  EXPECT_EQ(p.panel.validation_errors.size(), 2u);
  EXPECT_EQ(p.panel.validation_errors.at("veltan_name"), "Required field cannot be empty");
  p.run();
  EXPECT_TRUE(p.shows("• veltan_name: Required field cannot be empty"));
  EXPECT_TRUE(p.shows("• family_id: Required field cannot be empty"));
  p.type_into("veltan_name", "alpha");
  EXPECT_FALSE(p.shows("• veltan_name: Required field cannot be empty"));
  EXPECT_TRUE(p.shows("• family_id: Required field cannot be empty"));
  // A parameter missing from the fields altogether is its own error.
  p.panel.edited_values.erase("family_id");
  core::GraphNode& node = *p.graph.get_node_mut(id);
  // Called directly and not through a click, since drawing a frame would put an empty field back
  // and lead to the other message.
  EXPECT_FALSE(p.panel.apply(node));
  EXPECT_EQ(p.panel.validation_errors.at("family_id"), "Required field is missing");
  // Each apply starts with a fresh set of errors. veltan_name now holds alpha, so family_id alone
  // is left.
  EXPECT_EQ(p.panel.validation_errors.size(), 1u);
  // Every field is written on success, also ones no kind requires.
  p.panel.edited_values["family_id"] = "kez0";
  EXPECT_TRUE(p.panel.apply(node));
  EXPECT_EQ(node.parameters, (std::map<std::string, std::string>{
                                 {"family_id", "kez0"}, {"note", "kept"}, {"veltan_name", "alpha"}}));
}

TEST(PropertyPanel, WithoutANodeOnlyHints) {
  PanelFrames p;
  p.run();
  // Compares the full list of texts in order, so any extra label drawn without a node fails the
  // test.
  EXPECT_EQ(texts(p.f.journal()), (std::vector<std::string>{"⚙️ Properties", "No node selected",
                                                            "Select a node to edit its properties"}));
  EXPECT_TRUE(of_kind(p.f.journal(), "text_field").empty());
  EXPECT_FALSE(p.panel.has_unsaved_changes(p.graph));
  // A node that goes away is reported once and dropped.
  const std::string id = p.add(core::NodeType::WaitFor);
  p.panel.set_editing_node(id, p.graph);
  // Removed behind the panel's back, so the panel has to notice the loss while drawing.
  p.graph.remove_node(id);
  p.run();
  EXPECT_FALSE(p.panel.editing_node);
  p.f.run(p.body);
  EXPECT_TRUE(p.shows("No node selected"));
  // An id the graph lacks is kept by set_editing_node, with empty fields.
  p.panel.set_editing_node("ghost", p.graph);
  EXPECT_EQ(p.panel.editing_node, "ghost");
  // The fields of the earlier node must be gone, or they could be applied under the new id.
  EXPECT_TRUE(p.panel.edited_values.empty());
  EXPECT_EQ(parameter_help("timeout"), "Timeout in seconds (e.g., 30)");
  // An unknown name gets a general hint, so a new parameter works before it has a text of its own.
  EXPECT_EQ(parameter_help("other"), "Enter value for this parameter");
}

}  // namespace
}  // namespace orvane::ui::canvas
