/*
 * Summarises shader nodes and their delegations as charts. to_bindings groups the nodes by origin
 * into a bar chart of pass rates and counts delegations from origin to target in a heatmap.
 * ShaderLineageScenario rebuilds both on each request and wraps the one that the scene name asks
 * for.
 */
#include "orvane/mesh/shader_lineage.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace orvane::mesh {

namespace {
using types::DataBinding;

// Pools the counts before dividing, so large nodes weigh more: 9 of 10 and 0 of 90 give 0.09, not
// the mean 0.45. No checks at all counts as 1.0, which also avoids dividing by zero.
template <class It> double pass_rate(It first, It last) {
  std::uint64_t total = 0, passed = 0;
  for (; first != last; ++first) {
    // Binding to a const reference lets the same code take plain nodes and reference_wrappers.
    const ShaderLineageNode& n = *first;
    total += n.checks_total;
    passed += n.checks_passed;
  }
  return total == 0 ? 1.0 : static_cast<double>(passed) / static_cast<double>(total);
}

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  // unique removes only neighbouring duplicates, hence the sort first.
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}
}  // namespace

// The references point into nodes and are invalidated when that vector reallocates.
std::vector<std::reference_wrapper<const ShaderLineageNode>> ShaderLineage::nodes_by_origin(
    std::string_view origin) const {
  std::vector<std::reference_wrapper<const ShaderLineageNode>> out;
  for (const auto& n : nodes)
    if (n.origin == origin) out.emplace_back(n);
  return out;
}

double ShaderLineage::overall_pass_rate() const { return pass_rate(nodes.begin(), nodes.end()); }

std::vector<DataBinding> ShaderLineage::to_bindings() const {
  std::vector<std::string> origins, targets;
  for (const auto& n : nodes) origins.push_back(n.origin);
  for (const auto& d : delegations) targets.push_back(d.target);
  origins = sorted_unique(std::move(origins));
  targets = sorted_unique(std::move(targets));
  std::vector<DataBinding> out;
  // Without nodes there are no rows, so delegations alone produce nothing.
  if (origins.empty()) return out;

  DataBinding::Bar bar{"shader_validation_by_morvit", "Shader Validation Pass Rate", origins, {}, "ratio"};
  for (const auto& o : origins) {
    auto group = nodes_by_origin(o);
    bar.values.push_back(pass_rate(group.begin(), group.end()));
  }
  out.emplace_back(std::move(bar));
  if (targets.empty()) return out;

  // Targets are the columns and origins the rows. The loops below push the counts in that row
  // order.
  DataBinding::Heatmap heat{"shader_delegation_matrix", "Delegation Matrix", targets, origins, {}, "delegations"};
  for (const auto& o : origins) {
    for (const auto& t : targets) {
      double count = 0.0;
      for (const auto& d : delegations) {
        if (d.target != t) continue;
        // A delegation counts once per origin that has a node with its shader id. If no node has
        // that id it adds to no cell, though its target still gets a column.
        const bool from_origin = std::any_of(nodes.begin(), nodes.end(), [&](const ShaderLineageNode& n) {
          return n.id == d.shader_id && n.origin == o;
        });
        if (from_origin) count += 1.0;
      }
      heat.values.push_back(count);
    }
  }
  out.emplace_back(std::move(heat));
  return out;
}

std::optional<VisualizationScene> ShaderLineageScenario::build_scene(std::string_view scene) const {
  ScenarioMetadata meta{fmt::format("Shader Lineage: {}", scene), "Cross-morvit shader evolution pipeline", "1.0.0",
                        "physics"};
  auto bindings = lineage_.to_bindings();
  // The empty tag only carries the wanted type. The match is moved out of the local list, so a
  // second pick of the same binding would find a moved-from value.
  auto pick = [&](auto tag, std::string_view id) -> std::optional<DataBinding> {
    using T = typename decltype(tag)::type;
    for (auto& b : bindings)
      if (b.is<T>() && b.id() == id) return std::move(b);
    return std::nullopt;
  };
  if (scene == "delegation_matrix") {
    auto b = pick(std::type_identity<DataBinding::Heatmap>{}, "shader_delegation_matrix");
    if (!b) return std::nullopt;
    return VisualizationScene(std::move(meta)).with_binding(std::move(*b));
  }
  if (scene == "validation_summary") {
    auto b = pick(std::type_identity<DataBinding::Bar>{}, "shader_validation_by_morvit");
    if (!b) return std::nullopt;
    // The bands share the limit 0.95, and a rate below 0.8 falls in neither.
    return VisualizationScene(std::move(meta))
        .with_binding(std::move(*b))
        .with_threshold({"Passing", 0.95, 1.0, "normal"})
        .with_threshold({"Degraded", 0.8, 0.95, "warning"});
  }
  return std::nullopt;
}

}  // namespace orvane::mesh
