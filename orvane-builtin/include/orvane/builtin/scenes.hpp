#pragma once
// The fixed built-in scenes and their animations. Every builder but the gate mesh takes no
// input and gives the same result on every call; the gate mesh reads the mesh manifest.

#include <string_view>
#include <vector>

#include "orvane/mesh/gate_mesh.hpp"
#include "orvane/render/animation.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::builtin {

/// The 8-bit colour (r, g, b, a) as scene fractions.
scene::Color rgba8(int r, int g, int b, int a = 255);

namespace vashtel {
scene::SceneGraph build_vashtel_scene();
render::Sequence build_vashtel_relay_animation();
}  // namespace vashtel

namespace sorvenne {
scene::SceneGraph build_sorvenne_scene();
/// From `start` inward; an id outside the table starts at the innermost composition.
render::Sequence build_sorvenne_expand_animation(std::string_view start);
}  // namespace sorvenne

namespace gate_mesh {
/// From the manifest found by `ManifestMeshTopology::discover`.
scene::SceneGraph build_gate_mesh_scene();
render::Sequence build_enrollment_animation();
// The same from given gates and links.
scene::SceneGraph build_gate_mesh_scene(const std::vector<mesh::MeshNode>& nodes, const std::vector<mesh::MeshLink>& links);
render::Sequence build_enrollment_animation(const std::vector<mesh::MeshNode>& nodes, const std::vector<mesh::MeshLink>& links);
}  // namespace gate_mesh

namespace marrasol {
namespace tissue_lattice {
scene::SceneGraph build_tissue_lattice_scene();
/// The ramp colour of a viability in [0, 1].
scene::Color viability_color(double v);
}  // namespace tissue_lattice
namespace pk_decay {
scene::SceneGraph build_pk_decay_scene();
}
namespace ic50 {
scene::SceneGraph build_ic50_scene();
}
namespace hormesis {
scene::SceneGraph build_hormesis_scene();
}
render::Sequence build_pk_decay_animation();
render::Sequence build_ic50_sweep_animation();
render::Sequence build_hormesis_sweep_animation();
render::Sequence build_tissue_diffusion_animation();
}  // namespace marrasol

}  // namespace orvane::builtin
