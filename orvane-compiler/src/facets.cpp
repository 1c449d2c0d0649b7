// Small multiples: one chart per group of rows, laid out in a grid under group labels. A group
// is read in place through its row numbers and its chart's marks are moved into the scene, so a
// panel costs its own marks and no scene, rows or copies of its own.

#include <algorithm>
#include <numeric>
#include <span>

#include <nlohmann/json.hpp>

#include "orvane/compiler/extent.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/rows.hpp"
#include "row_view.hpp"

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

/// One group: the rows of `all` at `index`, in that order.
class GroupRows final : public RowView {
 public:
  GroupRows(const RowView& all, std::span<const std::size_t> index) : all_(all), index_(index) {}
  RowField field(std::string_view key) const override { return all_.field(key); }
  std::optional<double> number(std::size_t i, const RowField& f) const override { return all_.number(at(i), f); }
  std::optional<std::string> text(std::size_t i, const RowField& f) const override { return all_.text(at(i), f); }
  bool is_null(std::size_t i, const RowField& f) const override { return all_.is_null(at(i), f); }
  std::size_t size() const override { return index_.size(); }
  std::optional<double> number(std::size_t i, std::string_view key) const override { return all_.number(at(i), key); }
  std::optional<std::string> text(std::size_t i, std::string_view key) const override { return all_.text(at(i), key); }
  bool is_null(std::size_t i, std::string_view key) const override { return all_.is_null(at(i), key); }
  // Only the drawings that read whole rows ask, and then for this group's alone.
  const Rows& json() const override {
    if (!json_) json_ = all_.rows_at(index_);
    return *json_;
  }

 private:
  // A row past the group is one the rows do not hold.
  std::size_t at(std::size_t i) const { return i < index_.size() ? index_[i] : SIZE_MAX; }
  const RowView& all_;
  std::span<const std::size_t> index_;
  mutable std::optional<Rows> json_;
};

SceneGraph faceted(const GrammarExpr& e, const RowView& rows, MarkBudget& budget) {
  if (!e.facets || rows.size() == 0) return compile_view(e, rows, budget);
  std::uint64_t columns = 3;
  if (const auto* wrap = std::get_if<FacetWrap>(&e.facets->layout.value)) columns = std::max<std::uint64_t>(wrap->columns, 1);
  // The groups in ascending byte order of their keys, each one's rows in input order.
  const RowField field = rows.field(e.facets->variable);
  std::vector<std::string> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys[i] = rows.group_key(i, field);
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  GrammarExpr panel = e;
  panel.facets.reset();
  SceneGraph graph;  // the budget is shared by all groups
  std::uint64_t panels = 0;
  for (std::size_t start = 0, end = 0; start < order.size(); start = end, ++panels) {
    const std::string& key = keys[order[start]];
    for (end = start + 1; end < order.size() && keys[order[end]] == key;) ++end;
    // Each facet's label is drawn from the budget too, before its chart: once the budget is
    // spent or the scene holds as many panels as it may, no further facet (chart or label) is
    // added, and its rows count as not drawn.
    if (panels == kMaxFacetPanels) budget.stop(MarkBudget::Cap::Panels);
    if (!budget.take(1, 0)) {
      budget.rows += order.size() - start;
      break;
    }
    const double dx = 440.0 * static_cast<double>(panels % columns);
    const double dy = 460.0 * static_cast<double>(panels / columns);
    SceneNode chart(free_id(graph, "facet-" + key));
    panel.title = key;
    ChartMarks marks = chart_marks(panel, GroupRows(rows, std::span(order).subspan(start, end - start)), budget);
    if (marks.title) marks.main.push_back(std::move(*marks.title));
    for (Primitive& p : marks.main) move_by(p, dx, dy);
    chart.primitives = std::move(marks.main);
    // The marks were given room for a chart's axes and notes; a thousand panels would keep it.
    chart.primitives.shrink_to_fit();
    graph.add_to_root(std::move(chart));
    graph.add_to_root(SceneNode(free_id(graph, "facet-label-" + key))
                          .with_primitive(Primitive::Text{dx + 220.0, dy - 5.0, key, 12.0,
                                                          scene::Color{0.3f, 0.3f, 0.3f, 1.0f},
                                                          scene::AnchorPoint::BottomCenter, true, false, std::nullopt}));
  }
  if (const auto box = content_box(graph)) carry_extent(graph, *box, 10.0);
  return graph;
}

}  // namespace

SceneGraph GrammarCompiler::compile_faceted(const GrammarExpr& e, const Rows& rows) {
  MarkBudget budget;
  return compile_faceted(e, rows, budget);
}

SceneGraph GrammarCompiler::compile_faceted(const GrammarExpr& e, const Rows& rows, MarkBudget& budget) {
  return faceted(e, JsonRows(rows), budget);
}

SceneGraph GrammarCompiler::compile_faceted(const GrammarExpr& e, const FlatRows& rows, MarkBudget& budget) {
  return faceted(e, FlatRowView(rows), budget);
}

}  // namespace orvane::compiler
