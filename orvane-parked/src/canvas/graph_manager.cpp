/*
 * Draws the graph manager panel and keeps its list of stored graphs current through a background
 * refresh. A refresh is submitted as a keyed task, and each later frame polls that key until a
 * list or an error arrives, so drawing does not wait for the service. Saving, loading, deleting
 * and executing are not carried out here: the panel returns the chosen action and the caller acts
 * on it. The list, the selection, the save dialog's fields and the error text live in the panel
 * between frames.
 */
#include "orvane/parked/canvas/graph_manager.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::canvas {

namespace w = desktop::widgets;
using desktop::Color32;
using GraphList = std::vector<discovery::GraphMetadata>;

namespace {
constexpr Color32 kGreen{40, 180, 40, 255}, kRed{208, 2, 27, 255};

// The counter gives each panel its own key, "graph-manager/1/refresh" for the first, so panels
// sharing one task runner don't find each other's refresh busy or collect its result. It is atomic
// so that panels built on different threads still get distinct numbers.
std::string next_task_key() {
  static std::atomic<std::uint64_t> n{0};
  return "graph-manager/" + std::to_string(++n) + "/refresh";
}
}  // namespace

// The provider is held by reference across the suspension, so the caller must keep it alive until
// the coroutine finishes; the refresh task does so by owning a shared pointer while it blocks on
// the result.
boost::asio::awaitable<GraphList> refresh_graphs(const discovery::NerithApiProvider& provider) {
  discovery::NerithGraphClient client(provider);
  co_return co_await client.list_graphs();
}

std::pair<std::string, std::string> format_graph_stats(std::uint64_t nodes, std::uint64_t edges) {
  return {fmt::format("📊 {} nodes", nodes), fmt::format("🔗 {} edges", edges)};
}

std::string format_modified_at(std::string_view modified_at) { return fmt::format("Modified: {}", modified_at); }

GraphManagerPanel::GraphManagerPanel(GraphManagerServices services)
    : services_(std::move(services)), task_key_(next_task_key()) {}

// Drops the selection together with the entry, unlike a refresh, which keeps the selected id even
// when the new list lacks it. An id that is not in the list removes nothing.
void GraphManagerPanel::remove_graph(std::string_view id) {
  std::erase_if(graphs, [&](const discovery::GraphMetadata& g) { return g.id == id; });
  if (selected_graph == id) selected_graph.reset();
}

// Returns true only when a task was submitted; otherwise the reason is left in the error text. The
// previous error is cleared first, so a message from an earlier attempt doesn't outlive a new one.
bool GraphManagerPanel::start_refresh(std::shared_ptr<const discovery::NerithApiProvider> provider) {
  error.reset();
  if (!provider || !services_.runtime || !services_.tasks) {
    error = "Failed to refresh: no coordination service to ask";
    return false;
  }
  // A refresh past its time-out may still be waiting on the peer: it must return first.
  if (services_.tasks->busy(task_key_)) {
    error = "Failed to refresh: the last refresh has not returned yet";
    return false;
  }
  // The task captures the runtime and the provider but not the panel, so it touches no panel state
  // from its own thread. Its result comes back only through the poll.
  const bool started = services_.tasks->submit<GraphList>(
      task_key_, kRefreshTimeout,
      [rt = services_.runtime, provider = std::move(provider)](const desktop::TaskContext&) {
        return rt->block_on(refresh_graphs(*provider));
      });
  if (!started) {
    error = "Failed to refresh: the refresh could not start";
    return false;
  }
  refreshing_ = true;
  return true;
}

// Collects a finished refresh, and does nothing while none is pending or the task is still
// running. A failed one leaves the old list in place and sets only the error.
void GraphManagerPanel::take_refresh() {
  if (!refreshing_ || !services_.tasks) return;
  auto r = services_.tasks->poll<GraphList>(task_key_);
  if (!r) return;
  refreshing_ = false;
  if (r->ok())
    graphs = std::move(*r->value);  // the selection stays, even when its graph is gone
  else
    error = "Failed to refresh: " + r->error;
}

std::optional<GraphManagerAction> GraphManagerPanel::render(
    desktop::Ui& ui, const desktop::ColorPalette& palette,
    const std::shared_ptr<const discovery::NerithApiProvider>& provider, const core::VisualGraph* current_graph) {
  // Runs before the provider check, so a refresh that was already under way is still collected
  // when the provider has gone.
  take_refresh();
  std::optional<GraphManagerAction> action;

  w::heading(ui, "📊 Graph Manager", 16, palette.accent);
  w::space(ui, 8);
  if (!provider) {
    w::text(ui, "⚠️ Nerith API not available", w::kBodySize, palette.text_dim);
    w::text(ui, "Start Quenmar sorvenne serve to enable graph management.");
    return std::nullopt;
  }

  if (w::button(ui, "🔄 Refresh Graph List")) start_refresh(provider);
  w::space(ui, 12);

  if (current_graph) {
    w::group_box(ui, [&](desktop::Ui& ui) {
      w::text(ui, "Current Graph:", w::kBodySize, std::nullopt, true);
      w::text(ui, fmt::format("Name: {}", current_graph->name));
      w::text(ui, fmt::format("Nodes: {}", current_graph->nodes.size()));
      w::text(ui, fmt::format("Edges: {}", current_graph->edges.size()));
      w::space(ui, 8);
      w::row(ui, [&](desktop::Ui& ui) {
        // The name and description are copied once, at the click. Typing in the dialog therefore
        // changes these copies and not the graph, and Cancel has nothing to undo.
        if (w::button(ui, "💾 Save to Nerith API")) {
          show_save_dialog = true;
          save_name = current_graph->name;
          save_description = current_graph->description.value_or("");
        }
        if (w::button(ui, "🚀 Execute Graph")) action = manager_action::Execute{};
      });
    });
    w::space(ui, 12);
  }

  // Drawn outside the current graph's block, so an open dialog stays up with its copied texts even
  // if the current graph goes away.
  if (show_save_dialog) {
    ui.floating_window("💾 Save Graph", {200, 150}, {360, 260}, [&](desktop::Ui& ui) {
      w::text(ui, "Graph Name:");
      w::text_field(ui, "save_name", save_name);
      w::space(ui, 8);
      w::text(ui, "Description:");
      w::text_area(ui, "save_description", save_description);
      w::space(ui, 12);
      w::row(ui, [&](desktop::Ui& ui) {
        if (w::button(ui, "✅ Save")) {
          action = manager_action::Save{save_name, save_description.empty() ? std::nullopt
                                                                            : std::optional<std::string>(save_description)};
          show_save_dialog = false;
        }
        if (w::button(ui, "❌ Cancel")) show_save_dialog = false;
      });
    });
  }

  w::separator(ui);
  w::text(ui, "Available Graphs:");
  if (graphs.empty()) {
    w::text(ui, "No graphs available. Save a graph or refresh the list.", w::kBodySize, palette.text_dim);
  } else {
    w::scroll_area(ui, "graph_list", {0, 300}, [&](desktop::Ui& ui) {
      for (const auto& g : graphs) {
        // Scoping by graph id keeps the widgets of two graphs with the same name apart.
        w::id_scope(ui, g.id, [&](desktop::Ui& ui) {
          // Names and texts come from the peer: drawn as plain, cleaned text.
          if (w::selectable(ui, desktop::peer_text(g.name), selected_graph == g.id)) selected_graph = g.id;
          if (g.description) w::text(ui, desktop::peer_text(*g.description), 11, palette.text_dim);
          const auto [nodes, edges] = format_graph_stats(g.node_count, g.edge_count);
          w::row(ui, [&](desktop::Ui& ui) {
            w::text(ui, nodes);
            w::text(ui, edges);
          });
          w::text(ui, format_modified_at(desktop::peer_text(g.modified_at)), 10, palette.text_dim);
          // Tested again after the row is drawn, so Load and Delete appear in the same frame as
          // the click that selects the graph.
          if (selected_graph == g.id) {
            w::space(ui, 8);
            w::row(ui, [&](desktop::Ui& ui) {
              if (w::button(ui, "📂 Load")) action = manager_action::Load{g.id};
              if (w::button(ui, "🗑️ Delete")) action = manager_action::Delete{g.id};
            });
          }
          w::space(ui, 4);
        });
      }
    });
  }

  if (execution_status) {
    w::space(ui, 12);
    w::separator(ui);
    w::text(ui, fmt::format("Execution: {}", *execution_status), w::kBodySize, kGreen);
  }
  if (error) {
    w::space(ui, 12);
    w::text(ui, fmt::format("❌ Error: {}", *error), w::kBodySize, kRed);
  }
  return action;
}

}  // namespace orvane::ui::canvas
