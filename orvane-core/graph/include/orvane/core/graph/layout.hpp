#pragma once
// The four layouts of the topology graph. Each writes only the x and y of node positions and is
// deterministic: the scatter takes its numbers from a fixed hash of the node id.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"

namespace orvane::core::layout {

/// Seeds with the scatter when every node is at the origin, then runs `iterations` steps of
/// repulsion between all pairs, attraction along edges and a move capped by a cooling temperature.
void force_directed_layout(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges,
                           std::uint32_t iterations);
/// Rows by the level at which a depth-first walk from the roots first reaches each node.
void hierarchical_layout(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges);
/// A circle of radius 300 around the origin, node 0 at (300, 0).
void circular_layout(std::vector<Node>& nodes);
/// Even integer coordinates in -1000..998 from SipHash-1-3 (zero key) of the id and 0xFF.
void random_layout(std::vector<Node>& nodes);

namespace detail {

/// The repulsion kernels of the force-directed layout, narrowest first, open to tests that hold
/// each to the plain one lane by lane.
enum class RepulsionKernel : std::uint8_t { Plain, Sse, Avx, Avx512 };

/// Whether this build and processor run `kernel`.
bool repulsion_kernel_available(RepulsionKernel kernel);

/// The repulsion of node (xa, ya) on each node (xj[i], yj[i]), i < n, into fx[i] and fy[i], by
/// `kernel` in its lane width and by the plain kernel for the lanes left over.
void repulsion_forces(RepulsionKernel kernel, float xa, float ya, const float* xj, const float* yj, std::size_t n,
                      float* fx, float* fy);

/// The kernel a layout takes by default: the narrowest of SSE and AVX2 that runs where AVX2
/// does not, AVX2 where AVX-512 does not run or is turned off, and otherwise the AVX-512 kernel
/// only where `time_step` (seconds for one repulsion step on a kernel, called for both in turn)
/// measures it faster by more than 5 %.
RepulsionKernel choose_repulsion_kernel(bool avx512_runs, bool avx512_off,
                                        const std::function<double(RepulsionKernel)>& time_step);

/// The kernel of this processor and environment (ORVANE_NO_AVX512 turns AVX-512 off), chosen by
/// `choose_repulsion_kernel` once per process.
RepulsionKernel default_repulsion_kernel();

/// The force-directed layout on `widest` and the kernels narrower than it, as a processor with
/// no wider one runs it (the plain kernel where this one does not run `widest`).
void force_directed_layout(RepulsionKernel widest, std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges,
                           std::uint32_t iterations);

}  // namespace detail

}  // namespace orvane::core::layout
