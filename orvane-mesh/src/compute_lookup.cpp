/*
 * Makes a callable that finds a compute provider through Quenmar discovery and blocks until the
 * answer is there. Each call builds a new backend from the environment, runs one discovery on the
 * runtime and returns the two endpoints found. Discovery errors and an aborted task both come back
 * as an empty optional, so the caller sees no difference between them.
 */
#include <utility>

#include "orvane/mesh/compute_lookup.hpp"

#include <optional>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/mesh/capability_discovery.hpp"
#include "orvane/mesh/quenmar_discovery.hpp"

namespace orvane::mesh {

namespace {

// Owns the discovery object for as long as the lookup runs on the runtime.
boost::asio::awaitable<VeltanEndpoint> lookup(CapabilityDiscovery<quenmar::QuenmarBackend> discovery,
                                              CapabilityQuery query) {
  co_return co_await discovery.discover_one(query);
}

}  // namespace

// The callable keeps the raw runtime pointer, so the runtime must outlive it; a null pointer makes
// each call return nothing.
ipc::ComputeLookup orchestrator_compute_lookup(core::Runtime* runtime) {
  return [runtime]() -> std::optional<ipc::ComputeProvider> {
    std::optional<quenmar::QuenmarBackend> backend;
    try {
      backend.emplace(quenmar::QuenmarBackend::from_env());
    } catch (const DiscoveryError&) {
      return std::nullopt;
    }
    // block_on holds the calling thread until the lookup ends, so a call made on a runtime worker
    // gives up here instead of waiting.
    if (!runtime || core::detail::on_runtime_worker()) return std::nullopt;
    CapabilityDiscovery<quenmar::QuenmarBackend> discovery(std::move(*backend));
    try {
      VeltanEndpoint found = runtime->block_on(lookup(std::move(discovery), CapabilityQuery("compute")));
      return ipc::ComputeProvider{std::move(found.endpoints.jsonrpc), std::move(found.endpoints.fennic)};
    } catch (const DiscoveryError&) {
      return std::nullopt;
    } catch (const core::TaskAborted&) {
      return std::nullopt;
    }
  };
}

}  // namespace orvane::mesh
