/*
 * Compiles a scene graph into a flat list of GPU draw commands and converts such lists to and from
 * JSON. A list opens with a viewport and a clear command, followed by the commands for the
 * flattened primitives. The transform that fits the scene to the viewport is combined with each
 * primitive's world transform before compile_primitive runs, so commands carry final positions and
 * need no matrix. The provenance variant takes the same path but also records which node and data
 * id each command came from.
 */
#include "orvane/render/gpu_compiler.hpp"

#include <algorithm>
#include <cmath>

#include "codec.hpp"
#include "text_out.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::render {
namespace serial = core::serial;

template <std::size_t N> void read_value(serial::Source& s, FloatArray<N>& v) { detail::read_array(s, v.v); }
template <std::size_t N> void write_value(serial::Sink& s, const FloatArray<N>& v) { detail::write_array(s, v.v); }
// The template bodies are defined in this file, so code elsewhere links against these
// instantiations. A new array size needs its own read and write lines here.
template void read_value(serial::Source&, FloatArray<2>&);
template void read_value(serial::Source&, FloatArray<3>&);
template void read_value(serial::Source&, FloatArray<4>&);
template void write_value(serial::Sink&, const FloatArray<2>&);
template void write_value(serial::Sink&, const FloatArray<3>&);
template void write_value(serial::Sink&, const FloatArray<4>&);

}  // namespace orvane::render

namespace orvane::core::serial {

using G = orvane::render::GpuDrawCommand;
using orvane::render::Rgba;
using orvane::render::Vec2f;
using orvane::render::Vec3f;

template <> struct Record<G::Circle> {
  // This name is separate from the tag in the JSON, which write_value takes from kCommandNames.
  static constexpr std::string_view name = "variant GpuDrawCommand::Circle";
  static constexpr auto fields = std::make_tuple(
      field("center", &G::Circle::center),
      field("radius", &G::Circle::radius),
      field("color", &G::Circle::color));
};
template <> struct Record<G::Polyline> {
  static constexpr std::string_view name = "variant GpuDrawCommand::Polyline";
  static constexpr auto fields = std::make_tuple(
      field("vertices", &G::Polyline::vertices),
      field("color", &G::Polyline::color),
      field("width", &G::Polyline::width), field("closed", &G::Polyline::closed));
};
template <> struct Record<G::FillRect> {
  static constexpr std::string_view name = "variant GpuDrawCommand::FillRect";
  static constexpr auto fields = std::make_tuple(
      field("min", &G::FillRect::min),
      field("max", &G::FillRect::max),
      field("color", &G::FillRect::color),
      field("corner_radius", &G::FillRect::corner_radius));
};
template <> struct Record<G::Mesh> {
  static constexpr std::string_view name = "variant GpuDrawCommand::Mesh";
  static constexpr auto fields = std::make_tuple(
      field("vertices", &G::Mesh::vertices),
      field("indices", &G::Mesh::indices),
      field("colors", &G::Mesh::colors));
};
template <> struct Record<G::SetViewport> {
  static constexpr std::string_view name = "variant GpuDrawCommand::SetViewport";
  static constexpr auto fields =
      std::make_tuple(field("x", &G::SetViewport::x), field("y", &G::SetViewport::y),
                      field("width", &G::SetViewport::width), field("height", &G::SetViewport::height));
};
template <> struct Record<G::Clear> {
  static constexpr std::string_view name = "variant GpuDrawCommand::Clear";
  static constexpr auto fields = std::make_tuple(
      field("color", &G::Clear::color));
};

template <> struct Record<G::Text> {
  static constexpr std::string_view name = "variant GpuDrawCommand::Text";
  static constexpr auto fields = std::make_tuple(field("position", &G::Text::position), field("content", &G::Text::content),
                                                 field("size", &G::Text::size), field("color", &G::Text::color));
};

using orvane::render::GpuCommandWithProvenance;
using orvane::render::GpuProvenanceEntry;
using orvane::render::GpuProvenanceMap;
template <> struct Record<GpuCommandWithProvenance> {
  static constexpr std::string_view name = "GpuCommandWithProvenance";
  static constexpr auto fields = std::make_tuple(
      field("node_id", &GpuCommandWithProvenance::node_id), field("data_id", &GpuCommandWithProvenance::data_id),
      field("command", &GpuCommandWithProvenance::command),
      field("primitive_index", &GpuCommandWithProvenance::primitive_index));
};
template <> struct Record<GpuProvenanceEntry> {
  static constexpr std::string_view name = "GpuProvenanceEntry";
  static constexpr auto fields = std::make_tuple(
      field("node_id", &GpuProvenanceEntry::node_id), field("data_id", &GpuProvenanceEntry::data_id),
      field("command_index", &GpuProvenanceEntry::command_index),
      field("primitive_index", &GpuProvenanceEntry::primitive_index));
};
template <> struct Record<GpuProvenanceMap> {
  static constexpr std::string_view name = "GpuProvenanceMap";
  static constexpr auto fields = std::make_tuple(field("entries", &GpuProvenanceMap::entries));
};

}  // namespace orvane::core::serial

namespace orvane::render {

namespace {
// Indexed by the variant's index on writing and searched for the tag on reading, so the order must
// follow the alternatives of GpuDrawCommand.
constexpr std::string_view kCommandNames[] = {"Circle", "Polyline", "FillRect", "Mesh", "SetViewport", "Clear", "Text"};
// Drawn on white: the scene's default black ink reads on it.
constexpr Rgba kClearColor{{1, 1, 1, 1}};

template <std::size_t I> void read_body(serial::Source& s, GpuDrawCommand& out) {
  std::variant_alternative_t<I, decltype(out.value)> body;
  serial::read_record(s, body);
  out.value = std::move(body);
}
template <std::size_t... I>
void read_body_at(serial::Source& s, GpuDrawCommand& out, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? read_body<I>(s, out) : void()), ...);
}

// Callers apply the transform first, in double, and narrow to float here, so rounding comes after
// the matrix arithmetic.
Vec2f f2(scene::Point2D p) { return {{static_cast<float>(p.x), static_cast<float>(p.y)}}; }
Rgba rgba(const scene::Color& c) { return {{c.r, c.g, c.b, c.a}}; }
}  // namespace

void read_value(serial::Source& s, GpuDrawCommand& v) {
  const std::size_t index = detail::read_struct_tag(
      s, "enum GpuDrawCommand",
      {kCommandNames[0], kCommandNames[1], kCommandNames[2], kCommandNames[3], kCommandNames[4], kCommandNames[5],
       kCommandNames[6]});
  read_body_at(s, v, index, std::make_index_sequence<7>{});
  detail::end_tag(s);
}

// Each alternative has a field table, so a command is written as a name with a record body and
// there is no bare-name form.
void write_value(serial::Sink& s, const GpuDrawCommand& v) {
  s.variant_begin(kCommandNames[v.value.index()]);
  std::visit([&](const auto& body) { serial::write_record(s, body); }, v.value);
  s.variant_end();
}

void read_value(serial::Source& s, GpuCommandWithProvenance& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, GpuProvenanceEntry& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, GpuProvenanceMap& v) { serial::read_record(s, v); }

std::string write_gpu_commands(const std::vector<GpuDrawCommand>& commands) { return serial::write_json(commands); }
std::vector<GpuDrawCommand> read_gpu_commands(std::string_view text) {
  return serial::read_json<std::vector<GpuDrawCommand>>(text);
}

// A linear search that returns a pointer into entries, valid only until that vector changes. In a
// map from compile_with_provenance, indices 0 and 1 give null, because the viewport and clear
// commands are not registered.
const GpuProvenanceEntry* GpuProvenanceMap::query_command(std::size_t command_index) const {
  for (const auto& e : entries)
    if (e.command_index == command_index) return &e;
  return nullptr;
}

// Appends at most one command per primitive, and none for a kind it does not handle.
// compile_with_provenance depends on that limit, as it keeps only the first command. The transform
// w must already include the fit to the viewport.
void GpuCompiler::compile_primitive(const scene::Primitive& primitive, const scene::Transform2D& w,
                                    std::vector<GpuDrawCommand>& out) {
  const auto points = [&](const std::vector<scene::Point2D>& pts) {
    std::vector<Vec2f> v;
    v.reserve(pts.size());
    for (const auto& p : pts) v.push_back(f2(w.apply(p)));
    return v;
  };
  // Sizes scale as the node transforms scale the positions.
  const double k = std::sqrt(std::abs(w.a * w.d - w.b * w.c));
  // The factor k is the square root of the area scale, which gives one size factor even when the
  // axes differ: scaling by 2 and 8 gives 4. The absolute value keeps it real for mirrored
  // transforms.
  if (const auto* p = primitive.get_if<scene::prim::Point>()) {
    // A point without a fill is drawn in opaque black.
    out.push_back({gpu::Circle{f2(w.apply(p->x, p->y)), static_cast<float>(p->radius * k),
                               p->fill ? rgba(*p->fill) : Rgba{{0, 0, 0, 1}}}});
  } else if (const auto* l = primitive.get_if<scene::prim::Line>()) {
    out.push_back({gpu::Polyline{points(l->points), rgba(l->stroke.color), static_cast<float>(l->stroke.width * k), l->closed}});
  } else if (const auto* r = primitive.get_if<scene::prim::Rect>()) {
    // A missing fill becomes fully transparent, unlike the point's black, so the rectangle still
    // produces a command and a provenance entry.
    out.push_back({gpu::FillRect{f2(w.apply(r->x, r->y)), f2(w.apply(r->x + r->width, r->y + r->height)),
                                 r->fill ? rgba(*r->fill) : Rgba{{0, 0, 0, 0}}, static_cast<float>(r->corner_radius)}});
  } else if (const auto* g = primitive.get_if<scene::prim::Polygon>()) {
    // A filled shape is expressed as a closed polyline of width zero, as for the filled arc below.
    out.push_back({gpu::Polyline{points(g->points), rgba(g->fill), 0.0f, true}});
  } else if (const auto* a = primitive.get_if<scene::prim::Arc>()) {
    // An arc as the 33-point polyline the braille display draws, filled as a closed outline
    // when it has a fill, else stroked.
    std::vector<scene::Point2D> pts;
    // The bound is inclusive, so 33 points make 32 segments and both end angles are hit. From 0 to
    // 1, i = 8 gives 0.25 and i = 32 gives 1.
    for (int i = 0; i <= 32; ++i) {
      const double t = a->start_angle + (a->end_angle - a->start_angle) * i / 32.0;
      // Points are computed in the primitive's own coordinates and transformed afterwards, so
      // uneven scaling turns the arc into part of an ellipse.
      pts.push_back({a->cx + a->radius * std::cos(t), a->cy + a->radius * std::sin(t)});
    }
    // A fill takes precedence over a stroke. An arc with neither adds no command.
    if (a->fill) out.push_back({gpu::Polyline{points(pts), rgba(*a->fill), 0.0f, true}});
    else if (a->stroke) out.push_back({gpu::Polyline{points(pts), rgba(a->stroke->color), static_cast<float>(a->stroke->width * k), false}});
  } else if (const auto* t = primitive.get_if<scene::prim::Text>()) {
    // The renderer lays the run out from its top-left corner: the anchor is resolved here with
    // a width of about 0.6 of the size per character.
    const scene::Point2D at = w.apply(t->x, t->y);
    // Text is as large as the node transforms draw the rest: a scaled panel's labels shrink
    // with it. Controls and reading-order overrides never reach the renderer.
    const double size = t->font_size * k;
    // The same cleaned string is measured and emitted, so the width estimate matches the text that
    // is sent.
    const std::string content = detail::display_safe(detail::xml_safe(t->content));
    std::size_t chars = 0;
    // Counts UTF-8 characters by skipping continuation bytes, so a character of four bytes adds
    // one and not four.
    for (const char c : content) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const double width = 0.6 * size * static_cast<double>(chars);
    // Anchors are listed row by row, left to right: the index gives the column and the row.
    const int column = static_cast<int>(t->anchor) % 3, row = static_cast<int>(t->anchor) / 3;
    // Columns shift left by none, half or all of the width, and rows shift up likewise by the
    // size. Five characters of size 10 are about 30 wide; anchor index 5 is column 2, row 1, so a
    // point at (100, 50) gives the corner (70, 45).
    const scene::Point2D corner{at.x - width * 0.5 * column, at.y - size * 0.5 * row};
    out.push_back({gpu::Text{f2(corner), content, static_cast<float>(size), rgba(t->color)}});
  } else if (const auto* m = primitive.get_if<scene::prim::Mesh>()) {
    gpu::Mesh cmd;
    // Positions and colours are pushed together, so both lists keep the same length and the
    // source's order. That order is what lets the indices be copied unchanged. The transform is
    // two-dimensional, so z passes through as it is.
    for (const auto& v : m->vertices) {
      const scene::Point2D q = w.apply(v.position.x, v.position.y);
      cmd.vertices.push_back({{static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(v.position.z)}});
      cmd.colors.push_back(rgba(v.color));
    }
    cmd.indices = m->indices;
    out.push_back({std::move(cmd)});
  }
}

namespace {
/// Scene to viewport pixels: a scene that carries its extent fills the viewport, centred and
/// kept in proportion; any other is drawn in scene units.
scene::Transform2D fit_viewport(const scene::SceneGraph& graph, double width, double height) {
  // Only an orthographic camera counts as carrying an extent.
  if (!graph.camera || !std::holds_alternative<scene::Projection::Orthographic>(graph.camera->projection.kind)) {
    return scene::Transform2D::identity();
  }
  const detail::Canvas c = detail::canvas_of(graph);
  // The smaller ratio keeps the whole canvas visible. A 200 by 100 canvas in an 800 by 600
  // viewport has ratios 4 and 6, so k is 4, the picture is 400 high and 100 is left above and
  // below.
  const double k = std::min(width / c.width, height / c.height);
  // The negated comparison also catches NaN. An infinite k arises when the canvas has neither
  // width nor height.
  if (!(k > 0.0) || !std::isfinite(k)) return scene::Transform2D::identity();
  // Half the spare room centres the picture, and subtracting k times the canvas origin moves that
  // origin to the margin. With k = 4, no spare width and an origin at x = 10, the shift is -40, so
  // scene x = 10 lands on 0.
  return {k, 0.0, (width - k * c.width) / 2.0 - k * c.x, 0.0, k, (height - k * c.height) / 2.0 - k * c.y};
}
}  // namespace

std::vector<GpuDrawCommand> GpuCompiler::commands(const scene::SceneGraph& graph) const {
  std::vector<GpuDrawCommand> out;
  out.push_back({gpu::SetViewport{0.0f, 0.0f, viewport_width, viewport_height}});
  // Has to come before the primitives, since a later clear would wipe what they drew.
  out.push_back({gpu::Clear{kClearColor}});
  const scene::Transform2D fit = fit_viewport(graph, viewport_width, viewport_height);
  // The product applies the world transform first and the fit second.
  for (const scene::FlatPrimitive& e : graph.flatten()) compile_primitive(*e.primitive, fit * e.world, out);
  return out;
}

// The payload is JSON text in the form that read_gpu_commands accepts.
ModalityOutput GpuCompiler::compile(const scene::SceneGraph& graph) const {
  return {ModalityOutput::GpuCommands{SharedBytes(write_gpu_commands(commands(graph)))}};
}

GpuCompiler::WithProvenance GpuCompiler::compile_with_provenance(const scene::SceneGraph& graph) const {
  WithProvenance result;
  // The two set-up commands carry no ids. Their primitive index 0 is also that of the first drawn
  // primitive, so the absent node id is what tells them apart.
  result.commands.push_back({std::nullopt, std::nullopt, {gpu::SetViewport{0.0f, 0.0f, viewport_width, viewport_height}}, 0});
  result.commands.push_back({std::nullopt, std::nullopt, {gpu::Clear{kClearColor}}, 0});
  std::vector<scene::FlatPrimitiveWithId> flat;
  // The fit goes in as the transform above the root, so each e.world already contains it and must
  // not be multiplied by it again.
  graph.flatten_node(graph.root_id.view(), fit_viewport(graph, viewport_width, viewport_height), flat);
  // Counts only primitives that gave a command. The first drawn one gets command index 2 and
  // primitive index 0; if the next gives nothing, the one after it gets 3 and 1.
  std::size_t produced = 0;
  std::vector<GpuDrawCommand> one;
  for (const auto& e : flat) {
    // The buffer is reused, and its front was moved from in the previous round, so it must be
    // emptied first.
    one.clear();
    compile_primitive(*e.primitive, e.world, one);
    if (one.empty()) continue;
    const std::string* data = e.primitive->data_id();
    const std::optional<std::string> data_id = data ? std::optional<std::string>(*data) : std::nullopt;
    // Taken before the push, when the size equals the position the new command will have.
    const std::size_t index = result.commands.size();
    result.commands.push_back({e.node_id->str(), data_id, std::move(one.front()), produced});
    result.map.register_entry({e.node_id->str(), data_id, index, produced});
    ++produced;
  }
  return result;
}

}  // namespace orvane::render
