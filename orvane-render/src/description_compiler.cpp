/*
 * Puts a scene graph into words: counts, labels, layout extent and one sentence for each primitive
 * that has a data id. DescriptionCompiler::compile flattens the graph from its root and gathers
 * all of this in a single pass, then writes the sentences in a fixed order. extent and anchor work
 * in a primitive's own coordinates, and compile applies the world transform to what they return.
 * Data points are sorted by position before they are written, so the whole list must be gathered
 * first.
 */
#include "orvane/render/description_compiler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "orvane/core/base/number_text.hpp"
#include "text_out.hpp"

namespace orvane::render {

namespace {

using scene::Point2D;

// Indexed by the variant index of Primitive::value, so the names must keep the order of its
// alternatives.
constexpr std::array<std::string_view, 9> kKindNames = {"Point",   "Line", "Rect", "Text",   "Polygon",
                                                        "Arc", "BezierPath", "Mesh", "Texture"};

void append_rounded(std::string& out, double v) {
  // Ties go to the even neighbour; a small negative value keeps its sign ("-0"). Non-finite
  // values read as they do in every other number text ("NaN", "inf").
  if (!std::isfinite(v)) {
    core::append_number_text(out, v);
    return;
  }
  // In the default rounding mode 2.5 gives 2, 3.5 gives 4 and -0.3 gives -0.
  fmt::format_to(std::back_inserter(out), "{:.0f}", std::nearbyint(v));
}

struct Box {
  Point2D lo, hi;
};

std::optional<Box> box_of(const std::vector<Point2D>& pts) {
  if (pts.empty()) return std::nullopt;
  Box b{pts.front(), pts.front()};
  for (const Point2D& p : pts) {
    b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y)};
    b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y)};
  }
  return b;
}

// Gives the box before the world transform, or nothing for a line, polygon or mesh without points.
std::optional<Box> extent(const scene::Primitive& prim) {
  return std::visit(
      [](const auto& p) -> std::optional<Box> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, scene::prim::Point>) {
          return Box{{p.x - p.radius, p.y - p.radius}, {p.x + p.radius, p.y + p.radius}};
        } else if constexpr (std::is_same_v<T, scene::prim::Arc>) {
          return Box{{p.cx - p.radius, p.cy - p.radius}, {p.cx + p.radius, p.cy + p.radius}};
        } else if constexpr (std::is_same_v<T, scene::prim::Line> || std::is_same_v<T, scene::prim::Polygon>) {
          return box_of(p.points);
        } else if constexpr (std::is_same_v<T, scene::prim::Rect> || std::is_same_v<T, scene::prim::Texture>) {
          return Box{{p.x, p.y}, {p.x + p.width, p.y + p.height}};
        } else if constexpr (std::is_same_v<T, scene::prim::Text>) {
          // The text is not measured; a box of one unit stands for it.
          return Box{{p.x, p.y}, {p.x + 1.0, p.y + 1.0}};
        } else if constexpr (std::is_same_v<T, scene::prim::BezierPath>) {
          // A Bezier curve stays within the hull of its control points, so their box encloses it,
          // though it can be larger than the curve.
          std::vector<Point2D> pts{p.start};
          for (const auto& s : p.segments) pts.insert(pts.end(), {s.cp1, s.cp2, s.end});
          return box_of(pts);
        } else {
          std::vector<Point2D> pts;
          for (const auto& v : p.vertices) pts.push_back({v.position.x, v.position.y});
          return box_of(pts);
        }
      },
      prim.value);
}

// The one position that a data point's sentence names. A line, polygon or mesh without points
// falls back to a default Point2D.
Point2D anchor(const scene::Primitive& prim) {
  return std::visit(
      [](const auto& p) -> Point2D {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, scene::prim::Arc>) {
          return {p.cx, p.cy};
        } else if constexpr (std::is_same_v<T, scene::prim::BezierPath>) {
          return p.start;
        } else if constexpr (std::is_same_v<T, scene::prim::Line> || std::is_same_v<T, scene::prim::Polygon>) {
          return p.points.empty() ? Point2D{} : p.points.front();
        } else if constexpr (std::is_same_v<T, scene::prim::Mesh>) {
          return p.vertices.empty() ? Point2D{} : Point2D{p.vertices.front().position.x, p.vertices.front().position.y};
        } else {
          return {p.x, p.y};
        }
      },
      prim.value);
}

struct DataPoint {
  Point2D at;
  std::string text;
};

// Ascending by y, then x; values that cannot be compared count as equal.
int compare(const DataPoint& a, const DataPoint& b) {
  // y decides before x: (5, 1) comes before (0, 2). If a y is NaN, both y tests are false and x
  // decides.
  if (a.at.y < b.at.y) return -1;
  if (a.at.y > b.at.y) return 1;
  if (a.at.x < b.at.x) return -1;
  if (a.at.x > b.at.x) return 1;
  return 0;
}

// A stable merge sort: NaN makes the order partial, which `std::sort` does not allow.
void merge_sort(std::vector<DataPoint>& v) {
  // Merges runs of doubling width from v into tmp: five points take passes of width 1, 2 and 4.
  // Each pass moves all elements across, so after the swap v is whole again and tmp holds
  // moved-from values.
  std::vector<DataPoint> tmp(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      // Both bounds are cut to the size, so the last pair may have a short or empty right run.
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      // The right run goes first only when strictly smaller, which keeps equal points in the order
      // they were gathered.
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = std::move(compare(v[j], v[i]) < 0 ? v[j++] : v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    v.swap(tmp);
  }
}

}  // namespace

ModalityOutput DescriptionCompiler::compile(const scene::SceneGraph& graph) const {
  std::vector<scene::FlatPrimitiveWithId> flat;
  graph.flatten_node(graph.root_id.view(), scene::Transform2D::identity(), flat);

  std::array<std::size_t, kKindNames.size()> kinds{};
  // The keys are views of the node ids, not copies, so the ids must stay in place while the map is
  // in use.
  std::map<std::string_view, std::size_t> per_node;
  std::string labels;
  std::optional<Box> span;
  std::vector<DataPoint> points;
  std::size_t undrawn_in_braille = 0;
  for (const auto& e : flat) {
    const scene::Primitive& prim = *e.primitive;
    // BrailleCompiler skips primitives by the same test; the closing sentence is true only while
    // both agree.
    undrawn_in_braille += prim.carries_data() ? 0 : 1;
    const std::size_t kind = prim.value.index();
    ++kinds[kind];
    ++per_node[e.node_id->view()];
    if (const auto* t = prim.get_if<scene::prim::Text>()) {
      if (!labels.empty()) labels += ", ";
      labels += detail::display_safe(t->content);
    }
    if (const auto b = extent(prim); b && std::isfinite(b->lo.x) && std::isfinite(b->lo.y) && std::isfinite(b->hi.x) &&
                                      std::isfinite(b->hi.y)) {
      // A position that is not a number has no place in the layout.
      const Point2D p = e.world.apply(b->lo), q = e.world.apply(b->hi);
      // A transform can swap the corners, so they are ordered again: with y scaled by -1, a box
      // from 2 to 5 becomes -2 and -5 and is stored as -5 to -2.
      const Box w{{std::min(p.x, q.x), std::min(p.y, q.y)}, {std::max(p.x, q.x), std::max(p.y, q.y)}};
      if (!span) span = w;
      else span = Box{{std::min(span->lo.x, w.lo.x), std::min(span->lo.y, w.lo.y)},
                      {std::max(span->hi.x, w.hi.x), std::max(span->hi.y, w.hi.y)}};
    }
    if (const std::string* id = prim.data_id()) {
      // Builds text such as "Point at (3, 4) id:a"; the leading blank and the full stop are added
      // after sorting.
      DataPoint d{e.world.apply(anchor(prim)), std::string(kKindNames[kind])};
      d.text += " at (";
      append_rounded(d.text, d.at.x);
      d.text += ", ";
      append_rounded(d.text, d.at.y);
      d.text += ") id:";
      d.text += detail::display_safe(*id);
      points.push_back(std::move(d));
    }
  }

  std::string out = fmt::format("Scene with {} nodes and {} primitives. Primitive types: ", graph.nodes.size(),
                                graph.total_primitives());
  bool first = true;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k] == 0) continue;
    if (!first) out += ", ";
    first = false;
    fmt::format_to(std::back_inserter(out), "{} {}", kinds[k], kKindNames[k]);
  }
  out += '.';
  if (!labels.empty()) {
    out += " Labels: ";
    out += labels;
    out += '.';
  }
  // Labelled nodes by id, so that the text does not depend on the node table's hash order.
  std::vector<const scene::SceneNode*> labelled;
  for (const auto& [id, node] : graph.nodes)
    if (node.label) labelled.push_back(&node);
  std::sort(labelled.begin(), labelled.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  for (const scene::SceneNode* node : labelled) {
    // A node without primitives of its own has no entry and reads as 0.
    const auto it = per_node.find(node->id.view());
    fmt::format_to(std::back_inserter(out), " Node '{}': {} primitives.", detail::display_safe(*node->label),
                   it == per_node.end() ? 0 : it->second);
  }
  // Unset when no primitive had a finite box; the sentence is then left out.
  if (span) {
    out += " Layout spans from (";
    append_rounded(out, span->lo.x);
    out += ", ";
    append_rounded(out, span->lo.y);
    out += ") to (";
    append_rounded(out, span->hi.x);
    out += ", ";
    append_rounded(out, span->hi.y);
    out += ").";
  }
  merge_sort(points);
  for (const DataPoint& d : points) {
    out += ' ';
    out += d.text;
    out += '.';
  }
  // The braille picture draws data marks alone: say what a reader of it does not get.
  if (undrawn_in_braille > 0) {
    fmt::format_to(std::back_inserter(out),
                   " The braille picture shows the data marks only; {} other primitive{} (axes, labels, frames) {} not in it.",
                   undrawn_in_braille, undrawn_in_braille == 1 ? "" : "s", undrawn_in_braille == 1 ? "is" : "are");
  }
  return {ModalityOutput::Description{SharedBytes(std::move(out))}};
}

}  // namespace orvane::render
