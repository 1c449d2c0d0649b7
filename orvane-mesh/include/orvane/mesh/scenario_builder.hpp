#pragma once
// Built-in science scenarios: named generators of visualization scenes. Every value of a
// built-in scene is computed at each build from closed forms and small tables; two builds of one
// scene are equal.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::mesh {

struct ScenarioMetadata {
  std::string title;
  std::string description;
  std::string version;
  std::string domain;
  bool operator==(const ScenarioMetadata&) const = default;
};

struct VisualizationScene {
  ScenarioMetadata metadata;
  std::vector<types::DataBinding> bindings;      // the first is the one drawn
  std::vector<types::ThresholdRange> thresholds;

  explicit VisualizationScene(ScenarioMetadata m) : metadata(std::move(m)) {}

  VisualizationScene&& with_binding(types::DataBinding b) && {
    bindings.push_back(std::move(b));
    return std::move(*this);
  }
  VisualizationScene&& with_threshold(types::ThresholdRange t) && {
    thresholds.push_back(std::move(t));
    return std::move(*this);
  }

  /// Pretty-printed JSON (two-space indent) with every object's keys in ascending order.
  /// Throws std::runtime_error when writing fails.
  std::string to_json() const;

  bool operator==(const VisualizationScene&) const = default;
};

class ScenarioBuilder {
 public:
  virtual ~ScenarioBuilder() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string_view domain() const = 0;
  virtual std::vector<std::string> available_scenes() const = 0;
  /// Exact, case-sensitive match of one offered id; anything else gives none.
  virtual std::optional<VisualizationScene> build_scene(std::string_view scene_id) const = 0;
  /// Every offered scene, in `available_scenes` order; absent ones skipped.
  std::vector<VisualizationScene> build_all() const;
};

/// The eight built-in builders, in their listing order (Welmoor four, then Istrelle four).
std::vector<std::unique_ptr<ScenarioBuilder>> builtin_scenarios();

}  // namespace orvane::mesh
