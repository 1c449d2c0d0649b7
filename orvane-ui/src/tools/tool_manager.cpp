/*
 * Holds the registered tools and draws the menu that shows or hides them. A panel wraps one of
 * several tool types in a variant and passes each call to the one it holds, so the manager handles
 * them all alike. Lookups return pointers to the stored panels, which the manager goes on owning.
 */
#include "orvane/ui/tools/tool_manager.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::tools {

namespace {
constexpr const char* kTarget = "orvane_ui::tool_integration";
}

void ToolPanelImpl::render_panel(desktop::Ui& ui) {
  std::visit([&](auto& t) { t.render_panel(ui); }, tool_);
}
std::optional<std::string> ToolPanelImpl::status_message() const {
  return std::visit([](const auto& t) { return t.status_message(); }, tool_);
}
const desktop::ToolMetadata& ToolPanelImpl::metadata() const {
  // The spelled-out return type matters: without it the lambda would return a copy, and the caller
  // would get a reference to a destroyed temporary.
  return std::visit([](const auto& t) -> const desktop::ToolMetadata& { return t.metadata(); }, tool_);
}
bool ToolPanelImpl::visible() const {
  return std::visit([](const auto& t) { return t.visible; }, tool_);
}
void ToolPanelImpl::set_visible(bool on) {
  std::visit([on](auto& t) { t.visible = on; }, tool_);
}

void ToolManager::register_tool(ToolPanelImpl tool) {
  // Read and logged before the tool is moved into the list.
  const desktop::ToolMetadata& m = tool.metadata();
  core::log::info(kTarget, "Registered tool: {} v{} with capabilities: {}", m.name, m.version,
                  desktop::debug_text(m.capabilities));
  tools_.push_back(std::move(tool));
}

// The first visible tool in order of registration, or null when all are hidden.
ToolPanelImpl* ToolManager::visible_tool() {
  auto it = std::find_if(tools_.begin(), tools_.end(), [](const ToolPanelImpl& t) { return t.visible(); });
  return it == tools_.end() ? nullptr : &*it;
}

// Needs the exact name, case included; of two tools with the same name the earlier one is found.
ToolPanelImpl* ToolManager::find_tool_mut(std::string_view name) {
  auto it = std::find_if(tools_.begin(), tools_.end(), [&](const ToolPanelImpl& t) { return t.metadata().name == name; });
  return it == tools_.end() ? nullptr : &*it;
}

std::vector<const ToolPanelImpl*> ToolManager::tools_with_capability(const desktop::ToolCapability& capability) const {
  std::vector<const ToolPanelImpl*> out;
  for (const ToolPanelImpl& t : tools_) {
    const auto& caps = t.metadata().capabilities;
    if (std::find(caps.begin(), caps.end(), capability) != caps.end()) out.push_back(&t);
  }
  return out;
}

bool ToolManager::render_tools_menu(desktop::Ui& ui) {
  namespace kw = desktop::widgets;
  kw::heading(ui, "🔧 Available Tools", 16);
  kw::separator(ui);
  if (tools_.empty()) {
    kw::text(ui, "No tools registered", desktop::widgets::kBodySize, desktop::Color32{160, 160, 160, 255});
    return false;
  }
  bool chosen = false;
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    ToolPanelImpl& tool = tools_[i];
    const desktop::ToolMetadata& m = tool.metadata();
    // Numbering the scopes keeps two tools of the same name apart.
    kw::id_scope(ui, fmt::format("tool-{}", i), [&](desktop::Ui& ui) {
      kw::row(ui, [&](desktop::Ui& ui) {
        kw::text(ui, m.icon);
        if (kw::button(ui, tool.visible() ? "✓ " + m.name : m.name)) {
          // Switches this tool alone. Others stay as they are, so several can be visible at once.
          tool.set_visible(!tool.visible());
          chosen = true;
        }
        kw::text(ui, m.description, 12, desktop::Color32{160, 160, 160, 255});
      });
      if (auto status = tool.status_message())
        kw::text(ui, "  ℹ " + *status, 11, desktop::Color32{173, 216, 230, 255});
    });
  }
  // True when a button was pressed in this frame, whether that showed a tool or hid it.
  return chosen;
}

}  // namespace orvane::ui::tools
