#pragma once
// The row at the top of the main window: title, Tools and View menus, the layout selector, the
// refresh and accessibility buttons and the panels' checkboxes. It sets the panels' flags in
// place; its result is whether "🔄 Refresh" was clicked.

#include <span>
#include <string>

#include "orvane/desktop/palette.hpp"
#include "orvane/paint/topology.hpp"
#include "orvane/ui/app/window_panel.hpp"

namespace orvane::ui::tools {
class ToolManager;
}

namespace orvane::ui::app {

struct MenuBarState {
  desktop::FontSize font_size;
  bool& accessibility_open;
  paint::Visual2DRenderer& renderer;
  tools::ToolManager& tools;
  core::LayoutAlgorithm& current_layout;
  const paint::SharedGraph& graph;
  PanelList& panels;  // their menu entries become the View menu's and the bar's checkboxes
  bool& open_tools_menu;  // Ctrl+T: the Tools menu opens in this frame (then cleared)
  bool close_menus = false;  // Escape or the help: an open menu closes in this frame
};

/// The layout selector's choices: text, value and the layout's iteration count.
struct LayoutChoice {
  const char* text;
  core::LayoutAlgorithm value;
  std::uint32_t iterations;
};
std::span<const LayoutChoice> layout_choices();

/// Sets `current` and reruns the graph's layout under its write lock (ERROR "graph lock
/// poisoned" and nothing run when the lock is poisoned).
void choose_layout(const LayoutChoice& choice, core::LayoutAlgorithm& current, const paint::SharedGraph& graph);

/// Draws the row into the current (top) panel.
bool render_top_menu_bar(desktop::Ui& ui, const desktop::ColorPalette& palette, MenuBarState st);

}  // namespace orvane::ui::app
