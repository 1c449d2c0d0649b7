#pragma once
// The graph editor's service: the open editor graphs and a library of templates, each map behind
// its own async reader-writer lock (shared handles: copies of the service see the same maps).
// A graph changes only while its method holds the write side of `graphs`; a failed method
// changes nothing.
//
// The methods, each taking its request record:
// - `editor_open`: opens the graph with the id, or creates it (named by the request, else by
//   its id) when there is none; an empty id is GraphNotFound. Gives a copy. INFO.
// - `add_node`, `add_edge`: the graph (GraphNotFound), then the model's own checks; gives the
//   graph's new revision. DEBUG.
// - `modify_node`: the graph (GraphNotFound), the node (RpcNodeNotFound), then the model's
//   checks; gives the new revision. DEBUG.
// - `remove_node`: the graph (GraphNotFound); a refusal of the model becomes RemoveNodeFailed
//   with its text; gives the ids of the edges that went. DEBUG.
// - `get_preview`: the graph's statistics, validation outcome, topological order (empty when it
//   has cycles) and resource estimate, under the read side. DEBUG.
// - `save_template`: copies the graph (GraphNotFound) into the library under the template id
//   (a fresh "template-<uuid>" when empty), replacing a template of that id; gives the id. INFO.
// - `apply_template`: a new graph "graph-<uuid>" copied from the template (TemplateNotFound),
//   revision 0 and fresh time stamps, named by the request or the template; counts the use;
//   gives a copy. INFO.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/core/runtime/async_rw_lock.hpp"
#include "orvane/parked/editor/graph.hpp"

namespace orvane::ui::editor {

struct GraphTemplate {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> author;
  std::uint64_t use_count = 0;  // graphs made from it
  Graph graph;
  bool operator==(const GraphTemplate&) const = default;
};

struct EditorOpenRequest {
  std::string graph_id;
  std::optional<std::string> name;  // for a graph created by the call
};
struct AddNodeRequest {
  std::string graph_id;
  GraphNode node;
};
struct ModifyNodeRequest {
  std::string graph_id;
  std::string node_id;
  GraphNode node;
};
struct RemoveNodeRequest {
  std::string graph_id;
  std::string node_id;
};
struct AddEdgeRequest {
  std::string graph_id;
  GraphEdge edge;
};
struct GetPreviewRequest {
  std::string graph_id;
};
struct SaveTemplateRequest {
  std::string graph_id;
  std::string template_id;
  std::string name;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> author;
};
struct ApplyTemplateRequest {
  std::string template_id;
  std::optional<std::string> name;
};

struct ValidationResult {
  bool valid = true;
  std::vector<std::string> errors;  // the broken rule's text
  bool operator==(const ValidationResult&) const = default;
};

/// What running the graph would take, in steps of one node each.
struct ResourceEstimate {
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t critical_path = 0;  // nodes on the longest path: steps when all else runs beside it
  std::uint64_t max_parallel = 0;   // the most nodes that can run at once (0 with cycles)
  bool operator==(const ResourceEstimate&) const = default;
};

struct GraphPreview {
  GraphStatistics stats;
  ValidationResult validation;
  std::vector<std::string> order;
  ResourceEstimate estimate;
};

class GraphEditorService {
 public:
  using Graphs = std::unordered_map<std::string, Graph>;
  using Templates = std::unordered_map<std::string, GraphTemplate>;

  GraphEditorService();

  boost::asio::awaitable<Graph> editor_open(EditorOpenRequest request);
  boost::asio::awaitable<std::uint64_t> add_node(AddNodeRequest request);
  boost::asio::awaitable<std::uint64_t> modify_node(ModifyNodeRequest request);
  boost::asio::awaitable<std::vector<std::string>> remove_node(RemoveNodeRequest request);
  boost::asio::awaitable<std::uint64_t> add_edge(AddEdgeRequest request);
  boost::asio::awaitable<GraphPreview> get_preview(GetPreviewRequest request);
  boost::asio::awaitable<std::string> save_template(SaveTemplateRequest request);
  boost::asio::awaitable<Graph> apply_template(ApplyTemplateRequest request);

  std::shared_ptr<core::AsyncRwLock<Graphs>> graphs;
  std::shared_ptr<core::AsyncRwLock<Templates>> templates;
};

/// The outcome of checking a graph and what running it would take.
ValidationResult validation_result(const Graph& g);
ResourceEstimate estimate_resources(const Graph& g);

void read_value(core::serial::Source& s, GraphTemplate& v);
void write_value(core::serial::Sink& s, const GraphTemplate& v);
void read_value(core::serial::Source& s, EditorOpenRequest& v);
void read_value(core::serial::Source& s, AddNodeRequest& v);
void read_value(core::serial::Source& s, ModifyNodeRequest& v);
void read_value(core::serial::Source& s, RemoveNodeRequest& v);
void read_value(core::serial::Source& s, AddEdgeRequest& v);
void read_value(core::serial::Source& s, GetPreviewRequest& v);
void read_value(core::serial::Source& s, SaveTemplateRequest& v);
void read_value(core::serial::Source& s, ApplyTemplateRequest& v);
void write_value(core::serial::Sink& s, const ValidationResult& v);
void write_value(core::serial::Sink& s, const ResourceEstimate& v);
void write_value(core::serial::Sink& s, const GraphPreview& v);

/// A request record from outside, by the strict reader; a read failure is UiError's JSON
/// variant. A template read this way has its graph validated.
template <class Request> Request read_request(std::string_view json);
std::string write_preview(const GraphPreview& p);

}  // namespace orvane::ui::editor
