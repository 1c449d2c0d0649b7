/*
 * Turns discovered endpoints into compute service records, maps capability words to enum values
 * and keeps compute providers by name. The registry takes its key from the provider's own name(),
 * which depends only on the variant's type, so it holds at most one entry for the CPU fallback and
 * one for the other kind.
 */
#include "orvane/mesh/compute.hpp"

#include "orvane/core/log/log.hpp"

namespace orvane::mesh {

ComputeServiceInfo ComputeServiceInfo::from(VeltanEndpoint e) {
  ComputeServiceInfo info;
  info.id = std::move(e.id);
  if (e.endpoints.fennic) info.endpoint = std::move(*e.endpoints.fennic);
  else if (e.endpoints.jsonrpc) info.endpoint = std::move(*e.endpoints.jsonrpc);
  else if (e.endpoints.other) info.endpoint = std::move(*e.endpoints.other);
  // Domain "science" with operation "run" becomes "science.run"; without an operation the domain
  // stands alone.
  for (auto& c : e.capabilities)
    info.capabilities.push_back(c.operation ? c.domain + "." + *c.operation : std::move(c.domain));
  return info;
}

// Output follows input order and keeps duplicates: "gpu-layout" with "gpu.dispatch" gives
// LayoutComputation twice. "display" and "shader.compile" are known words that add nothing and are
// not logged.
std::vector<ComputeCapability> GpuComputeProvider::parse_capabilities(const std::vector<std::string>& words) {
  using C = ComputeCapability;
  std::vector<C> out;
  for (const auto& w : words) {
    if (w == "gpu-layout" || w == "gpu.dispatch" || w == "layout-computation") out.push_back(C::LayoutComputation);
    else if (w == "physics" || w == "physics-simulation" || w == "science.gpu.dispatch")
      out.push_back(C::PhysicsSimulation);
    else if (w == "raytracing" || w == "ray-tracing") out.push_back(C::RayTracing);
    else if (w == "particles" || w == "particle-effects") out.push_back(C::ParticleEffects);
    else if (w == "image" || w == "image-processing") out.push_back(C::ImageProcessing);
    else if (w == "display" || w == "shader.compile") continue;
    else core::log::debug("orvane_core::gpu_compute", "Unrecognized compute capability: {}", w);
  }
  return out;
}

std::string_view ComputeProviderImpl::name() const {
  return std::holds_alternative<CPUFallbackCompute>(provider) ? "CPU Fallback" : "GPU Compute Provider";
}

// A second provider of the same kind replaces the first.
void ComputeRegistry::register_provider(ComputeProviderImpl provider) {
  providers_.insert_or_assign(std::string(provider.name()), std::move(provider));
}

// The pointer refers to the registry's own element and is null for an unknown name.
const ComputeProviderImpl* ComputeRegistry::get(std::string_view name) const {
  auto it = providers_.find(name);
  return it == providers_.end() ? nullptr : &it->second;
}

}  // namespace orvane::mesh
