// Small multiples: one chart per group of rows, laid out in a grid under group labels.

#include <nlohmann/json.hpp>

#include "orvane/compiler/extent.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/rows.hpp"
#include "scene_copy.hpp"

namespace orvane::compiler {

using scene::Primitive;
using scene::SceneGraph;
using scene::SceneNode;

namespace {

void shift(scene::Point2D& p, double dx, double dy) {
  p.x += dx;
  p.y += dy;
}

void move_by(Primitive& p, double dx, double dy) {
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Primitive::Point> || std::is_same_v<T, Primitive::Rect> ||
                      std::is_same_v<T, Primitive::Text> || std::is_same_v<T, Primitive::Texture>) {
          m.x += dx;
          m.y += dy;
        } else if constexpr (std::is_same_v<T, Primitive::Line> || std::is_same_v<T, Primitive::Polygon>) {
          for (auto& pt : m.points) shift(pt, dx, dy);
        } else if constexpr (std::is_same_v<T, Primitive::Arc>) {
          m.cx += dx;
          m.cy += dy;
        } else if constexpr (std::is_same_v<T, Primitive::BezierPath>) {
          shift(m.start, dx, dy);
          for (auto& s : m.segments) {
            shift(s.cp1, dx, dy);
            shift(s.cp2, dx, dy);
            shift(s.end, dx, dy);
          }
        }
      },
      p.value);
}

/// The id itself when free, else the first of "{id}-2", "{id}-3", ... that is: keys K and
/// "label-K" would otherwise name two nodes alike.
std::string free_id(const SceneGraph& graph, const std::string& id) {
  if (graph.get(id) == nullptr) return id;
  for (std::size_t n = 2;; ++n) {
    std::string candidate = id + "-" + std::to_string(n);
    if (graph.get(candidate) == nullptr) return candidate;
  }
}

}  // namespace

SceneGraph GrammarCompiler::compile_faceted(const GrammarExpr& e, const Rows& rows) {
  MarkBudget budget;
  return compile_faceted(e, rows, budget);
}

SceneGraph GrammarCompiler::compile_faceted(const GrammarExpr& e, const Rows& rows, MarkBudget& budget) {
  if (!e.facets) return compile(e, rows, budget);
  std::uint64_t columns = 3;
  if (const auto* wrap = std::get_if<FacetWrap>(&e.facets->layout.value)) columns = std::max<std::uint64_t>(wrap->columns, 1);
  const auto groups = partition_by_field(rows, e.facets->variable);
  if (groups.empty()) return compile(e, rows, budget);

  SceneGraph graph;  // the budget is shared by all groups
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Each facet's label is drawn from the budget too, before its chart: once the budget is
    // spent, no further facet (chart or label) is added, and its rows count as not drawn.
    if (!budget.take(1, 0)) {
      for (std::size_t j = i; j < groups.size(); ++j) budget.rows += groups[j].second.size();
      break;
    }
    const std::string& key = *groups[i].first;
    const double dx = 440.0 * static_cast<double>(i % columns);
    const double dy = 460.0 * static_cast<double>(i / columns);
    SceneNode chart(free_id(graph, "facet-" + key));
    {
      GrammarExpr group = e;
      group.facets.reset();
      group.title = key;
      const SceneGraph small = compile(group, groups[i].second, budget);
      std::vector<Primitive> copies = flattened_copies(small);
      for (Primitive& p : copies) move_by(p, dx, dy);
      chart = std::move(chart).with_primitives(std::move(copies));
    }
    graph.add_to_root(std::move(chart));
    graph.add_to_root(SceneNode(free_id(graph, "facet-label-" + key))
                          .with_primitive(Primitive::Text{dx + 220.0, dy - 5.0, key, 12.0,
                                                          scene::Color{0.3f, 0.3f, 0.3f, 1.0f},
                                                          scene::AnchorPoint::BottomCenter, true, false, std::nullopt}));
  }
  if (const auto box = content_box(graph)) carry_extent(graph, *box, 10.0);
  return graph;
}

}  // namespace orvane::compiler
