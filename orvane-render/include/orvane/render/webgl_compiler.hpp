#pragma once
// A scene prepared for a browser's WebGL renderer: interleaved vertices (x, y, z, r, g, b, a),
// an index buffer, one draw call per primitive and the view-projection matrix.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

enum class Topology : std::uint8_t { Triangles, Lines, Points };

struct DrawCall {
  std::uint32_t index_offset = 0;
  std::uint32_t index_count = 0;
  Topology topology = Topology::Triangles;
  /// The primitive's data id, else its node's id.
  std::string data_id;
  bool operator==(const DrawCall&) const = default;
};

/// A run of text for the page's own font: its top-left corner in scene units (placed by the
/// view-projection like the vertices), its size in the same units, its colour.
struct WebGlText {
  std::array<float, 3> position{};
  std::string content;
  float size = 0.0f;
  std::array<float, 4> color{};
  std::string data_id;
  bool operator==(const WebGlText&) const = default;
};

struct WebGlScene {
  std::vector<float> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<DrawCall> draw_calls;
  /// Column-major 4 x 4.
  std::array<float, 16> view_projection{};
  std::array<float, 2> viewport{};
  std::vector<WebGlText> texts;
  bool operator==(const WebGlScene&) const = default;
};

void read_value(core::serial::Source& s, Topology& v);
void write_value(core::serial::Sink& s, Topology v);
void read_value(core::serial::Source& s, DrawCall& v);
void write_value(core::serial::Sink& s, const DrawCall& v);
void read_value(core::serial::Source& s, WebGlText& v);
void write_value(core::serial::Sink& s, const WebGlText& v);
void read_value(core::serial::Source& s, WebGlScene& v);
void write_value(core::serial::Sink& s, const WebGlScene& v);
std::string write_webgl_scene(const WebGlScene& scene);
/// Throws core::serial::ReadError.
WebGlScene read_webgl_scene(std::string_view text);

struct WebGlCompiler {
  ModalityOutput compile(const scene::SceneGraph& graph) const;
  WebGlScene build(const scene::SceneGraph& graph) const;
};

}  // namespace orvane::render
