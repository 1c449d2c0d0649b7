#include "orvane/paint/topology.hpp"

#include <algorithm>
#include <chrono>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <imgui.h>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/paint/node_painter.hpp"

namespace orvane::paint {

namespace {
constexpr const char* kTarget = "orvane_graph::visual_2d";
constexpr float kConnectDistance = 10.0f;
// What the names lie on in the frame being painted (the interface thread's only).
thread_local std::optional<desktop::Color32> g_names_on;
using desktop::Color32;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}
bool finite(core::Position p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool edge_near(Vec2 sa, Vec2 sb, const desktop::Rect& area) {
  return !(std::max(sa.x, sb.x) < area.min.x - 100 || std::min(sa.x, sb.x) > area.max.x + 100 ||
           std::max(sa.y, sb.y) < area.min.y - 100 || std::min(sa.y, sb.y) > area.max.y + 100);
}

}  // namespace

bool has_coordination_capability(const std::vector<std::string>& caps) {
  return std::any_of(caps.begin(), caps.end(), [](const std::string& c) {
    return contains_any(lower(c), {"coordination", "coordinate", "orchestrate", "sorvenne"});
  });
}

ConnectionValidation validate_connection(const core::VeltanInfo& source, const core::VeltanInfo& target) {
  if (source.id == target.id) return ConnectionInvalid{"Self-connection detected"};
  std::vector<std::string> provided, needed;
  for (const auto& c : source.capabilities)
    if (contains_any(lower(c), {"provider", "security", "discovery", "compute", "storage", "auth"})) provided.push_back(c);
  for (const auto& c : target.capabilities)
    if (contains_any(lower(c), {"consumer", "client", "require"})) needed.push_back(c);
  for (const auto& c : target.capabilities)
    if (contains_any(lower(c), {"security", "auth", "discovery"})) needed.push_back(c);
  for (const auto& p : provided)
    if (std::find(needed.begin(), needed.end(), p) != needed.end()) return ConnectionValid{};
  if (has_coordination_capability(source.capabilities) || has_coordination_capability(target.capabilities))
    return ConnectionValid{};
  return ConnectionWarning{
      fmt::format("No explicit capability match between '{}' and '{}'", source.name, target.name)};
}

std::string interactive_node_id(std::size_t i) { return fmt::format("interactive-node-{}", i + 1); }
std::string interactive_node_name(std::size_t i) { return fmt::format("Node {}", i + 1); }

// Makes the index of a large graph under the graph's read lock on a thread of its own (the window
// thread only reads the graph too, so it goes on painting meanwhile).
class Visual2DRenderer::IndexMaker {
 public:
  explicit IndexMaker(SharedGraph graph) : graph_(std::move(graph)) {}
  /// Asks for an index of the graph as it is now, unless one was asked for at this stamp.
  void ask(std::uint64_t stamp) {
    std::lock_guard lock(mutex_);
    if (stamp == asked_) return;
    asked_ = stamp;
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { work(std::move(stop)); });
    wake_.notify_all();
  }
  /// The index made since the last call, if any.
  std::shared_ptr<const core::SpatialIndex> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(made_, nullptr);
  }

 private:
  void work(std::stop_token stop) {
    core::name_this_thread("orvane-topology");
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [&] { return pending_; })) {
      pending_ = false;
      lock.unlock();
      std::shared_ptr<const core::SpatialIndex> made;
      if (auto g = graph_->read(); !g.poisoned()) made = std::make_shared<const core::SpatialIndex>(*g);
      if (made) (void)made->sorted_positions();  // a fit then costs the window thread nothing
      lock.lock();
      if (made) made_ = std::move(made);
    }
  }

  SharedGraph graph_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::uint64_t asked_ = 0;
  bool pending_ = false;
  std::shared_ptr<const core::SpatialIndex> made_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

Visual2DRenderer::Visual2DRenderer(SharedGraph graph) : graph_(std::move(graph)) {}
Visual2DRenderer::~Visual2DRenderer() = default;
Visual2DRenderer::Visual2DRenderer(Visual2DRenderer&&) noexcept = default;
Visual2DRenderer& Visual2DRenderer::operator=(Visual2DRenderer&&) noexcept = default;

bool Visual2DRenderer::update_index(const core::GraphEngine& graph) {
  const auto current = [&] {
    return index_->stamp() == graph.change_stamp() && index_->positions().size() == graph.nodes().size() &&
           index_->edge_ends().size() == graph.edges().size();
  };
  if (current()) return true;
  if (graph.nodes().size() <= kIndexInFrame) {
    index_ = std::make_shared<const core::SpatialIndex>(graph);
    return true;
  }
  if (!maker_) maker_ = std::make_unique<IndexMaker>(graph_);
  if (auto made = maker_->take()) index_ = std::move(made);
  if (current()) return true;
  maker_->ask(graph.change_stamp());
  return false;
}

bool Visual2DRenderer::poisoned(bool now) {
  if (!now) {
    poison_logged_ = false;
    return false;
  }
  if (!poison_logged_) core::log::error(kTarget, "graph lock poisoned");
  poison_logged_ = true;
  return true;
}

Vec2 Visual2DRenderer::to_screen(core::Position p, Vec2 c) const { return c + Vec2(p.x, p.y) * zoom + pan; }
Vec2 Visual2DRenderer::to_world(Vec2 s, Vec2 c) const { return (s - c - pan) / zoom; }

void Visual2DRenderer::set_zoom(float z) {
  if (!std::isfinite(z)) return;
  zoom = std::clamp(z, 0.1f, 10.0f);
  initial_camera_ = false;
  deferred_.reset();
}

namespace {
constexpr float kFitMargin = 40;  // around the fitted nodes, for their discs and names
constexpr float kLeastZoom = 0.1f;

struct Span {
  double lo, hi;
};
/// The span of `v` (sorted) to fit: all of it when it fits in `reach` world units; else the
/// window of `reach` holding most values, when that is most of them (a few far-off positions);
/// else all of it again.
Span span_to_fit(const std::vector<float>& f, double reach) {
  const auto v = [&f](std::size_t i) { return static_cast<double>(f[i]); };
  if (v(f.size() - 1) - v(0) <= reach) return {v(0), v(f.size() - 1)};
  std::size_t best = 0, best_i = 0;
  for (std::size_t i = 0, j = 0; i < f.size(); ++i) {
    while (v(i) - v(j) > reach) ++j;
    if (i - j + 1 > best) best = i - j + 1, best_i = j;
  }
  if (2 * best <= f.size()) return {v(0), v(f.size() - 1)};
  return {v(best_i), v(best_i + best - 1)};
}
}  // namespace

bool Visual2DRenderer::fit(float max_zoom) {
  auto g = graph_->read();
  if (g.poisoned()) return false;
  // The sorted positions come with the index: a large graph's is made off the window thread, and
  // the fit waits for it (the frames meanwhile paint from the index before, of the graph before).
  if (!update_index(*g)) {
    deferred_ = Deferred{max_zoom, false};
    return false;
  }
  deferred_.reset();
  const auto& [xs, ys] = index_->sorted_positions();
  if (xs.empty() || ys.empty()) return false;  // no node, or none with a finite position
  const desktop::Rect a = area_.value_or(desktop::Rect{{-240, -240}, {240, 240}});
  // In double: the extent of float positions may pass the float range.
  const double room_w = std::max(1.0f, a.width() - 2 * kFitMargin), room_h = std::max(1.0f, a.height() - 2 * kFitMargin);
  const Span x = span_to_fit(xs, room_w / kLeastZoom), y = span_to_fit(ys, room_h / kLeastZoom);
  // Once the area is known, the discs at the box's edges are kept whole too.
  const double pad = area_ ? 2.0 * kNodeRadius : 0.0;
  const double w = std::max(x.hi - x.lo, 100.0) + pad, h = std::max(y.hi - y.lo, 100.0) + pad;
  zoom = static_cast<float>(std::clamp(std::min(room_w / w, room_h / h), static_cast<double>(kLeastZoom),
                                       static_cast<double>(max_zoom)));
  pan = {static_cast<float>(-zoom * (x.lo + x.hi) / 2), static_cast<float>(-zoom * (y.lo + y.hi) / 2)};
  return true;
}

void Visual2DRenderer::fit_to_view() {
  initial_camera_ = false;
  if (fit(5.0f)) fit_pending_ = !area_;
}

bool Visual2DRenderer::all_in_view() const {
  const auto& b = index_->bounds();
  if (!b) return true;  // no node with a finite position
  const desktop::Rect a = area_.value_or(desktop::Rect{{-240, -240}, {240, 240}});
  const Vec2 c = a.center();
  // A node's screen place follows its world place in order on each axis, so the nodes that lie
  // furthest out on screen are those at the bounds' corners.
  for (const core::Position p : {core::Position{b->min_x, b->min_y, std::nullopt}, core::Position{b->max_x, b->max_y, std::nullopt}}) {
    const Vec2 s = to_screen(p, c);
    if (s.x < a.min.x + kNodeRadius || s.x > a.max.x - kNodeRadius || s.y < a.min.y + kNodeRadius ||
        s.y > a.max.y - kNodeRadius)
      return false;
  }
  return true;
}

void Visual2DRenderer::reset_view() {
  initial_camera_ = false;
  pan = {0, 0};
  zoom = 1.0f;
  {
    auto g = graph_->read();
    if (g.poisoned()) return;
    // Where the nodes lie comes with the index, which a large graph gets off the window thread.
    if (!update_index(*g)) {
      deferred_ = Deferred{1.0f, true};
      return;
    }
    deferred_.reset();
    if (all_in_view()) return;
  }
  fit(1.0f);
}

void Visual2DRenderer::navigate_to_node(std::string_view id) {
  auto g = graph_->read();
  if (g.poisoned()) return;
  const core::Node* n = g->get_node(id);
  if (!n || !finite(n->position)) return;
  pan = {-n->position.x * zoom, -n->position.y * zoom};
  initial_camera_ = fit_pending_ = false;
  deferred_.reset();
}

void Visual2DRenderer::select_node(std::optional<std::string_view> id) {
  if (id) selected_node = core::VeltanId(*id);
  else selected_node.reset();
}
void Visual2DRenderer::set_selected_node(std::optional<std::string> id) {
  if (id) selected_node = core::VeltanId(*id);
  else selected_node.reset();
}

std::optional<core::VeltanId> Visual2DRenderer::node_at(Vec2 w, std::string_view skip) {
  auto g = graph_->read();
  if (poisoned(g.poisoned())) return std::nullopt;
  return node_at(*g, w, skip);
}

std::optional<core::VeltanId> Visual2DRenderer::node_at(const core::GraphEngine& g, Vec2 w, std::string_view skip) {
  const std::vector<core::Node>& nodes = g.nodes();
  const auto hit = [&](std::size_t i) {
    const core::Node& n = nodes[i];
    return (skip.empty() || n.info.id != skip) && std::hypot(n.position.x - w.x, n.position.y - w.y) < kNodeRadius;
  };
  if (!update_index(g)) {
    // A large graph's index is still being made: every node is looked at.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (hit(i)) return nodes[i].info.id;
    return std::nullopt;
  }
  // A node it hits lies within a radius of the point on each axis, so in the cells around it
  // (the box twice as wide, against rounding); the first in node order wins.
  constexpr float reach = 2 * kNodeRadius;
  std::optional<std::uint32_t> first;
  index_->for_each_run({w.x - reach, w.y - reach, w.x + reach, w.y + reach}, [&](std::span<const std::uint32_t> run) {
    for (std::uint32_t i : run)
      if ((!first || i < *first) && i < nodes.size() && hit(i)) first = i;
  });
  if (!first) return std::nullopt;
  return nodes[*first].info.id;
}

void Visual2DRenderer::handle_input(const desktop::Response& r, Vec2 c, const ViewKeys& keys) {
  // 1. Wheel zoom about the world origin's screen position.
  if (r.hovered && keys.scroll_y != 0) {
    zoom = std::clamp(zoom * (1 + 0.001f * keys.scroll_y), 0.1f, 10.0f);
    initial_camera_ = fit_pending_ = false;
    deferred_.reset();
  }
  // 2. Node creation.
  if (interactive_mode && r.double_clicked && r.interact_pos) create_node_at(to_world(*r.interact_pos, c));
  // 3. Drag start: the node under the press.
  if (interactive_mode && r.drag_started) {
    std::optional<Vec2> at = r.press_origin ? r.press_origin : r.interact_pos;
    if (at) {
      auto g = graph_->read();
      if (poisoned(g.poisoned())) return;
      if (auto hit = node_at(*g, to_world(*at, c))) dragging_node = hit;
    }
  }
  // 4. Dragging: pan over empty space, or connect once the pointer is 10 points from the press.
  if (interactive_mode && r.dragged) {
    if (!dragging_node) {
      pan += r.drag_delta;
      is_panning = true;
      initial_camera_ = fit_pending_ = false;
      deferred_.reset();
    } else {
      Vec2 pointer = r.interact_pos.value_or(Vec2{});
      bool far = r.interact_pos && r.press_origin && desktop::distance(*r.interact_pos, *r.press_origin) > kConnectDistance;
      if (edge_drag_source || far) {
        if (!edge_drag_source) edge_drag_source = dragging_node;
        edge_drag_pointer = pointer;
      }
    }
  } else {
    is_panning = false;
  }
  // 5. Drag end.
  if (interactive_mode && r.drag_stopped) try_complete_edge_on_drag_release(r, c);
  // 6. Click selection.
  if (r.clicked[0] && !is_panning && r.interact_pos && !edge_drag_source) {
    auto g = graph_->read();
    if (poisoned(g.poisoned())) return;
    selected_node = node_at(*g, to_world(*r.interact_pos, c));
  }
  // 7. Deletion, only while the view is hovered and no text field has the keyboard.
  if (interactive_mode && keys.delete_pressed && r.hovered && !keys.text_field_active && selected_node) {
    delete_node(selected_node->str());
    selected_node.reset();
  }
}

void Visual2DRenderer::create_node_at(Vec2 world) {
  if (!std::isfinite(world.x) || !std::isfinite(world.y)) return;
  std::string id;
  {
    auto g = graph_->write();
    if (poisoned(g.poisoned())) return;
    // Numbers from count + 1 repeat after a delete: take the smallest one not in use.
    std::size_t i = g->nodes().size();
    while (g->get_node(interactive_node_id(i))) ++i;
    id = interactive_node_id(i);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    core::VeltanInfo info(id, interactive_node_name(i), "custom", "interactive://" + id, {"interactive"},
                          core::VeltanHealthStatus::Healthy, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
    info.properties.insert_or_assign("created_by", core::PropertyValue("interactive-paint"));
    info = std::move(info).with_family_id("interactive");
    g->add_node(std::move(info));
    if (core::Node* n = g->get_node_mut(id)) n->position = {world.x, world.y, std::nullopt};
  }
  selected_node = core::VeltanId(id);
}

void Visual2DRenderer::delete_node(std::string_view id) {
  auto g = graph_->write();
  if (poisoned(g.poisoned())) return;
  g->remove_node(id);
}

void Visual2DRenderer::try_complete_edge_on_drag_release(const desktop::Response& r, Vec2 c) {
  std::optional<core::VeltanId> source = std::exchange(edge_drag_source, std::nullopt);
  auto finish = [&] { dragging_node.reset(); };
  if (!source || !r.interact_pos) return finish();
  Vec2 w = to_world(*r.interact_pos, c);
  std::optional<core::VeltanId> target;
  {
    auto g = graph_->read();
    if (poisoned(g.poisoned())) return;
    target = node_at(*g, w, source->str());
  }
  if (!target) return finish();
  {
    auto g = graph_->read();
    if (poisoned(g.poisoned())) return finish();
    for (const auto& e : g->edges())
      if ((e.from == *source && e.to == *target) || (e.from == *target && e.to == *source)) return finish();
    const core::Node* a = g->get_node(source->str());
    const core::Node* b = g->get_node(target->str());
    if (a && b) {
      ConnectionValidation v = validate_connection(a->info, b->info);
      if (std::holds_alternative<ConnectionValid>(v)) {
        core::log::info(kTarget, "✅ Connection validated");
      } else if (auto* warn = std::get_if<ConnectionWarning>(&v)) {
        core::log::info(kTarget, "⚠️ Connection warning: {}", warn->message);
      } else {
        core::log::warn(kTarget, "❌ Connection invalid: {}", std::get<ConnectionInvalid>(v).message);
        return finish();
      }
    }
  }
  {
    auto g = graph_->write();
    if (poisoned(g.poisoned())) return finish();
    core::TopologyEdge edge;
    edge.from = *source;
    edge.to = *target;
    edge.edge_type = "interactive";
    g->add_edge(std::move(edge));
  }
  finish();
}

std::vector<std::string> Visual2DRenderer::stats_lines() const {
  std::size_t n = 0, e = 0;
  {
    auto g = graph_->read();
    if (!g.poisoned()) n = g->nodes().size(), e = g->edges().size();
  }
  float avg = n == 0 ? 0.0f : 2.0f * static_cast<float>(e) / static_cast<float>(n);
  std::vector<std::string> out{fmt::format("Nodes: {}", n), fmt::format("Edges: {}", e),
                               fmt::format("Avg Degree: {:.2f}", avg), fmt::format("Zoom: {:.2f}x", zoom)};
  if (selected_node) {
    out.push_back("Selected:");
    out.push_back(desktop::peer_text(selected_node->str()));
  }
  return out;
}

void Visual2DRenderer::render(desktop::Ui& ui) {
  desktop::Rect avail = ui.available_rect();
  desktop::Response r = ui.allocate("##topology-view", avail.size());
  Vec2 c = r.rect.center();
  area_ = r.rect;
  // A fit asked for before the area was known, and the first camera, are made for this area.
  if (fit_pending_) fit_to_view();
  if (deferred_) {
    if (deferred_->reset) reset_view();
    else fit(deferred_->max_zoom);
    if (deferred_) ui.request_repaint_after(0.1);  // until the index lands
  }
  if (initial_camera_) {
    bool any = false;
    if (auto g = graph_->read(); !g.poisoned()) any = !g->nodes().empty();
    if (any) reset_view();
  }
  const desktop::FrameInput& in = ui.input();
  ViewKeys keys{in.scroll.y, in.key_pressed(desktop::key::Delete) || in.key_pressed(desktop::key::Backspace),
                ui.text_field_active()};
  handle_input(r, c, keys);
  if (auto* j = ui.journal())
    j->add(fmt::format(R"({{"kind":"topology_view","rect":[{},{},{},{}],"zoom":{},"pan":[{},{}]}})", r.rect.min.x,
                       r.rect.min.y, r.rect.max.x, r.rect.max.y, zoom, pan.x, pan.y));
  g_names_on = ui.surface();
  desktop::Painter p = ui.painter(r.rect);
  paint(ui, p, r.rect, c);
}

void Visual2DRenderer::paint(desktop::Ui& ui, desktop::Painter& p, const desktop::Rect& area, Vec2 c) {
  auto g = graph_->read();
  if (poisoned(g.poisoned())) return;
  const core::GraphEngine& graph = *g;
  paint_shapes(p, area, c, graph);
  if (show_stats) stats_window(ui, area, graph.nodes().size(), graph.edges().size());
}

void Visual2DRenderer::paint_shapes(desktop::Painter& p, const desktop::Rect& area, Vec2 c,
                                    const core::GraphEngine& graph) {
  const auto hold = p.hold_clip();  // one clip for the thousands of shapes below
  const Color32 grey{160, 160, 160, 255};
  const std::vector<core::Node>& nodes = graph.nodes();
  // Where nodes and edges lie is worked out once per change of the graph, so that a frame
  // touches only what is near the area. An index still being made for a large graph leaves the
  // frame with the one before, whose node places are checked against the list as it is now.
  update_index(graph);
  const core::SpatialIndex& index = *index_;
  const auto& at = index.positions();
  const auto screen = [&](std::uint32_t i) { return to_screen({at[i].first, at[i].second, std::nullopt}, c); };
  const auto near = [&](Vec2 s) {
    return s.x >= area.min.x - 100 && s.x <= area.max.x + 100 && s.y >= area.min.y - 100 && s.y <= area.max.y + 100;
  };
  // The world box of the area and its 100 points around, a point wider (the cells to look in)
  // and a point narrower (cells wholly inside it need no look at their nodes).
  const auto world_box = [&](float grow) {
    const Vec2 lo = to_world(area.min - Vec2{100 + grow, 100 + grow}, c), hi = to_world(area.max + Vec2{100 + grow, 100 + grow}, c);
    return core::WorldBox{lo.x, lo.y, hi.x, hi.y};
  };
  const core::WorldBox box = world_box(1), inner = world_box(-1);
  std::size_t visible = 0;
  index.for_each_run_split(box, inner, [&](std::span<const std::uint32_t> run, bool inside) {
    if (inside) visible += run.size();
    else
      for (std::uint32_t i : run) visible += near(screen(i));
  });
  // A graph too large for its pixels is drawn as its density: one dot per few pixels that hold
  // a node, and its edges as plain lines, so that a frame costs what the area can show.
  const bool detailed = visible <= kDetailedNodes;

  // The edges that may meet the area, in edge order.
  edge_marks_.assign((index.edge_ends().size() + 63) / 64, 0);
  index.for_each_edge_near(box, [&](std::uint32_t e) { edge_marks_[e / 64] |= std::uint64_t{1} << (e % 64); });
  const auto for_each_edge = [&](auto&& fn) {
    for (std::size_t w = 0; w < edge_marks_.size(); ++w)
      for (std::uint64_t bits = edge_marks_[w]; bits != 0; bits &= bits - 1) {
        const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        const auto [a, b] = index.edge_ends()[i];
        if (a == core::SpatialIndex::kNone || b == core::SpatialIndex::kNone) continue;
        const Vec2 sa = screen(a), sb = screen(b);
        // An edge whose bounds miss the area paints nothing there.
        if (edge_near(sa, sb, area)) fn(sa, sb);
      }
  };
  std::size_t edges_near = 0;
  for_each_edge([&](Vec2, Vec2) { ++edges_near; });
  const bool arrows = detailed && edges_near <= kDetailedEdges;
  const std::size_t stride = edges_near <= kMaxEdgeLines ? 1 : (edges_near + kMaxEdgeLines - 1) / kMaxEdgeLines;
  std::size_t nth = 0;
  for_each_edge([&](Vec2 sa, Vec2 sb) {
    if (nth++ % stride != 0) return;
    if (!arrows) {
      if (std::abs(sa.x - sb.x) + std::abs(sa.y - sb.y) >= 1.0f) p.line_segment(sa, sb, 1.0f, grey);
      return;
    }
    p.line_segment(sa, sb, 2 * zoom, grey);
    Vec2 d = sb - sa;
    float len = d.length();
    Vec2 u = len > 0 ? d / len : d;
    float size = 10 * zoom;
    Vec2 tip = sb - u * (20 * zoom), base = tip - u * size, n{-u.y, u.x};
    Vec2 tri[3] = {tip, base + n * (size / 2), base - n * (size / 2)};
    p.polygon_filled(tri, grey);
  });
  if (detailed) {
    // In node order, as the later node lies over the earlier.
    near_nodes_.clear();
    index.for_each_run(box, [&](std::span<const std::uint32_t> run) {
      for (std::uint32_t i : run)
        if (i < nodes.size() && near(screen(i))) near_nodes_.push_back(i);
    });
    std::sort(near_nodes_.begin(), near_nodes_.end());
    // A graph of a few thousand services keeps each node's look until the graph next changes;
    // a larger one works out the looks of those in view, as a frame shows at most a few thousand.
    const bool keep = nodes.size() <= kKeptLooks;
    looks_.resize(keep ? nodes.size() : 0);
    for (std::uint32_t i : near_nodes_) {
      const bool selected = selected_node && *selected_node == nodes[i].info.id;
      if (!keep) {
        draw_node(p, nodes[i].info, screen(i), selected, zoom, g_names_on);
        continue;
      }
      KeptLook& kept = looks_[i];
      if (!kept.stamp || *kept.stamp != graph.change_stamp()) kept = {graph.change_stamp(), node_look(nodes[i].info)};
      draw_node(p, kept.look, screen(i), selected, zoom, g_names_on);
    }
  } else {
    paint_density(p, area, c, graph, visible);
  }
  if (show_animation && animation_engine_) {
    auto eng = animation_engine_->read();
    if (!eng.poisoned()) {
      // Each animated edge's ends, found by id once per structure of the graph and then checked
      // where they were found: two lookups by name per edge and frame cost more than painting
      // the particles.
      const auto& animations = eng->edge_animations();
      constexpr std::pair<std::uint32_t, std::uint32_t> unknown{core::SpatialIndex::kNone, core::SpatialIndex::kNone};
      if (particle_structure_ != graph.structure_stamp()) {
        particle_ends_.assign(animations.size(), unknown);
        particle_structure_ = graph.structure_stamp();
      }
      particle_ends_.resize(animations.size(), unknown);
      const auto node_named = [&](const std::string& id, std::uint32_t& at) -> const core::Node* {
        if (at < nodes.size() && nodes[at].info.id == id) return &nodes[at];
        const auto i = graph.index_of(id);
        at = i ? static_cast<std::uint32_t>(*i) : core::SpatialIndex::kNone;
        return i ? &nodes[*i] : nullptr;
      };
      for (std::size_t k = 0; k < animations.size(); ++k) {
        const auto& ea = animations[k];
        const core::Node* a = node_named(ea.from, particle_ends_[k].first);
        const core::Node* b = node_named(ea.to, particle_ends_[k].second);
        if (!a || !b) continue;
        for (const auto& q : ea.particles) {
          core::Position w{a->position.x + (b->position.x - a->position.x) * q.progress,
                           a->position.y + (b->position.y - a->position.y) * q.progress, std::nullopt};
          p.circle_filled(to_screen(w, c), 4 * zoom, {100, 200, 255, 255});
        }
      }
      for (const auto& pulse : eng->node_pulses()) {
        const core::Node* n = graph.get_node(pulse.node_id);
        if (!n) continue;
        float s = std::sin(2 * std::numbers::pi_v<float> * pulse.phase);
        float alpha = std::clamp(std::abs(s) * pulse.intensity * 255.0f, 0.0f, 255.0f);
        p.circle_stroke(to_screen(n->position, c), (1 + 0.5f * s * pulse.intensity) * 25 * zoom, 2.0f,
                        {100, 200, 255, static_cast<std::uint8_t>(alpha)});
      }
    }
  }
  if (edge_drag_source) {
    if (const core::Node* n = graph.get_node(edge_drag_source->str()))
      p.line_segment(to_screen(n->position, c), edge_drag_pointer, 2.0f, {100, 200, 255, 255});
    else
      edge_drag_source.reset();
  }
}

void Visual2DRenderer::paint_density(desktop::Painter& p, const desktop::Rect& area, Vec2 c,
                                     const core::GraphEngine& graph, std::size_t visible) {
  const std::vector<core::Node>& nodes = graph.nodes();
  // Cells of at least a node's width on screen (and never under kDotPixels): the first node in a
  // cell gives it its colour; the selected node keeps its ring.
  const float cell = std::max(kDotPixels, 2 * kNodeRadius * zoom);
  const auto cols = static_cast<std::size_t>(area.width() / cell) + 1, rows = static_cast<std::size_t>(area.height() / cell) + 1;
  cells_.assign(cols * rows, false);
  const core::SpatialIndex& index = *index_;
  const auto& at = index.positions();
  const auto dot = [&](std::uint32_t i) {
    if (i >= nodes.size()) return;
    const Vec2 s = to_screen({at[i].first, at[i].second, std::nullopt}, c);
    if (!(s.x >= area.min.x && s.x < area.max.x && s.y >= area.min.y && s.y < area.max.y)) return;
    const auto cx = static_cast<std::size_t>((s.x - area.min.x) / cell), cy = static_cast<std::size_t>((s.y - area.min.y) / cell);
    if (cx >= cols || cy >= rows || cells_[cy * cols + cx]) return;
    cells_[cy * cols + cx] = true;
    const Vec2 corner{area.min.x + static_cast<float>(cx) * cell, area.min.y + static_cast<float>(cy) * cell};
    p.rect_filled({corner, corner + Vec2{cell - 1, cell - 1}}, 0, node_colors(nodes[i].info).fill);
  };
  const Vec2 lo = to_world(area.min, c), hi = to_world(area.max, c);
  const core::WorldBox box{lo.x, lo.y, hi.x, hi.y};
  // When the index has cells no larger than a dot, one node of each stands for the rest, so that
  // the cost follows the dots the area holds rather than the nodes in it; else every node in view.
  const auto level = index.level_within(cell / zoom);
  if (level && index.cells_meeting(box, *level) < visible) {
    index.for_each_first(*level, box, dot);
  } else {
    near_nodes_.clear();
    index.for_each_run(box, [&](std::span<const std::uint32_t> run) { near_nodes_.insert(near_nodes_.end(), run.begin(), run.end()); });
    std::sort(near_nodes_.begin(), near_nodes_.end());
    for (std::uint32_t i : near_nodes_) dot(i);
  }
  if (!selected_node) return;
  if (const auto i = graph.index_of(selected_node->str()); i && *i < at.size())
    p.circle_stroke(to_screen({at[*i].first, at[*i].second, std::nullopt}, c), cell + 3, 2.0f, {255, 255, 0, 255});
}

void Visual2DRenderer::stats_window(desktop::Ui& ui, const desktop::Rect& area, std::size_t n, std::size_t e) {
  // Inside the painting area, so it never covers the menu bar above it.
  ImGui::SetNextWindowPos(ImVec2(area.min.x + 10, area.min.y + 10));
  // Never wider than the area, so it covers no panel beside it, whatever the selected id's length.
  const float widest = std::max(120.0f, area.width() - 20);
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(220.0f, widest), 0), ImVec2(widest, FLT_MAX));
  // The dark fill on a dark scheme; a light scheme's own raised surface, so that the window
  // does not stay a dark block on a light page.
  const ImVec4 page = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  const bool light_page = 0.2126f * page.x + 0.7152f * page.y + 0.0722f * page.z > 0.5f;
  const auto style_colour = [](ImGuiCol which, std::uint8_t alpha) {
    const ImVec4 c = ImGui::GetStyleColorVec4(which);
    const auto u8 = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
    return Color32{u8(c.x), u8(c.y), u8(c.z), alpha};
  };
  const Color32 fill = light_page ? style_colour(ImGuiCol_ChildBg, 230) : Color32{40, 40, 45, 230};
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.packed());
  std::string title = desktop::display_text("📊 Graph Statistics");
  if (ImGui::Begin(title.c_str(), nullptr,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing)) {
    if (auto* j = ui.journal()) {
      const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
      j->add(fmt::format(R"({{"kind":"window","title":"📊 Graph Statistics","rect":[{},{},{},{}]}})", at.x, at.y,
                         at.x + size.x, at.y + size.y));
    }
    ui.push_surface(fill.with_alpha(255));
    float avg = n == 0 ? 0.0f : 2.0f * static_cast<float>(e) / static_cast<float>(n);
    const Color32 strong = light_page ? style_colour(ImGuiCol_Text, 255) : Color32{255, 255, 255, 255};
    ui.label(fmt::format("Nodes: {}", n), 14, strong);
    ui.label(fmt::format("Edges: {}", e), 14, strong);
    ui.label(fmt::format("Avg Degree: {:.2f}", avg), 14, strong);
    ui.label(fmt::format("Zoom: {:.2f}x", zoom), 14, Color32{150, 200, 255, 255});
    if (selected_node) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::Separator();
      ImGui::Dummy(ImVec2(0, 4));
      ui.label("Selected:", 14, Color32{170, 170, 180, 255});
      desktop::widgets::fitted_text(ui, desktop::peer_text(selected_node->str()), 14, Color32{255, 230, 150, 255});
    }
    ui.pop_surface();
  }
  ImGui::End();
  ImGui::PopStyleColor();
}

}  // namespace orvane::paint
