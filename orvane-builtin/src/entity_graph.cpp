// The entity-graph file and its force-directed layout.

#include "orvane/builtin/entity_graph.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "orvane/core/base/text_file.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "scene_parts.hpp"

namespace orvane::core::serial {
using builtin::entity_graph::EntityGraph;
using builtin::entity_graph::GraphEdge;
using builtin::entity_graph::GraphNode;
// The specialization has to stand before read_value below, because read_record needs it when the
// template is instantiated. Each field ties a key in the file to the member that receives it, so
// changing a string here changes which files can be read.
template <> struct Record<GraphNode> {
  static constexpr std::string_view name = "GraphNode";
  static constexpr auto fields = std::make_tuple(field("id", &GraphNode::id), field("display", &GraphNode::display),
                                                 field("kind", &GraphNode::kind), field("emoji", &GraphNode::emoji));
};
template <> struct Record<GraphEdge> {
  static constexpr std::string_view name = "GraphEdge";
  static constexpr auto fields =
      std::make_tuple(field("source", &GraphEdge::source), field("target", &GraphEdge::target),
                      field("relation", &GraphEdge::relation), field("inverse", &GraphEdge::inverse));
};
template <> struct Record<EntityGraph> {
  static constexpr std::string_view name = "EntityGraph";
  static constexpr auto fields =
      std::make_tuple(field("nodes", &EntityGraph::nodes), field("edges", &EntityGraph::edges));
};
}  // namespace orvane::core::serial

namespace orvane::builtin::entity_graph {

// These overloads stay in the namespace of the types they read, where argument-dependent lookup
// finds them from inside the serial templates.
void read_value(core::serial::Source& s, GraphNode& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, GraphEdge& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, EntityGraph& v) { core::serial::read_record(s, v); }

// There is no handler here, so an exception from parsing reaches the caller; load_entity_graph
// turns a std::exception into an empty result instead.
EntityGraph read_entity_graph(std::string_view text) { return core::serial::read_json<EntityGraph>(text); }

// An unreadable file and a malformed one both end as nullopt, so the caller cannot tell them
// apart.
std::optional<EntityGraph> load_entity_graph(const std::filesystem::path& path) {
  try {
    std::string text;
    core::detail::TextFileError error;
    // The size cap is handed to the reader, and the reason left in error is dropped when the read
    // fails.
    if (!core::detail::read_text_file(path, text, error, core::detail::kConfigFileCap)) return std::nullopt;
    return read_entity_graph(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

struct Kind {
  std::string_view kind;
  std::string_view legend;
  int r, g, b;
};
// Table order is legend order, top to bottom. A kind missing here still draws, in the fallback
// grey of kind_color, but gets no legend row.
constexpr std::array<Kind, 7> kKinds{{
    {"veltan", "Veltans", 166, 227, 161},
    {"morvit", "Morvits", 137, 180, 250},
    {"product", "Products", 245, 194, 231},
    {"composition", "Compositions", 249, 226, 175},
    {"concept", "Concepts", 203, 166, 247},
    {"infra", "Infrastructure", 148, 226, 213},
    {"org", "Organizations", 250, 179, 135},
}};

// Either wording of a relation gives the same colour, so "extends" and "derived from" match one
// row. The comparison is exact, and an unlisted relation gets a fainter grey.
scene::Color relation_color(std::string_view relation) {
  struct Rel {
    std::string_view a, b;
    int r, g, bl;
  };
  static constexpr std::array<Rel, 7> rels{{
      {"extends", "derived from", 250, 179, 135},
      {"compiles", "compiled by", 245, 194, 231},
      {"validates", "validated by", 137, 180, 250},
      {"stored by", "stores for", 148, 226, 213},
      {"discovers", "discovered by", 203, 166, 247},
      {"dispatches", "dispatched by", 249, 226, 175},
      {"composes into", "composes into", 166, 227, 161},
  }};
  for (const auto& r : rels) {
    if (relation == r.a || relation == r.b) return rgba8(r.r, r.g, r.bl, 200);
  }
  return rgba8(186, 194, 222, 150);
}

double radius_of(std::string_view kind) {
  if (kind == "veltan") return 10;
  if (kind == "composition") return 9;
  if (kind == "morvit") return 8;
  return 7;
}

}  // namespace

scene::Color kind_color(std::string_view kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return rgba8(k.r, k.g, k.b);
  }
  return rgba8(186, 194, 222);
}

// The layout is computed first and the scene built from the final positions. Nothing random
// enters, so the same graph gives the same picture. The pair loop makes the cost grow with the
// square of the node count, 80 times over.
scene::SceneGraph build_entity_graph_scene(const EntityGraph& graph) {
  using parts::point;
  using parts::stroke;
  using parts::text;
  using scene::AnchorPoint;
  using scene::SceneNode;

  const std::size_t n = graph.nodes.size();
  std::vector<scene::Point2D> pos(n), disp(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    // Nodes start evenly spread on a circle: with 4 nodes, node 1 starts at about (400, 510).
    // Distinct starts matter, since two nodes on one point have dx and dy of 0 and do not push
    // each other apart.
    pos[i] = {400 + 210 * std::cos(a), 300 + 210 * std::sin(a)};
  }
  // The keys are views into the ids held by graph, so no strings are copied.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index[graph.nodes[i].id] = i;
  if (n > 0) {
    // k is the distance at which push and pull on a joined pair cancel: k2 / d equals d * d / k
    // when d = k. With 12 nodes k2 is 40000 and k is 200.
    const double k2 = 480000.0 / static_cast<double>(n);
    const double k = std::sqrt(k2);
    for (int t = 0; t < 80; ++t) {
      std::fill(disp.begin(), disp.end(), scene::Point2D{0, 0});
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
          const double dx = pos[i].x - pos[j].x, dy = pos[i].y - pos[j].y;
          // The floor of 1 prevents a division by zero and limits the push between near neighbours
          // to k2.
          const double d = std::max(std::hypot(dx, dy), 1.0);
          const double f = k2 / d;
          disp[i].x += dx / d * f, disp[i].y += dy / d * f;
          disp[j].x -= dx / d * f, disp[j].y -= dy / d * f;
        }
      }
      for (const auto& e : graph.edges) {
        // An inverse edge neither pulls here nor is drawn below, so a relation listed in both
        // directions counts once.
        if (e.inverse) continue;
        const auto s = index.find(e.source), u = index.find(e.target);
        if (s == index.end() || u == index.end()) continue;
        const std::size_t a = s->second, b = u->second;
        const double dx = pos[a].x - pos[b].x, dy = pos[a].y - pos[b].y;
        const double d = std::max(std::hypot(dx, dy), 1.0);
        // The pull grows with distance: for k = 200 and d = 400 it is 800, against a push of 100.
        const double f = d * d / k;
        disp[a].x -= dx / d * f, disp[a].y -= dy / d * f;
        disp[b].x += dx / d * f, disp[b].y += dy / d * f;
      }
      // The largest move per round shrinks from 80 in the first round to 1 in the last, which lets
      // the layout settle.
      const double temperature = (1 - t / 80.0) * 80;
      for (std::size_t i = 0; i < n; ++i) {
        const double len = std::max(std::hypot(disp[i].x, disp[i].y), 0.001);
        // A displacement of length 200 at temperature 80 is scaled by 0.4 and moves 80; a shorter
        // one than the temperature is applied whole. Positions change after all forces are summed,
        // so the forces of a round see the same layout.
        const double step = std::min(temperature, len) / len;
        pos[i].x = std::clamp(pos[i].x + disp[i].x * step, 40.0, 760.0);
        pos[i].y = std::clamp(pos[i].y + disp[i].y * step, 40.0, 560.0);
      }
    }
  }
  // The index already maps each id to its last node, whose position wins.
  auto position = [&](std::string_view id) -> const scene::Point2D* {
    const auto it = index.find(id);
    // Null means an unknown id. The pointer stays valid because pos is not resized after its
    // creation.
    return it == index.end() ? nullptr : &pos[it->second];
  };

  scene::SceneGraph g;
  g.add_to_root(SceneNode("edges").with_label("Entity relationships"));
  for (std::size_t i = 0; i < graph.edges.size(); ++i) {
    const auto& e = graph.edges[i];
    if (e.inverse) continue;
    const auto* a = position(e.source);
    const auto* b = position(e.target);
    if (!a || !b) continue;
    // The number is the index in graph.edges, skipped edges included, so ids can have gaps.
    const std::string id = "edge-" + std::to_string(i);
    SceneNode node = SceneNode(id).with_primitive(parts::line(*a, *b, stroke(relation_color(e.relation), 1.2f), id));
    node.opacity = 0.7f;
    g.add_node(std::move(node), "edges");
  }
  g.add_to_root(SceneNode("nodes").with_label("Ecosystem entities"));
  for (const auto& node : graph.nodes) {
    // No null check is needed, since every node's id was put in the index above.
    const auto& p = *position(node.id);
    const double r = radius_of(node.kind);
    g.add_node(SceneNode("node-" + node.id)
                   .with_label(node.emoji + " " + node.display + " (" + node.kind + ")")
                   .with_primitive(point(p.x, p.y, r, kind_color(node.kind), stroke(rgba8(30, 30, 46, 200), 1.5f), node.id))
                   .with_primitive(text(p.x, p.y + r + 12, node.display, 9, rgba8(205, 214, 244), AnchorPoint::TopCenter)),
               "nodes");
  }
  SceneNode legend = SceneNode("legend").with_label("Legend");
  legend.transform = scene::Transform2D::translation(660, 10);
  for (std::size_t j = 0; j < kKinds.size(); ++j) {
    // Rows are relative to the legend's translation: the seventh has y = 5 + 18 * 6 = 113.
    const double y = 5 + 18.0 * static_cast<double>(j);
    legend = std::move(legend)
                 .with_primitive(point(8, y + 4, 5, kind_color(kKinds[j].kind), std::nullopt))
                 .with_primitive(text(20, y, std::string(kKinds[j].legend), 10, rgba8(186, 194, 222), AnchorPoint::TopLeft));
  }
  g.add_to_root(std::move(legend));
  return g;
}

}  // namespace orvane::builtin::entity_graph
