/*
 * Keeps the editor's graphs and the template library in memory and answers the editor's requests
 * on them, with JSON going in and out through the records at the top. A request is parsed by
 * read_request, then a coroutine of GraphEditorService takes the lock of the map it needs, looks
 * up the entry, works on it and returns a copy or the new revision. Graphs and templates have
 * separate locks, and the two template operations release one before they wait for the other.
 * Failures leave as editor errors, except in a preview, where a failed validation is part of the
 * result.
 */
#include "orvane/parked/editor/service.hpp"

#include <tuple>

#include "longest_path.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/model/instance_id.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
using namespace orvane::ui::editor;
// The specialisations stand in core::serial because a template must be specialised in a namespace
// that encloses it. The strings are the JSON keys, so changing one changes the format, while a C++
// member can be renamed freely.
template <> struct Record<GraphTemplate> {
  static constexpr std::string_view name = "GraphTemplate";
  static constexpr auto fields = std::make_tuple(
      field("id", &GraphTemplate::id), field("name", &GraphTemplate::name),
      field("description", &GraphTemplate::description, kDefault), field("tags", &GraphTemplate::tags, kDefault),
      field("author", &GraphTemplate::author), field("use_count", &GraphTemplate::use_count, kDefault),
      field("graph", &GraphTemplate::graph));
};
template <> struct Record<EditorOpenRequest> {
  static constexpr std::string_view name = "EditorOpenRequest";
  static constexpr auto fields =
      std::make_tuple(field("graph_id", &EditorOpenRequest::graph_id), field("name", &EditorOpenRequest::name));
};
template <> struct Record<AddNodeRequest> {
  static constexpr std::string_view name = "AddNodeRequest";
  static constexpr auto fields =
      std::make_tuple(field("graph_id", &AddNodeRequest::graph_id), field("node", &AddNodeRequest::node));
};
// node_id alone picks the node to change; modify_node looks it up before it passes node on.
template <> struct Record<ModifyNodeRequest> {
  static constexpr std::string_view name = "ModifyNodeRequest";
  static constexpr auto fields =
      std::make_tuple(field("graph_id", &ModifyNodeRequest::graph_id), field("node_id", &ModifyNodeRequest::node_id),
                      field("node", &ModifyNodeRequest::node));
};
template <> struct Record<RemoveNodeRequest> {
  static constexpr std::string_view name = "RemoveNodeRequest";
  static constexpr auto fields =
      std::make_tuple(field("graph_id", &RemoveNodeRequest::graph_id), field("node_id", &RemoveNodeRequest::node_id));
};
template <> struct Record<AddEdgeRequest> {
  static constexpr std::string_view name = "AddEdgeRequest";
  static constexpr auto fields =
      std::make_tuple(field("graph_id", &AddEdgeRequest::graph_id), field("edge", &AddEdgeRequest::edge));
};
template <> struct Record<GetPreviewRequest> {
  static constexpr std::string_view name = "GetPreviewRequest";
  static constexpr auto fields = std::make_tuple(field("graph_id", &GetPreviewRequest::graph_id));
};
// template_id carries kDefault, and save_template treats an empty one as a request for a generated
// id.
template <> struct Record<SaveTemplateRequest> {
  static constexpr std::string_view name = "SaveTemplateRequest";
  static constexpr auto fields = std::make_tuple(
      field("graph_id", &SaveTemplateRequest::graph_id), field("template_id", &SaveTemplateRequest::template_id, kDefault),
      field("name", &SaveTemplateRequest::name), field("description", &SaveTemplateRequest::description, kDefault),
      field("tags", &SaveTemplateRequest::tags, kDefault), field("author", &SaveTemplateRequest::author));
};
template <> struct Record<ApplyTemplateRequest> {
  static constexpr std::string_view name = "ApplyTemplateRequest";
  static constexpr auto fields =
      std::make_tuple(field("template_id", &ApplyTemplateRequest::template_id), field("name", &ApplyTemplateRequest::name));
};
template <> struct Record<ValidationResult> {
  static constexpr std::string_view name = "ValidationResult";
  static constexpr auto fields =
      std::make_tuple(field("valid", &ValidationResult::valid), field("errors", &ValidationResult::errors));
};
template <> struct Record<ResourceEstimate> {
  static constexpr std::string_view name = "ResourceEstimate";
  static constexpr auto fields = std::make_tuple(
      field("node_count", &ResourceEstimate::node_count), field("edge_count", &ResourceEstimate::edge_count),
      field("critical_path", &ResourceEstimate::critical_path), field("max_parallel", &ResourceEstimate::max_parallel));
};
template <> struct Record<GraphPreview> {
  static constexpr std::string_view name = "GraphPreview";
  static constexpr auto fields =
      std::make_tuple(field("stats", &GraphPreview::stats), field("validation", &GraphPreview::validation),
                      field("order", &GraphPreview::order), field("estimate", &GraphPreview::estimate));
};
}  // namespace orvane::core::serial

namespace orvane::ui::editor {
namespace serial = core::serial;
namespace log = core::log;
using K = EditorErrorKind;

namespace {
// The first argument of the log calls below, one for each area of work. They are plain strings,
// tied to no C++ name, so renaming a method leaves them as they are.
constexpr std::string_view kNodes = "orvane_ui::graph_editor::rpc_methods::nodes";
constexpr std::string_view kEdges = "orvane_ui::graph_editor::rpc_methods::edges";
constexpr std::string_view kGraph = "orvane_ui::graph_editor::rpc_methods::graph";
constexpr std::string_view kTemplates = "orvane_ui::graph_editor::rpc_methods::templates";

// The reference points into the map, so it may be used only while the caller still holds the lock
// guard that `graphs` came from. fail_editor has to throw here, since the end iterator is
// dereferenced otherwise.
Graph& find_graph(GraphEditorService::Graphs& graphs, const std::string& id) {
  auto it = graphs.find(id);
  if (it == graphs.end()) fail_editor(K::GraphNotFound);
  return it->second;
}
// The cast selects the overload above instead of calling this one again. That overload only
// searches, and the const return type keeps a reader's graph read-only.
const Graph& find_graph(const GraphEditorService::Graphs& graphs, const std::string& id) {
  return find_graph(const_cast<GraphEditorService::Graphs&>(graphs), id);
}
}  // namespace

// The shared pointers let the maps and their locks live on for as long as anyone holds a copy of
// them.
GraphEditorService::GraphEditorService()
    : graphs(std::make_shared<core::AsyncRwLock<Graphs>>()), templates(std::make_shared<core::AsyncRwLock<Templates>>()) {}

// The request is taken by value, here and in the other coroutines, because a reference could
// dangle once the coroutine is suspended while waiting for a lock.
boost::asio::awaitable<Graph> GraphEditorService::editor_open(EditorOpenRequest r) {
  if (r.graph_id.empty()) fail_editor(K::GraphNotFound);
  // The write lock is taken even though the graph may exist already: search and insertion happen
  // under one lock, so two simultaneous opens of the same id cannot both create it.
  auto g = co_await graphs->write();
  auto it = g->find(r.graph_id);
  // For a graph that exists the requested name is ignored. The caller gets a copy, so its later
  // changes don't reach the stored graph.
  if (it != g->end()) {
    log::info(kGraph, "Opened graph '{}'", r.graph_id);
    co_return it->second;
  }
  Graph fresh(r.graph_id, r.name.value_or(r.graph_id));
  log::info(kGraph, "Created graph '{}'", r.graph_id);
  co_return g->emplace(r.graph_id, std::move(fresh)).first->second;
}

boost::asio::awaitable<std::uint64_t> GraphEditorService::add_node(AddNodeRequest r) {
  auto g = co_await graphs->write();
  Graph& graph = find_graph(*g, r.graph_id);
  // Copied first, because the node is moved into the graph before the log line needs its id.
  const std::string id = r.node.id;
  graph.add_node(std::move(r.node));
  log::debug(kNodes, "Added node '{}' to graph '{}'", id, r.graph_id);
  // Read while the write lock is still held, so the number belongs to this edit and not to a later
  // one.
  co_return graph.revision;
}

boost::asio::awaitable<std::uint64_t> GraphEditorService::modify_node(ModifyNodeRequest r) {
  auto g = co_await graphs->write();
  Graph& graph = find_graph(*g, r.graph_id);
  // Checked ahead of the edit so that a missing node is reported as RpcNodeNotFound, whatever
  // graph.modify_node would raise by itself.
  if (!graph.get_node(r.node_id)) fail_editor(K::RpcNodeNotFound);
  graph.modify_node(r.node_id, std::move(r.node));
  log::debug(kNodes, "Modified node '{}' in graph '{}'", r.node_id, r.graph_id);
  co_return graph.revision;
}

boost::asio::awaitable<std::vector<std::string>> GraphEditorService::remove_node(RemoveNodeRequest r) {
  auto g = co_await graphs->write();
  Graph& graph = find_graph(*g, r.graph_id);
  std::vector<std::string> removed;
  // Only the removal is inside the try: an unknown graph keeps its own GraphNotFound, while an
  // error from the graph is wrapped as RemoveNodeFailed with its display text.
  try {
    removed = graph.remove_node(r.node_id);
  } catch (const desktop::UiError& e) {
    fail_editor(K::RemoveNodeFailed, {e.display()});
  }
  log::debug(kNodes, "Removed node '{}' from graph '{}'", r.node_id, r.graph_id);
  co_return removed;
}

boost::asio::awaitable<std::uint64_t> GraphEditorService::add_edge(AddEdgeRequest r) {
  auto g = co_await graphs->write();
  Graph& graph = find_graph(*g, r.graph_id);
  const std::string from = r.edge.from, to = r.edge.to;
  graph.add_edge(std::move(r.edge));
  log::debug(kEdges, "Added edge from '{}' to '{}' in graph '{}'", from, to, r.graph_id);
  co_return graph.revision;
}

boost::asio::awaitable<GraphPreview> GraphEditorService::get_preview(GetPreviewRequest r) {
  // One read lock covers the whole preview, so the statistics, validation, order and estimate all
  // describe the same state of the graph.
  auto g = co_await graphs->read();
  const Graph& graph = find_graph(*g, r.graph_id);
  GraphPreview p;
  p.stats = graph.stats();
  p.validation = validation_result(graph);
  // With a cycle there is no topological order, so `order` keeps its initial value and the rest of
  // the preview is still delivered.
  if (!p.stats.has_cycles) p.order = graph.topological_sort();
  p.estimate = estimate_resources(graph);
  log::debug(kGraph, "Preview of graph '{}'", r.graph_id);
  co_return p;
}

boost::asio::awaitable<std::string> GraphEditorService::save_template(SaveTemplateRequest r) {
  GraphTemplate t;
  {
    auto g = co_await graphs->read();
    // Copies the graph, so later edits to it leave the template alone. The read lock ends with
    // this block, before the wait for the template lock.
    t.graph = find_graph(*g, r.graph_id);
  }
  t.id = r.template_id.empty() ? "template-" + core::random_uuid_v4() : std::move(r.template_id);
  t.name = std::move(r.name);
  t.description = std::move(r.description);
  t.tags = std::move(r.tags);
  t.author = std::move(r.author);
  const std::string id = t.id;
  // An existing template with the same id is replaced as a whole, its use_count included, since
  // `t` was built afresh.
  auto lib = co_await templates->write();
  (*lib)[id] = std::move(t);
  log::info(kTemplates, "Saved graph '{}' as template '{}'", r.graph_id, id);
  co_return id;
}

boost::asio::awaitable<Graph> GraphEditorService::apply_template(ApplyTemplateRequest r) {
  GraphTemplate t;
  {
    auto lib = co_await templates->read();
    auto it = lib->find(r.template_id);
    if (it == lib->end()) fail_editor(K::TemplateNotFound);
    // Copied out so that the template lock is free while the new graph is prepared and inserted.
    t = it->second;
  }
  Graph graph = std::move(t.graph);
  // The copy becomes a graph of its own: a fresh id keeps it apart from the saved graph, and
  // revision and both timestamps start over.
  graph.id = "graph-" + core::random_uuid_v4();
  graph.name = r.name.value_or(t.name);
  graph.revision = 0;
  graph.metadata.created_at = graph.metadata.modified_at = core::UtcDateTime::now();
  {
    auto g = co_await graphs->write();
    g->emplace(graph.id, graph);
  }
  {
    auto lib = co_await templates->write();
    // Looked up again because the lock was released in between. If the template has gone by now,
    // the count is skipped and the new graph stays.
    if (auto it = lib->find(r.template_id); it != lib->end()) ++it->second.use_count;
  }
  log::info(kTemplates, "Applied template '{}' as graph '{}'", r.template_id, graph.id);
  co_return graph;
}

ValidationResult validation_result(const Graph& g) {
  try {
    g.validate();
    return {};
  } catch (const desktop::UiError& e) {
    // validate reports by throwing, so the list holds one message even when the graph has several
    // problems.
    return {false, {e.display()}};
  }
}

ResourceEstimate estimate_resources(const Graph& g) {
  ResourceEstimate est;
  est.node_count = g.nodes.size();
  est.edge_count = g.edges.size();
  // Sorted ids aren't needed, as only counts and depths leave this function, no node order.
  const IndexedGraph ig = index_graph(g, false);
  const auto order = kahn_order(ig);
  // A cycle or an edge naming a missing node gives no order. The two counts are filled in by then;
  // critical_path and max_parallel keep their initial values.
  if (!order) return est;
  est.critical_path = depth_by_order(ig, *order);
  // Level of a node: the longest path reaching it; nodes of one level can run together.
  std::vector<std::uint64_t> level(ig.ids.size(), 0), width;
  // Topological order is essential: all predecessors of n have been handled before it, so level[n]
  // is final when it is counted. For a→b, a→c, b→d, c→d the levels are 0, 1, 1, 2, the widths 1,
  // 2, 1, and max_parallel becomes 2.
  for (std::uint32_t n : *order) {
    if (level[n] >= width.size()) width.resize(level[n] + 1, 0);
    ++width[level[n]];
    // The maximum matters when a node is reached by paths of different length: with a→b→c and a→c,
    // c is raised to 1 by a, then to 2 by b.
    for (std::uint32_t t : ig.kids(n)) level[t] = std::max(level[t], level[n] + 1);
  }
  for (std::uint64_t w : width) est.max_parallel = std::max(est.max_parallel, w);
  return est;
}

// The overloads follow the direction of travel: requests are only read, results only written, and
// a GraphTemplate goes both ways.
void read_value(serial::Source& s, GraphTemplate& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const GraphTemplate& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, EditorOpenRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, AddNodeRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ModifyNodeRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, RemoveNodeRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, AddEdgeRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, GetPreviewRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, SaveTemplateRequest& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ApplyTemplateRequest& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ValidationResult& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const ResourceEstimate& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const GraphPreview& v) { serial::write_record(s, v); }

// Callers see a UiError holding a JsonError in place of the serializer's ReadError; only its text
// is carried over.
template <class Request> Request read_request(std::string_view json) {
  Request r;
  try {
    r = serial::read_json<Request>(json);
  } catch (const serial::ReadError& e) {
    throw desktop::UiError(desktop::JsonError{e.what()});
  }
  // A template brings in a complete graph that has not passed through the graph's editing methods,
  // so it is checked here. The check is outside the try, so its own errors are not turned into a
  // JsonError.
  if constexpr (std::is_same_v<Request, GraphTemplate>) GraphValidator::validate_graph(r.graph);
  return r;
}
// The template's body is visible only in this source file, so a new request type needs its own
// line here, besides a Record and a read_value, or its callers fail to link.
template GraphTemplate read_request<GraphTemplate>(std::string_view);
template EditorOpenRequest read_request<EditorOpenRequest>(std::string_view);
template AddNodeRequest read_request<AddNodeRequest>(std::string_view);
template ModifyNodeRequest read_request<ModifyNodeRequest>(std::string_view);
template RemoveNodeRequest read_request<RemoveNodeRequest>(std::string_view);
template AddEdgeRequest read_request<AddEdgeRequest>(std::string_view);
template GetPreviewRequest read_request<GetPreviewRequest>(std::string_view);
template SaveTemplateRequest read_request<SaveTemplateRequest>(std::string_view);
template ApplyTemplateRequest read_request<ApplyTemplateRequest>(std::string_view);

std::string write_preview(const GraphPreview& p) { return serial::write_json(p); }

}  // namespace orvane::ui::editor
