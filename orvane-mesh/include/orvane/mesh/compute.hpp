#pragma once
// Where heavy computation can run: the local CPU fallback or a GPU compute service found through
// capability discovery, held in a registry with at most one provider of each kind.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/base/seeded_hash.hpp"
#include "orvane/mesh/capability_discovery.hpp"

namespace orvane::mesh {

enum class ComputeCapability : std::uint8_t {
  LayoutComputation,
  PhysicsSimulation,
  RayTracing,
  ParticleEffects,
  ImageProcessing
};

struct ComputeServiceInfo {
  std::string id;
  std::string endpoint;
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> metadata;
  bool operator==(const ComputeServiceInfo&) const = default;

  /// Endpoint: fennic, else jsonrpc, else other, else empty; capabilities "{domain}.{operation}"
  /// or the domain alone.
  static ComputeServiceInfo from(VeltanEndpoint endpoint);
};

/// One key per field (or an array of the fields).
void read_value(core::serial::Source& s, ComputeServiceInfo& v);

struct CPUFallbackCompute {
  std::vector<ComputeCapability> caps{ComputeCapability::LayoutComputation};
  std::vector<ComputeCapability> capabilities() const { return caps; }
};

struct GpuComputeProvider {
  std::vector<ComputeCapability> caps;
  std::optional<ComputeServiceInfo> service;
  std::vector<ComputeCapability> capabilities() const { return caps; }
  /// Known words in input order; "display" and "shader.compile" are dropped silently, other
  /// unknown words with a DEBUG line.
  static std::vector<ComputeCapability> parse_capabilities(const std::vector<std::string>& words);
};

struct ComputeProviderImpl {
  std::variant<CPUFallbackCompute, GpuComputeProvider> provider;
  std::vector<ComputeCapability> capabilities() const {
    return std::visit([](const auto& p) { return p.capabilities(); }, provider);
  }
  /// "CPU Fallback" or "GPU Compute Provider".
  std::string_view name() const;
};

class ComputeRegistry {
 public:
  /// Replaces the provider of the same kind.
  void register_provider(ComputeProviderImpl provider);
  const ComputeProviderImpl* get(std::string_view name) const;

 private:
  core::SeededMap<ComputeProviderImpl> providers_;  // per-process random hash keys
};

}  // namespace orvane::mesh
