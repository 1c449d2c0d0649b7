#pragma once
// The first step of the compute bridge's socket search: asking the orchestration runtime which
// service provides "compute".

#include "orvane/ipc/physics_bridge.hpp"

namespace orvane::core {
class Runtime;
}  // namespace orvane::core

namespace orvane::mesh {

/// A lookup that finds the orchestrator (QuenmarBackend::from_env), builds a fresh
/// CapabilityDiscovery over it and blocks on `discover_one` for "compute" through `runtime`.
/// Without a runtime, or when called on one of its worker threads (which must not block), the
/// orchestrator is not asked. Every failure gives none, so the search goes on with its later
/// steps. `runtime` must outlive the lookup.
ipc::ComputeLookup orchestrator_compute_lookup(core::Runtime* runtime);

}  // namespace orvane::mesh
