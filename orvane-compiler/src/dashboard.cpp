#include "orvane/compiler/dashboard.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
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
      content.primitives = flattened_copies(entry.second);
      for (Primitive& p : content.primitives) readable_on(p, ground, ink);
    }
    if constexpr (!std::is_const_v<Panels>) entry.second = SceneGraph();
    out.scene.add_node(std::move(content), id);
  }
  // The scene carries the extent of its content, so that every output shows all of it; the
  // camera looks down at the middle with y growing downward, as the panels are laid out.
  scene::Camera camera;
  const double extent_w = std::max(total_w, 0.0), extent_h = std::max(total_h + header, 0.0);
  camera.projection = scene::Projection::Orthographic{extent_w, extent_h, -1.0, 1.0};
  camera.transform.matrix[5] = -1.0;
  camera.transform.matrix[10] = -1.0;
  camera.transform.matrix[12] = extent_w / 2.0;
  camera.transform.matrix[13] = extent_h / 2.0;
  out.scene.camera = camera;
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
  std::vector<std::pair<std::string, SceneGraph>> panels;
  std::vector<bool> filled;
  panels.reserve(bindings.size());
  MarkBudget budget;  // all panels draw from one scene's allowance
  for (const types::DataBinding& b : bindings) {
    // A panel past the budget keeps only its title: nothing of it is drawn.
    const bool open = !budget.exhausted;
    CompiledScene c = DataBindingCompiler::compile_scene(b, config.domain, budget);
    panels.emplace_back(c.grammar.title.value_or(""), open ? std::move(c.scene) : SceneGraph());
    filled.push_back(open);
  }
  return compose(panels, config, &filled);
}

}  // namespace orvane::compiler
