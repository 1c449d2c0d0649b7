#include "orvane/compiler/dashboard.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/extent.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/palette.hpp"
#include "scene_copy.hpp"

namespace orvane::compiler {

using scene::Color;
using scene::Primitive;
using scene::SceneGraph;
using scene::SceneNode;

namespace {

struct GridSize {
  std::uint64_t columns = 0, rows = 0;
};

GridSize grid_size(const DashboardLayout& layout, std::uint64_t n) {
  if (n == 0) return {};
  if (const auto* g = std::get_if<DashboardLayout::Grid>(&layout.value)) {
    const std::uint64_t columns = std::min(n, std::max<std::uint64_t>(g->max_columns, 1));
    return {columns, (n + columns - 1) / columns};
  }
  if (std::holds_alternative<DashboardLayout::SingleColumn>(layout.value)) return {1, n};
  return {n, 1};
}

/// Axis lines and labels (marks without a data identifier) that do not reach 4.5:1 on the
/// ground they are drawn on take the readable ink instead.
void readable_on(Primitive& p, const Color& ground, const Color& ink) {
  if (p.data_id() != nullptr) return;
  if (auto* t = p.get_if<Primitive::Text>()) {
    if (contrast(blend(t->color, ground), ground) < 4.5) t->color = ink;
  } else if (auto* l = p.get_if<Primitive::Line>()) {
    if (contrast(blend(l->stroke.color, ground), ground) < 4.5) l->stroke.color = ink;
  }
}

/// Composes the panels; with a budget, a panel whose primitives do not fit keeps its node empty.
/// Panels it may change are emptied once copied, so that a large dashboard is not held twice.
/// Least size a chart's text is drawn at inside a card.
constexpr double kLeastPanelText = 8.0;

/// The extent a chart's camera carries.
std::optional<ContentBox> carried_extent(const SceneGraph& g) {
  if (!g.camera) return std::nullopt;
  const auto* o = std::get_if<scene::Projection::Orthographic>(&g.camera->projection.kind);
  if (o == nullptr || !(o->width > 0.0) || !(o->height > 0.0)) return std::nullopt;
  const double cx = g.camera->transform.matrix[12], cy = g.camera->transform.matrix[13];
  return ContentBox{cx - o->width / 2.0, cy - o->height / 2.0, cx + o->width / 2.0, cy + o->height / 2.0};
}

template <class Panels>
ComposedDashboard compose(Panels& panels, const DashboardConfig& config, const std::vector<bool>* filled) {
  const std::uint64_t n = panels.size();
  const GridSize size = grid_size(config.layout, n);
  const double w = config.panel_width, h = config.panel_height, g = config.gap;
  const double header = config.title ? 40.0 : 0.0;
  const DomainPalette& palette = palette_for_domain(config.domain ? std::string_view(*config.domain) : "measurement");
  const double total_w = static_cast<double>(size.columns) * (w + g) - g;
  const double total_h = static_cast<double>(size.rows) * (h + g) - g;

  ComposedDashboard out;
  SceneNode& root = *out.scene.get_mut("root");
  root.label = "dashboard";
  root.primitives.push_back(Primitive::Rect{0.0, 0.0, std::max(total_w, 0.0), std::max(total_h + header, 0.0),
                                            palette.background, std::nullopt, 0.0, std::nullopt});
  if (config.title) {
    const Color heading = contrast(palette.primary, palette.background) >= 4.5 ? palette.primary : ink_for(palette.background);
    root.primitives.push_back(Primitive::Text{total_w / 2.0, 24.0, *config.title, 20.0, heading,
                                              scene::AnchorPoint::Center, true, false, std::nullopt});
  }
  const double s = std::min(w / 400.0, (h - 30.0) / 400.0);
  // Titles, axes and labels are drawn on the card over the background: each takes a colour that
  // reads there.
  // The card is a light veil over the background, mixed here so that outputs which do not
  // paint alpha draw the same ground.
  const Color ground = blend(Color{1.0f, 1.0f, 1.0f, 0.12f}, palette.background);
  const Color& card = ground;
  Color title_color = blend(Color{palette.primary.r, palette.primary.g, palette.primary.b, 0.86f}, ground);
  if (contrast(title_color, ground) < 4.5) title_color = ink_for(ground);
  const Color ink = ink_for(ground);
  const scene::StrokeStyle card_edge{Color{palette.secondary.r, palette.secondary.g, palette.secondary.b, 0.4f}, 1.0f,
                                     scene::LineCap::Butt, scene::LineJoin::Miter};
  for (std::uint64_t i = 0; i < n; ++i) {
    auto& entry = panels[i];
    const std::string& title = entry.first;
    const double x = static_cast<double>(i % size.columns) * (w + g);
    const double y = header + static_cast<double>(i / size.columns) * (h + g);
    const std::string id = fmt::format("panel_{}", i);
    SceneNode panel(id);
    panel.transform = scene::Transform2D::translation(x, y);
    panel.label = title;
    panel.primitives.push_back(
        Primitive::Rect{0.0, 0.0, w, h, card, card_edge, 4.0, std::nullopt});
    if (!title.empty()) {
      panel.primitives.push_back(Primitive::Text{w / 2.0, 16.0, title, 13.0, title_color, scene::AnchorPoint::Center,
                                                 false, false, std::nullopt});
    }
    out.scene.add_to_root(std::move(panel));
    SceneNode content(id + "_content");
    content.transform = scene::Transform2D{s, 0.0, 0.0, 0.0, s, 30.0};
    if (filled == nullptr || (*filled)[i]) {
      // The card's heading is the chart's title: the chart's own title is not drawn again.
      content.primitives = flattened_copies(entry.second, title.empty() ? std::string_view() : std::string_view("title"));
      // A chart that carries its extent fills the card below the heading, its labels kept at a
      // size that reads in the card.
      if (const auto box = carried_extent(entry.second)) {
        const double bw = box->right - box->left, bh = box->bottom - box->top;
        const double k = std::min((w - 8.0) / bw, (h - 34.0) / bh);
        if (k > 0.0 && std::isfinite(k)) {
          content.transform = scene::Transform2D{k, 0.0, (w - k * bw) / 2.0 - k * box->left, 0.0, k, 30.0 - k * box->top};
          for (Primitive& p : content.primitives) {
            if (auto* t = p.get_if<Primitive::Text>()) t->font_size = std::max(t->font_size, kLeastPanelText / k);
          }
        }
      }
      for (Primitive& p : content.primitives) readable_on(p, ground, ink);
    }
    if constexpr (!std::is_const_v<Panels>) entry.second = SceneGraph();
    out.scene.add_node(std::move(content), id);
  }
  // The scene carries the extent of its content with a little room around it, so that every
  // output shows all of it, the cards' outer borders included.
  carry_extent(out.scene, ContentBox{0.0, 0.0, std::max(total_w, 0.0), std::max(total_h + header, 0.0)}, 8.0);
  out.panel_count = n;
  out.columns = size.columns;
  out.rows = size.rows;
  return out;
}

}  // namespace

ComposedDashboard compose_dashboard(const std::vector<std::pair<std::string, SceneGraph>>& panels,
                                    const DashboardConfig& config) {
  return compose(panels, config, nullptr);
}

ComposedDashboard build_dashboard(const std::vector<types::DataBinding>& bindings, const DashboardConfig& config) {
  return build_dashboard(bindings, config, OutputCost{});
}

ComposedDashboard build_dashboard(const std::vector<types::DataBinding>& bindings, const DashboardConfig& config,
                                  const OutputCost& cost) {
  std::vector<std::pair<std::string, SceneGraph>> panels;
  std::vector<bool> filled;
  std::vector<std::string> warnings;
  panels.reserve(bindings.size());
  // Every panel has its share of the scene's allowance: one large channel cannot leave the
  // others empty. What a panel leaves unused goes to the panels after it.
  MarkBudget total = MarkBudget::for_output(cost);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const std::uint64_t left = bindings.size() - i;
    MarkBudget budget = MarkBudget::for_output(cost);
    budget.primitives = total.primitives / left;
    budget.points = total.points / left;
    budget.bytes = total.bytes / left;
    budget.output = total.output / left;
    CompiledScene c = DataBindingCompiler::compile_scene(bindings[i], config.domain, budget);
    total.primitives -= (total.primitives / left) - budget.primitives;
    total.points -= (total.points / left) - budget.points;
    total.bytes -= (total.bytes / left) - budget.bytes;
    total.output -= (total.output / left) - budget.output;
    std::string title = c.grammar.title.value_or("");
    if (budget.exhausted) {
      warnings.push_back(fmt::format("Panel {} ({}) capped at its share of the scene budget: {} of {} rows drawn", i,
                                     title.empty() ? c.grammar.data_source : title, budget.rows_drawn, budget.rows));
    }
    panels.emplace_back(std::move(title), std::move(c.scene));
    filled.push_back(true);
  }
  ComposedDashboard out = compose(panels, config, &filled);
  out.warnings = std::move(warnings);
  return out;
}

}  // namespace orvane::compiler
