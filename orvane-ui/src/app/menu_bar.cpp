#include "orvane/ui/app/menu_bar.hpp"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/tools/tool_manager.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using core::LayoutAlgorithm;

namespace {
constexpr const char* kTarget = "orvane_ui::app::menu_bar";

constexpr LayoutChoice kChoices[] = {
    {"Force-Directed", LayoutAlgorithm::ForceDirected, 100},
    {"Hierarchical", LayoutAlgorithm::Hierarchical, 1},
    {"Circular", LayoutAlgorithm::Circular, 1},
};

/// A button that opens a drop-down below itself; `body` draws the drop-down while it is open.
void menu_button(desktop::Ui& ui, const char* label, const std::function<void(desktop::Ui&)>& body) {
  const std::string popup = std::string("menu_") + label;
  if (w::button(ui, label)) ImGui::OpenPopup(popup.c_str());
  if (ImGui::BeginPopup(popup.c_str())) {
    w::column(ui, body);
    ImGui::EndPopup();
  }
}

void toggled(bool changed, const char* what, bool value) {
  if (changed) core::log::info(kTarget, "{} toggled: {}", what, value ? "true" : "false");
}
}  // namespace

std::span<const LayoutChoice> layout_choices() { return kChoices; }

void choose_layout(const LayoutChoice& choice, LayoutAlgorithm& current, const paint::SharedGraph& graph) {
  current = choice.value;
  if (!graph) return;
  auto g = graph->write();
  if (g.poisoned()) {
    core::log::error(kTarget, "graph lock poisoned");
    return;
  }
  g->layout_algorithm = choice.value;
  g->layout(choice.iterations);
}

bool render_top_menu_bar(desktop::Ui& ui, const desktop::ColorPalette& palette, MenuBarState st) {
  const float s = desktop::multiplier(st.font_size);
  bool refresh = false;
  w::row(ui, [&](desktop::Ui& ui) {
    w::heading(ui, "🌸 Orvane", 20 * s, palette.accent);
    w::text(ui, "Universal Representation System", 14 * s, palette.text_dim);
    w::separator(ui);
    if (w::button(ui, "Reset Camera")) {
      st.renderer.pan = {0, 0};
      st.renderer.zoom = 1.0f;
    }
    w::separator(ui);
    menu_button(ui, "🔧 Tools", [&](desktop::Ui& ui) { st.tools.render_tools_menu(ui); });
    w::separator(ui);
    menu_button(ui, "👁️ View", [&](desktop::Ui& ui) {
      w::checkbox(ui, "System Dashboard", st.show_dashboard);
      w::checkbox(ui, "Controls Panel", st.show_controls);
      w::checkbox(ui, "Audio Panel", st.show_audio_panel);
      w::checkbox(ui, "Capabilities", st.show_capability_panel);
      w::separator(ui);
      w::text(ui, "Nerith API Panels", w::kBodySize, std::nullopt, true);
      toggled(w::checkbox(ui, "🧠 Proprioception (P)", st.show_proprioception), "Nerith proprioception panel",
              st.show_proprioception);
      toggled(w::checkbox(ui, "📊 Metrics Dashboard (M)", st.show_metrics), "Nerith metrics dashboard",
              st.show_metrics);
      toggled(w::checkbox(ui, "🎨 Graph Builder (G)", st.show_graph_builder), "Graph Builder", st.show_graph_builder);
    });
    w::separator(ui);
    w::text(ui, "Layout:");
    // The face names the current layout as its type does; Random shows but is not offered.
    const std::string face(core::to_string(st.current_layout));
    ImGui::PushID("layout_selector");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140);
    const bool open = ImGui::BeginCombo("##layout_selector", face.c_str());
    if (ui.journal()) {
      // The kit's drop-down entry form, so tests find and open it.
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ui.journal()->add(nlohmann::json{{"kind", "combo"},
                                       {"text", "layout_selector"},
                                       {"value", face},
                                       {"open", open},
                                       {"rect", {a.x, a.y, b.x, b.y}}}
                            .dump());
    }
    if (open) {
      w::column(ui, [&](desktop::Ui& ui) {
        for (const LayoutChoice& c : kChoices)
          if (w::selectable(ui, c.text, c.value == st.current_layout)) choose_layout(c, st.current_layout, st.graph);
      });
      ImGui::EndCombo();
    }
    ImGui::PopID();
    w::separator(ui);
    refresh = w::button(ui, "🔄 Refresh");
    w::separator(ui);
    if (w::button(ui, "♿ Accessibility")) st.accessibility_open = !st.accessibility_open;
    w::separator(ui);
    w::checkbox(ui, "📊 Dashboard", st.show_dashboard);
    w::separator(ui);
    w::checkbox(ui, "Controls", st.show_controls);
    w::checkbox(ui, "Audio Info", st.show_audio_panel);
    w::checkbox(ui, "🔍 Capabilities", st.show_capability_panel);
  });
  return refresh;
}

}  // namespace orvane::ui::app
