#pragma once
// A record of shaders from the science services, their validation checks and their delegations,
// turned into a pass-rate bar chart and a delegation matrix.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvane/mesh/scenario_builder.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::mesh {

enum class ShaderValidationStatus : std::uint8_t { Pending, Passed, Failed };

struct ShaderLineageNode {
  std::string id;
  std::string origin;
  std::uint32_t checks_total = 0;
  std::uint32_t checks_passed = 0;
  std::string name;         // carried, not read
  std::string source_hash;  // carried, not read
  ShaderValidationStatus status = ShaderValidationStatus::Pending;
  bool operator==(const ShaderLineageNode&) const = default;
};

struct ShaderDelegation {
  std::string shader_id;
  std::string reason;  // carried, not read
  std::string target;
  bool operator==(const ShaderDelegation&) const = default;
};

class ShaderLineage {
 public:
  void add_node(ShaderLineageNode node) { nodes.push_back(std::move(node)); }
  void add_delegation(ShaderDelegation d) { delegations.push_back(std::move(d)); }
  std::vector<std::reference_wrapper<const ShaderLineageNode>> nodes_by_origin(std::string_view origin) const;
  /// passed / total over all nodes; 1.0 when there are none or no checks.
  double overall_pass_rate() const;
  /// The bar chart (when there are nodes), then the matrix (when there are delegations too).
  std::vector<types::DataBinding> to_bindings() const;

  std::vector<ShaderLineageNode> nodes;
  std::vector<ShaderDelegation> delegations;
};

// Readers: one key per field (or an array of the fields); the status by its variant name.
void read_value(core::serial::Source& s, ShaderValidationStatus& v);
void read_value(core::serial::Source& s, ShaderLineageNode& v);
void read_value(core::serial::Source& s, ShaderDelegation& v);
void read_value(core::serial::Source& s, ShaderLineage& v);

class ShaderLineageScenario final : public ScenarioBuilder {
 public:
  explicit ShaderLineageScenario(ShaderLineage lineage) : lineage_(std::move(lineage)) {}
  std::string_view id() const override { return "shader.lineage"; }
  std::string_view name() const override { return "Shader Lineage"; }
  std::string_view domain() const override { return "physics"; }
  std::vector<std::string> available_scenes() const override { return {"validation_summary", "delegation_matrix"}; }
  std::optional<VisualizationScene> build_scene(std::string_view scene) const override;

 private:
  ShaderLineage lineage_;
};

}  // namespace orvane::mesh
