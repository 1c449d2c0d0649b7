#pragma once
// The graph manager panel: the operation graphs the coordination service stores, refreshed on
// request, with Load and Delete for the chosen one, Save for the graph being edited and Execute.
// The panel only fetches the list; every other request leaves `render` as an action for the
// owner, who reports back through `add_graph`, `remove_graph`, `set_execution_status` and
// `set_error`. A refresh runs as a task and never holds the frame: after 5 s without an answer
// the error line says so.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/core/graph/visual_graph.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::ui::canvas {

namespace manager_action {
struct Load {
  std::string graph_id;
  bool operator==(const Load&) const = default;
};
struct Execute {
  bool operator==(const Execute&) const = default;
};
struct Delete {
  std::string graph_id;
  bool operator==(const Delete&) const = default;
};
struct Save {
  std::string name;
  std::optional<std::string> description;
  bool operator==(const Save&) const = default;
};
}  // namespace manager_action
using GraphManagerAction =
    std::variant<manager_action::Load, manager_action::Execute, manager_action::Delete, manager_action::Save>;

/// What the panel borrows from its host: the runtime the coordination-service call runs on and the
/// task runner that keeps it off the frame. The work holds both by their share.
struct GraphManagerServices {
  std::shared_ptr<core::Runtime> runtime;
  std::shared_ptr<desktop::TaskRunner> tasks;
};

class GraphManagerPanel {
 public:
  static constexpr std::chrono::seconds kRefreshTimeout{5};

  explicit GraphManagerPanel(GraphManagerServices services);

  /// Draws the panel; the action raised in this frame (the last one when several were clicked).
  /// Without a provider only the heading and the hint are shown.
  std::optional<GraphManagerAction> render(desktop::Ui& ui, const desktop::ColorPalette& palette,
                                           const std::shared_ptr<const discovery::NerithApiProvider>& provider,
                                           const core::VisualGraph* current_graph);

  /// Starts a refresh (the error line is cleared); false, with the error line telling why, when
  /// the last one has not returned yet or the task could not start.
  bool start_refresh(std::shared_ptr<const discovery::NerithApiProvider> provider);
  bool refreshing() const { return refreshing_; }

  void add_graph(discovery::GraphMetadata g) { graphs.push_back(std::move(g)); }
  void remove_graph(std::string_view id);
  void set_execution_status(std::string text) { execution_status = std::move(text); }
  void set_error(std::string text) { error = std::move(text); }

  std::vector<discovery::GraphMetadata> graphs;
  std::string save_name;
  std::string save_description;
  std::optional<std::string> selected_graph;
  std::optional<std::string> execution_status;
  std::optional<std::string> error;
  bool show_save_dialog = false;

 private:
  void take_refresh();
  GraphManagerServices services_;
  std::string task_key_;
  bool refreshing_ = false;
};

/// The stored graphs, as the coordination service lists them.
boost::asio::awaitable<std::vector<discovery::GraphMetadata>> refresh_graphs(
    const discovery::NerithApiProvider& provider);

/// ("📊 3 nodes", "🔗 2 edges").
std::pair<std::string, std::string> format_graph_stats(std::uint64_t nodes, std::uint64_t edges);
/// "Modified: …".
std::string format_modified_at(std::string_view modified_at);

}  // namespace orvane::ui::canvas
