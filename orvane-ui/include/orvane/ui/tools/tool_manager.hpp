#pragma once
// The closed set of tool windows and the registry that holds them in registration order, with
// the content of the Tools menu.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/desktop/tool.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/paint/graph_metrics_plotter.hpp"
#include "orvane/ui/tools/process_viewer.hpp"
#include "orvane/ui/tools/system_monitor.hpp"

namespace orvane::ui::tools {

/// One tool; every operation goes to the held tool by its variant.
class ToolPanelImpl {
 public:
  using Tool = std::variant<ProcessViewerTool, paint::GraphMetricsPlotter, SystemMonitorTool>;
  ToolPanelImpl(Tool tool) : tool_(std::move(tool)) {}

  void render_panel(desktop::Ui& ui);
  std::optional<std::string> status_message() const;
  const desktop::ToolMetadata& metadata() const;
  bool visible() const;
  void set_visible(bool on);
  Tool& tool() { return tool_; }
  const Tool& tool() const { return tool_; }

 private:
  Tool tool_;
};

class ToolActionError : public std::runtime_error {
 public:
  explicit ToolActionError(std::string message) : std::runtime_error(std::move(message)) {}
};

class ToolManager {
 public:
  /// Appends (no duplicate check) and logs INFO "Registered tool: {} v{} with capabilities: {:?}".
  void register_tool(ToolPanelImpl tool);
  ToolPanelImpl* visible_tool();
  ToolPanelImpl* find_tool_mut(std::string_view name);
  std::vector<const ToolPanelImpl*> tools_with_capability(const desktop::ToolCapability& capability) const;
  /// The Tools menu: heading, separator, then a row per tool whose button toggles it.
  /// True when a tool was shown or hidden: the menu it sits in closes then.
  bool render_tools_menu(desktop::Ui& ui);
  std::vector<ToolPanelImpl>& tools() { return tools_; }
  const std::vector<ToolPanelImpl>& tools() const { return tools_; }

 private:
  std::vector<ToolPanelImpl> tools_;
};

}  // namespace orvane::ui::tools
