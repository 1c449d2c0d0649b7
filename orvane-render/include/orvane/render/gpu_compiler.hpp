#pragma once
// A scene as a flat list of immediate-mode drawing commands for a GPU renderer elsewhere, and
// the same list with the node and data item behind every command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

/// A fixed number of singles, written as a JSON array (points [x, y], colours [r, g, b, a]).
template <std::size_t N> struct FloatArray {
  std::array<float, N> v{};
  float operator[](std::size_t i) const { return v[i]; }
  bool operator==(const FloatArray&) const = default;
};
using Vec2f = FloatArray<2>;
using Vec3f = FloatArray<3>;
using Rgba = FloatArray<4>;
template <std::size_t N> void read_value(core::serial::Source& s, FloatArray<N>& v);
template <std::size_t N> void write_value(core::serial::Sink& s, const FloatArray<N>& v);

namespace gpu {
struct Circle {
  Vec2f center{};
  float radius = 0.0f;
  Rgba color{};
  bool operator==(const Circle&) const = default;
};
struct Polyline {
  std::vector<Vec2f> vertices;
  Rgba color{};
  float width = 0.0f;
  bool closed = false;
  bool operator==(const Polyline&) const = default;
};
struct FillRect {
  Vec2f min{};
  Vec2f max{};
  Rgba color{};
  float corner_radius = 0.0f;
  bool operator==(const FillRect&) const = default;
};
struct Mesh {
  std::vector<Vec3f> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<Rgba> colors;
  bool operator==(const Mesh&) const = default;
};
struct SetViewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const SetViewport&) const = default;
};
struct Clear {
  Rgba color{};
  bool operator==(const Clear&) const = default;
};
/// One run of text with its top-left corner at `position`, for the renderer's own font.
struct Text {
  Vec2f position{};
  std::string content;
  float size = 0.0f;
  Rgba color{};
  bool operator==(const Text&) const = default;
};
}  // namespace gpu

struct GpuDrawCommand {
  using Circle = gpu::Circle;
  using Polyline = gpu::Polyline;
  using FillRect = gpu::FillRect;
  using Mesh = gpu::Mesh;
  using SetViewport = gpu::SetViewport;
  using Clear = gpu::Clear;
  using Text = gpu::Text;
  std::variant<Circle, Polyline, FillRect, Mesh, SetViewport, Clear, Text> value;
  bool operator==(const GpuDrawCommand&) const = default;
};
void read_value(core::serial::Source& s, GpuDrawCommand& v);
void write_value(core::serial::Sink& s, const GpuDrawCommand& v);

/// The command list as JSON text; throws core::serial::ReadError when reading.
std::string write_gpu_commands(const std::vector<GpuDrawCommand>& commands);
std::vector<GpuDrawCommand> read_gpu_commands(std::string_view text);

struct GpuCommandWithProvenance {
  std::optional<std::string> node_id;
  std::optional<std::string> data_id;
  GpuDrawCommand command;
  std::size_t primitive_index = 0;
  bool operator==(const GpuCommandWithProvenance&) const = default;
};
struct GpuProvenanceEntry {
  std::string node_id;
  std::optional<std::string> data_id;
  std::size_t command_index = 0;
  std::size_t primitive_index = 0;
  bool operator==(const GpuProvenanceEntry&) const = default;
};
struct GpuProvenanceMap {
  std::vector<GpuProvenanceEntry> entries;
  void register_entry(GpuProvenanceEntry entry) { entries.push_back(std::move(entry)); }
  /// The first entry of that command, or null.
  const GpuProvenanceEntry* query_command(std::size_t command_index) const;
  bool operator==(const GpuProvenanceMap&) const = default;
};
void read_value(core::serial::Source& s, GpuCommandWithProvenance& v);
void read_value(core::serial::Source& s, GpuProvenanceEntry& v);
void read_value(core::serial::Source& s, GpuProvenanceMap& v);

struct GpuCompiler {
  float viewport_width = 1920.0f;
  float viewport_height = 1080.0f;
  ModalityOutput compile(const scene::SceneGraph& graph) const;
  /// The viewport and clear commands, then one command per drawable primitive.
  std::vector<GpuDrawCommand> commands(const scene::SceneGraph& graph) const;
  struct WithProvenance {
    std::vector<GpuCommandWithProvenance> commands;
    GpuProvenanceMap map;
  };
  WithProvenance compile_with_provenance(const scene::SceneGraph& graph) const;
  /// Appends the command of one primitive under its world transform, or nothing.
  static void compile_primitive(const scene::Primitive& primitive, const scene::Transform2D& world,
                                std::vector<GpuDrawCommand>& out);
};

}  // namespace orvane::render
