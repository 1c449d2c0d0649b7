#pragma once
// A deterministic frame of the kind a GUI toolkit tessellates: an opaque background, then panels,
// gradients, circles, text quads on a coverage atlas and images, grouped under clip rectangles.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/render/pixel_renderer.hpp"

namespace orvane::pixel {

inline constexpr std::uint64_t kFontTexture = 1;
inline constexpr std::uint64_t kImageTexture = 2;

/// The coverage atlas and the colour image the scene's meshes name.
render::TextureDelta scene_textures();

/// About `triangles` triangles (exactly that many when it is at least 2) in a width x height frame.
std::vector<render::ClippedPrimitive> interface_scene(float width, float height, std::size_t triangles,
                                                      std::uint64_t seed);

std::size_t triangle_count(const std::vector<render::ClippedPrimitive>& primitives);

}  // namespace orvane::pixel
