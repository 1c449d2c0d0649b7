#include "orvane/ui/app/menu_bar.hpp"

#include <functional>
#include <string>
#include <utility>

#include <imgui.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/app/shortcuts.hpp"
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
/// `close_now` shuts it (Escape, or the help coming up over it).
void menu_button(desktop::Ui& ui, const char* label, const std::function<void(desktop::Ui&)>& body,
                 bool open_now = false, bool close_now = false) {
  const std::string popup = std::string("menu_") + label;
  if (w::button(ui, label) || open_now) ImGui::OpenPopup(popup.c_str());
  // Under its button also when a key opened it: the toolkit would put it at the pointer.
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
  if (ImGui::BeginPopup(popup.c_str())) {
    if (close_now) ImGui::CloseCurrentPopup();
    else w::column(ui, body);
    ImGui::EndPopup();
  }
}

struct Entry {
  MenuEntry menu;
  WindowPanel* panel;
};

/// The panels with a label of the given kind, by group and rank.
std::vector<Entry> entries(PanelList& panels, std::string_view MenuEntry::*label) {
  std::vector<Entry> out;
  for (const auto& p : panels) {
    MenuEntry m = p->menu();
    if (!(m.*label).empty()) out.push_back({m, p.get()});
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return std::pair(a.menu.group, a.menu.rank) < std::pair(b.menu.group, b.menu.rank);
  });
  return out;
}

void view_menu(desktop::Ui& ui, PanelList& panels) {
  bool first = true;
  std::uint8_t group = 0;
  for (const Entry& e : entries(panels, &MenuEntry::view_label)) {
    if (!first && e.menu.group != group) {
      w::separator(ui);
      if (e.menu.group < std::size(kMenuGroupHeadings) && !kMenuGroupHeadings[e.menu.group].empty())
        w::text(ui, kMenuGroupHeadings[e.menu.group], w::kBodySize, std::nullopt, true);
    }
    first = false;
    group = e.menu.group;
    // The key that flips the same window, from the key table: "🧠 Proprioception (P)".
    std::string label(e.menu.view_label);
    if (const std::string_view key = view_key_hint(e.panel->kind().kind); !key.empty())
      label += " (" + std::string(key) + ")";
    const bool changed = w::checkbox(ui, label, e.panel->open);
    if (changed && !e.menu.toggled_log.empty())
      core::log::info(kTarget, "{} toggled: {}", e.menu.toggled_log, e.panel->open ? "true" : "false");
  }
}

void bar_checkboxes(desktop::Ui& ui, PanelList& panels) {
  for (const Entry& e : entries(panels, &MenuEntry::bar_label)) {
    if (e.menu.bar_separator) w::separator(ui);
    w::checkbox(ui, e.menu.bar_label, e.panel->open);
  }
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
  // A window narrower than the whole row (its width when last drawn whole, at this text scale and
  // with the glyphs the font has now: the first frames draw characters the atlas adds later) gets
  // the row's short form: the subtitle becomes the title's tooltip, the panel switches fold into
  // a menu, and the items stand closer. Every item stays.
  struct Whole {
    float width = 0;
    int glyphs = -1;
  };
  Whole& whole = ui.memory().get<Whole>(ui.id("##bar_whole_width" + std::to_string(s)), Whole{});
  const int glyphs = ImGui::GetFont()->Glyphs.Size;
  const bool compact = whole.glyphs == glyphs && whole.width > ImGui::GetContentRegionAvail().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  if (compact) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x / 2, style.ItemSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x * 3 / 4, style.FramePadding.y));
  }
  const float spacing = style.ItemSpacing.x;
  // Three groups, each on the line of the one before when it fits there (by its width in the
  // last frame), else on a line of its own: a narrow window shows every control.
  bool first = true;
  float total = 0;
  auto group = [&](std::string_view key, const std::function<void(desktop::Ui&)>& body) {
    float& width = ui.memory().get<float>(ui.id(std::string(key) + (compact ? "##short" : "")), 0.0f);
    if (!std::exchange(first, false)) {
      ImGui::SameLine();
      total += spacing;
      if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
    }
    w::row(ui, body);
    width = ImGui::GetItemRectSize().x;
    total += width;
  };
  group("##bar_title", [&](desktop::Ui& ui) {
    w::heading(ui, "🌸 Orvane", 20 * s, palette.accent);
    if (compact) {
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Universal Representation System");
    } else {
      w::text(ui, "Universal Representation System", 14 * s, palette.text_dim);
    }
  });
  group("##bar_controls", [&](desktop::Ui& ui) {
    if (w::button(ui, "Reset Camera")) st.renderer.reset_view();
    w::separator(ui);
    menu_button(ui, "🔧 Tools", [&](desktop::Ui& ui) {
          if (st.tools.render_tools_menu(ui)) ImGui::CloseCurrentPopup();  // a choice ends the menu
        }, st.open_tools_menu,
                st.close_menus);
    st.open_tools_menu = false;
    w::separator(ui);
    menu_button(ui, "👁️ View", [&](desktop::Ui& ui) { view_menu(ui, st.panels); }, false, st.close_menus);
    w::separator(ui);
    w::text(ui, "Layout:");
    // The face names the current layout as its type does; Random shows but is not offered.
    const std::string face(core::to_string(st.current_layout));
    ImGui::PushID("layout_selector");
    ImGui::SameLine();
    // As wide as its longest face and the arrow in the short form.
    ImGui::SetNextItemWidth(compact ? ImGui::CalcTextSize("ForceDirected").x + ImGui::GetFrameHeight() +
                                          2 * ImGui::GetStyle().FramePadding.x
                                    : 140);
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
  });
  group("##bar_switches", [&](desktop::Ui& ui) {
    if (compact) menu_button(ui, "Panels", [&](desktop::Ui& ui) { bar_checkboxes(ui, st.panels); });
    else bar_checkboxes(ui, st.panels);
  });
  if (compact) ImGui::PopStyleVar(2);
  else whole = {total, glyphs};
  return refresh;
}

}  // namespace orvane::ui::app
