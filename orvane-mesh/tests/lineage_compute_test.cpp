/*
 * Exercises shader lineage records and compute service records from construction to output.
 * Lineage nodes and delegations are collected in a ShaderLineage, which is then read directly
 * through its bindings or through a ShaderLineageScenario that builds named scenes from it. On the
 * compute side an endpoint becomes a ComputeServiceInfo, which is handed to a provider that a
 * registry finds by name. Lists are compared whole, so order and duplicates matter as much as
 * content. The last test reads the same kinds of records from JSON.
 */
#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/mesh/compute.hpp"
#include "orvane/mesh/shader_lineage.hpp"

namespace {
using namespace orvane::mesh;
using orvane::types::DataBinding;

// The total comes before the passed count: swapping them would turn 4 and 2 into a rate of 2.0.
// The status stays Passed whatever the counts are, so the rates expected below come from the
// counts alone.
ShaderLineageNode node(std::string id, std::string origin, std::uint32_t total, std::uint32_t passed) {
  return {std::move(id), std::move(origin), total, passed, "", "", ShaderValidationStatus::Passed};
}

TEST(ShaderLineage, EmptyAndNoDelegations) {
  ShaderLineage empty;
  // Without nodes there is nothing to divide by, and the rate is defined as 1.0.
  EXPECT_EQ(empty.overall_pass_rate(), 1.0);
  EXPECT_TRUE(empty.to_bindings().empty());
  // A delegation without any node is not enough for either scene.
  empty.add_delegation({"x", "", "t"});
  ShaderLineageScenario s(empty);
  EXPECT_FALSE(s.build_scene("validation_summary"));
  EXPECT_FALSE(s.build_scene("delegation_matrix"));

  ShaderLineage l;
  // An origin whose nodes ran no checks rates 1.0 instead of dividing by zero.
  l.add_node(node("a", "Beta", 0, 0));
  // More passed than total is not clamped. Counts are summed per origin before dividing: nodes b
  // and d give (5 + 0) / (4 + 0) = 1.25, where averaging their separate rates of 1.25 and 1.0
  // would give 1.125.
  l.add_node(node("b", "alpha", 4, 5));
  l.add_node(node("c", "Alpha", 4, 2));
  l.add_node(node("d", "alpha", 0, 0));
  auto bindings = l.to_bindings();
  ASSERT_EQ(bindings.size(), 1u);
  const auto& bar = *bindings[0].get_if<DataBinding::Bar>();
  // Origins differing only in case stay separate, and byte order puts upper case before lower
  // case.
  EXPECT_EQ(bar.categories, (std::vector<std::string>{"Alpha", "Beta", "alpha"}));
  EXPECT_EQ(bar.values, (std::vector<double>{0.5, 1.0, 1.25}));
  EXPECT_TRUE(l.nodes_by_origin("ALPHA").empty());
  ShaderLineageScenario sc(l);
  EXPECT_FALSE(sc.build_scene("delegation_matrix"));
  auto summary = sc.build_scene("validation_summary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->metadata.title, "Shader Lineage: validation_summary");
  EXPECT_EQ(summary->thresholds.size(), 2u);
}

TEST(ShaderLineage, DelegationMatrixCountsOncePerCell) {
  ShaderLineage l;
  l.add_node(node("s", "A", 1, 1));
  l.add_node(node("s", "B", 1, 1));  // same id, another origin
  l.add_node(node("s", "B", 1, 1));  // a second match counts no more
  l.add_delegation({"s", "", "gpu"});
  l.add_delegation({"s", "", "cpu"});
  // No node has this id, so the delegation adds nothing to the gpu column.
  l.add_delegation({"nobody", "", "gpu"});
  auto scene = ShaderLineageScenario(l).build_scene("delegation_matrix");
  ASSERT_TRUE(scene);
  const auto& m = *scene->bindings[0].get_if<DataBinding::Heatmap>();
  // Labels come out sorted, not in the order the delegations were added.
  EXPECT_EQ(m.x_labels, (std::vector<std::string>{"cpu", "gpu"}));
  EXPECT_EQ(m.y_labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(m.values, (std::vector<double>{1, 1, 1, 1}));
}

TEST(Compute, CapabilityWordsServiceInfoAndRegistry) {
  using C = ComputeCapability;
  // Ten words yield six capabilities: some are dropped without an error, while the repeated
  // "image" is kept twice. Callers must not treat the result as a set.
  EXPECT_EQ(GpuComputeProvider::parse_capabilities(
                {"gpu.dispatch", "science.gpu.dispatch", "Physics", " physics", "display", "shader.compile",
                 "ray-tracing", "particles", "image", "image"}),
            (std::vector<C>{C::LayoutComputation, C::PhysicsSimulation, C::RayTracing, C::ParticleEffects,
                            C::ImageProcessing, C::ImageProcessing}));
  EXPECT_TRUE(GpuComputeProvider::parse_capabilities({}).empty());

  VeltanEndpoint e{"gpu1", {{"compute", "dispatch", "1.0.0"}, {"compute", std::nullopt, "1.0.0"}}, {}, {}};
  e.endpoints.jsonrpc = "/j.sock";
  // With both endpoints filled in, the jsonrpc one is chosen.
  e.endpoints.other = "o";
  auto info = ComputeServiceInfo::from(e);
  EXPECT_EQ(info.endpoint, "/j.sock");
  // A capability without an operation is written as its domain alone, with no trailing dot; the
  // version is left out in both cases.
  EXPECT_EQ(info.capabilities, (std::vector<std::string>{"compute.dispatch", "compute"}));
  EXPECT_EQ(ComputeServiceInfo::from(VeltanEndpoint{"x", {}, {}, {}}).endpoint, "");

  ComputeRegistry reg;
  EXPECT_EQ(reg.get("CPU Fallback"), nullptr);
  reg.register_provider({CPUFallbackCompute{}});
  reg.register_provider({GpuComputeProvider{{C::RayTracing}, std::nullopt}});
  // Both GPU providers answer to the same name, and the lookup below must give the one registered
  // last.
  reg.register_provider({GpuComputeProvider{{C::ImageProcessing}, info}});
  EXPECT_EQ(reg.get("cpu fallback"), nullptr);
  ASSERT_NE(reg.get("CPU Fallback"), nullptr);
  EXPECT_EQ(reg.get("CPU Fallback")->capabilities(), (std::vector<C>{C::LayoutComputation}));
  EXPECT_EQ(reg.get("GPU Compute Provider")->capabilities(), (std::vector<C>{C::ImageProcessing}));
}

TEST(Compute, RecordsReadFromJson) {
  using orvane::core::serial::read_json;
  using orvane::core::serial::ReadError;
  // Nodes are read as objects with named fields, but a delegation is an array of three strings
  // taken by position.
  const auto lineage = read_json<ShaderLineage>(R"({"nodes":[{"id":"a","origin":"o","checks_total":2,
      "checks_passed":1,"name":"n","source_hash":"h","status":"Passed"}],"delegations":[["a","r","gpu"]]})");
  ASSERT_EQ(lineage.nodes.size(), 1u);
  EXPECT_EQ(lineage.nodes[0].status, ShaderValidationStatus::Passed);
  // The delegation matches node "a", so a second binding joins the bar that nodes alone produce.
  EXPECT_EQ(lineage.to_bindings().size(), 2u);
  // Enum words are matched by case: "Passed" was accepted above.
  EXPECT_THROW(read_json<ShaderValidationStatus>(R"("passed")"), ReadError);

  const auto info = read_json<ComputeServiceInfo>(R"({"id":"g","endpoint":"","capabilities":["x"],"metadata":{"k":"v"}})");
  EXPECT_EQ(info.metadata.at("k"), "v");

  // A null operation and endpoint keys that are left out both read as an empty optional.
  const auto e = read_json<VeltanEndpoint>(R"({"id":"p","capabilities":[{"domain":"d","operation":null,"version":"1"}],
      "endpoints":{"jsonrpc":"/j"},"health":"Degraded"})");
  EXPECT_EQ(e, (VeltanEndpoint{"p", {{"d", std::nullopt, "1"}}, {std::nullopt, "/j", std::nullopt}, VeltanHealth::Degraded}));
  EXPECT_EQ(ComputeServiceInfo::from(e).endpoint, "/j");
  EXPECT_THROW(read_json<VeltanEndpoint>(R"({"id":"p","capabilities":[],"endpoints":{},"health":"healthy"})"), ReadError);
}

}  // namespace
