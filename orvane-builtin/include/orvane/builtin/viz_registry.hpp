#pragma once
// The built-in visualizations by slug: their listing records and the dispatch to their scene
// and animation builders. A registry never changes after `discover`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/base/seeded_hash.hpp"
#include "orvane/render/animation.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::builtin {

struct VizEntry {
  std::string slug;
  std::string title;
  std::string description;
  std::optional<std::filesystem::path> data_source;
  bool has_animation = false;
};

class VizRegistry {
 public:
  /// The seven fixed visualizations, and the entity graph when `base` holds
  /// "graph/entity-graph.json" as a regular file now.
  static VizRegistry discover(const std::optional<std::filesystem::path>& base);

  /// In the map's own (randomly seeded) order.
  std::vector<const VizEntry*> list() const;
  std::vector<std::string_view> available() const;
  const VizEntry* find(std::string_view slug) const;
  std::optional<scene::SceneGraph> build_scene(std::string_view slug) const;
  std::optional<render::Sequence> build_animation(std::string_view slug) const;
  /// Why a built-in visualization that needs a data file is not in this registry; none for
  /// every other slug.
  std::optional<std::string> missing_reason(std::string_view slug) const;

 private:
  core::SeededMap<VizEntry> entries_;
  std::optional<std::filesystem::path> base_;
};

/// The "/api/viz" body: compact JSON, members in declaration order; a data source path that is
/// not valid UTF-8 is written with U+FFFD in place of its bad bytes.
std::string write_viz_list_json(const std::vector<const VizEntry*>& entries);

}  // namespace orvane::builtin
