/*
 * Turns a scene graph into flat buffers for WebGL and writes them as JSON. build takes the
 * view-projection matrix and viewport from the camera, flattens the node tree, and appends the
 * vertices and indices of its primitives, already in world space, to two shared buffers. Draw
 * calls are ranges of the index buffer and carry an id; texts go to a list of their own and get no
 * draw call. compile runs build and wraps the JSON, whose fields are described by the Record
 * specialisations, which must stand before the code that reads or writes the records.
 */
#include "orvane/render/webgl_compiler.hpp"

#include <algorithm>
#include <cmath>

#include "codec.hpp"
#include "text_out.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::core::serial {
namespace rd = orvane::render::detail;
using orvane::render::DrawCall;
using orvane::render::WebGlScene;
using orvane::render::WebGlText;
template <> struct Record<WebGlText> {
  static constexpr std::string_view name = "WebGlText";
  static constexpr auto fields = std::make_tuple(
      field("position", &WebGlText::position).with_codec(&rd::read_array<float, 3>, &rd::write_array<float, 3>),
      field("content", &WebGlText::content), field("size", &WebGlText::size),
      field("color", &WebGlText::color).with_codec(&rd::read_array<float, 4>, &rd::write_array<float, 4>),
      field("data_id", &WebGlText::data_id));
};
template <> struct Record<DrawCall> {
  static constexpr std::string_view name = "DrawCall";
  static constexpr auto fields =
      std::make_tuple(field("index_offset", &DrawCall::index_offset), field("index_count", &DrawCall::index_count),
                      field("topology", &DrawCall::topology), field("data_id", &DrawCall::data_id));
};
template <> struct Record<WebGlScene> {
  static constexpr std::string_view name = "WebGlScene";
  static constexpr auto fields = std::make_tuple(
      field("vertices", &WebGlScene::vertices), field("indices", &WebGlScene::indices),
      field("draw_calls", &WebGlScene::draw_calls),
      field("view_projection", &WebGlScene::view_projection)
          .with_codec(&rd::read_array<float, 16>, &rd::write_array<float, 16>),
      field("viewport", &WebGlScene::viewport).with_codec(&rd::read_array<float, 2>, &rd::write_array<float, 2>),
      field("texts", &WebGlScene::texts));
};
}  // namespace orvane::core::serial

namespace orvane::render {

namespace serial = core::serial;

namespace {
// The order must match the values of Topology: write_value indexes this list with the enum value,
// and read_value casts the tag it reads back to the enum.
constexpr std::string_view kTopologyNames[] = {"Triangles", "Lines", "Points"};

using Mat = std::array<double, 16>;  // column-major: row r, column c at 4c + r
double& at(Mat& m, int r, int c) { return m[static_cast<std::size_t>(4 * c + r)]; }
double at(const Mat& m, int r, int c) { return m[static_cast<std::size_t>(4 * c + r)]; }

// The product applies b first, then a.
Mat multiply(const Mat& a, const Mat& b) {
  Mat out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += at(a, r, k) * at(b, k, c);
      at(out, r, c) = sum;
    }
  return out;
}

// The box is centred on the view axis: x from -width/2 to width/2 becomes -1..1. The camera looks
// along -z, so z = -near gives -1 and z = -far gives 1. A negative height flips y.
Mat orthographic(double width, double height, double near, double far) {
  Mat m{};
  at(m, 0, 0) = 2.0 / width;
  at(m, 1, 1) = 2.0 / height;
  at(m, 2, 2) = -2.0 / (far - near);
  at(m, 2, 3) = -(far + near) / (far - near);
  at(m, 3, 3) = 1.0;
  return m;
}

// fov_y is in radians. The -1 in the bottom row makes w equal to -z, so the later division by w
// shrinks distant things; after it, z = -near lands on -1 and z = -far on 1.
Mat perspective(double fov_y, double aspect, double near, double far) {
  Mat m{};
  const double f = 1.0 / std::tan(fov_y / 2.0);
  at(m, 0, 0) = f / aspect;
  at(m, 1, 1) = f;
  at(m, 2, 2) = (far + near) / (near - far);
  at(m, 2, 3) = 2.0 * far * near / (near - far);
  at(m, 3, 2) = -1.0;
  return m;
}

// The camera is a rotation plus a translation: its inverse is the transposed rotation and the
// back-rotated, negated translation.
Mat rigid_inverse(const Mat& t) {
  Mat v{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at(v, r, c) = at(t, c, r);
  // An unrotated camera at (0, 0, 5) gets the translation (0, 0, -5), which brings the camera to
  // the origin.
  for (int r = 0; r < 3; ++r) {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) sum += at(v, r, k) * at(t, k, 3);
    at(v, r, 3) = -sum;
  }
  at(v, 3, 3) = 1.0;
  return v;
}

struct View {
  Mat vp;
  std::array<float, 2> viewport;
};

View view_of(const scene::SceneGraph& graph) {
  if (!graph.camera) {
    // The 800 x 600 canvas with y down: x 0..800 to -1..1 and y 0..600 to 1..-1.
    Mat m = orthographic(800.0, -600.0, -1.0, 1.0);
    at(m, 0, 3) = -1.0;
    at(m, 1, 3) = 1.0;
    // With near -1 and far 1 the formula yields a negative zero; this stores a plain one.
    at(m, 2, 3) = 0.0;
    return {m, {800.0f, 600.0f}};
  }
  const Mat v = rigid_inverse(graph.camera->transform.matrix);
  if (const auto* o = std::get_if<scene::Projection::Orthographic>(&graph.camera->projection.kind)) {
    return {multiply(orthographic(o->width, o->height, o->near, o->far), v),
            {static_cast<float>(o->width), static_cast<float>(o->height)}};
  }
  const auto& p = std::get<scene::Projection::Perspective>(graph.camera->projection.kind);
  // The height is fixed at 600 and the width follows from the aspect: 1.5 gives 900 x 600.
  return {multiply(perspective(p.fov_y, p.aspect, p.near, p.far), v),
          {static_cast<float>(600.0 * p.aspect), 600.0f}};
}

std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

void read_value(serial::Source& s, Topology& v) {
  v = static_cast<Topology>(
      detail::read_unit_tag(s, "enum Topology", {kTopologyNames[0], kTopologyNames[1], kTopologyNames[2]}));
}
void write_value(serial::Sink& s, Topology v) { s.unit_variant(kTopologyNames[static_cast<std::size_t>(v)]); }
void read_value(serial::Source& s, DrawCall& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const DrawCall& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, WebGlText& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const WebGlText& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, WebGlScene& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const WebGlScene& v) { serial::write_record(s, v); }
std::string write_webgl_scene(const WebGlScene& scene) { return serial::write_json(scene); }
WebGlScene read_webgl_scene(std::string_view text) { return serial::read_json<WebGlScene>(text); }

WebGlScene WebGlCompiler::build(const scene::SceneGraph& graph) const {
  WebGlScene out;
  const View view = view_of(graph);
  for (std::size_t i = 0; i < 16; ++i) out.view_projection[i] = static_cast<float>(view.vp[i]);
  out.viewport = view.viewport;

  std::vector<scene::FlatPrimitive3D> flat;
  graph.flatten_node_3d(graph.root_id.view(), scene::Transform3D::identity(), flat);
  for (const auto& e : flat) {
    const Mat& w = e.world.matrix;
    // Appends seven floats, position then colour. The world matrix is applied here in double
    // precision, so one view_projection serves all draw calls; its bottom row is not used, which
    // assumes an affine transform.
    const auto vertex = [&](double x, double y, double z, const scene::Color& c) {
      out.vertices.insert(out.vertices.end(),
                          {static_cast<float>(at(w, 0, 0) * x + at(w, 0, 1) * y + at(w, 0, 2) * z + at(w, 0, 3)),
                           static_cast<float>(at(w, 1, 0) * x + at(w, 1, 1) * y + at(w, 1, 2) * z + at(w, 1, 3)),
                           static_cast<float>(at(w, 2, 0) * x + at(w, 2, 1) * y + at(w, 2, 2) * z + at(w, 2, 3)),
                           c.r, c.g, c.b, c.a});
    };
    // base is the number of the primitive's first vertex and offset its first place in the index
    // buffer. Indices count from the start of the shared vertex buffer, so local ones have base
    // added.
    const std::size_t base = out.vertices.size() / 7, offset = out.indices.size();
    // Ids come from peers: nothing in them acts on the page that shows them.
    const auto id_of = [&] {
      const std::string* data = e.primitive->data_id();
      return detail::display_safe(data ? *data : e.node_id->str());
    };
    // Covers everything from offset to the current end of the indices, so it must come after the
    // primitive's indices are in.
    const auto call = [&](Topology t) {
      out.draw_calls.push_back({u32(offset), u32(out.indices.size() - offset), t, id_of()});
    };
    constexpr scene::Color kBlack{0, 0, 0, 1};
    // Points, lines and rectangles are placed by the node transforms like meshes, so panels
    // placed by translation do not draw over each other.
    if (const auto* p = e.primitive->get_if<scene::prim::Point>()) {
      vertex(p->x, p->y, 0.0, p->fill.value_or(kBlack));
      out.indices.push_back(u32(base));
      call(Topology::Points);
    } else if (const auto* l = e.primitive->get_if<scene::prim::Line>()) {
      // Skipped before any vertex is added, so that no unused vertices stay in the buffer.
      if (l->points.size() < 2) continue;
      for (const auto& q : l->points) vertex(q.x, q.y, 0.0, l->stroke.color);
      // Three points give the pairs (0, 1) and (1, 2), one pair per segment.
      for (std::size_t j = 0; j + 1 < l->points.size(); ++j) out.indices.insert(out.indices.end(), {u32(base + j), u32(base + j + 1)});
      call(Topology::Lines);
    } else if (const auto* r = e.primitive->get_if<scene::prim::Rect>()) {
      const scene::Color c = r->fill.value_or(kBlack);
      vertex(r->x, r->y, 0.0, c);
      vertex(r->x + r->width, r->y, 0.0, c);
      vertex(r->x + r->width, r->y + r->height, 0.0, c);
      vertex(r->x, r->y + r->height, 0.0, c);
      for (std::size_t k : {0, 1, 2, 0, 2, 3}) out.indices.push_back(u32(base + k));
      call(Topology::Triangles);
    } else if (const auto* a = e.primitive->get_if<scene::prim::Arc>()) {
      // A stroked arc is a band of triangles as wide as its stroke; a filled one a fan.
      constexpr int kSteps = 48;
      // The sweep is held to one turn either way and keeps its sign, and with it the direction.
      // clamp lets NaN through, so the test for finite values must follow it.
      const double sweep = std::clamp(a->end_angle - a->start_angle, -2.0 * M_PI, 2.0 * M_PI);
      if (!std::isfinite(sweep) || !std::isfinite(a->radius)) continue;
      if (a->fill) {
        vertex(a->cx, a->cy, 0.0, *a->fill);
        for (int k = 0; k <= kSteps; ++k) {
          const double t = a->start_angle + sweep * k / kSteps;
          vertex(a->cx + a->radius * std::cos(t), a->cy + a->radius * std::sin(t), 0.0, *a->fill);
        }
        // The centre is vertex base and the 49 rim points follow it: the first triangle is base,
        // base + 1, base + 2, and the 48th ends at base + 49.
        for (int k = 0; k < kSteps; ++k) out.indices.insert(out.indices.end(), {u32(base), u32(base + 1 + k), u32(base + 2 + k)});
        call(Topology::Triangles);
      }
      if (a->stroke) {
        // With a fill present, base and offset belong to the fan, so the band keeps its own
        // starts. For the same reason its draw call is pushed directly: call would count the fan's
        // indices again.
        const std::size_t band = out.vertices.size() / 7, from = out.indices.size();
        // Strokes thinner than 1 are drawn 1 wide.
        const double half = std::max(a->stroke->width / 2.0, 0.5);
        for (int k = 0; k <= kSteps; ++k) {
          const double t = a->start_angle + sweep * k / kSteps;
          for (const double r : {a->radius - half, a->radius + half}) vertex(a->cx + r * std::cos(t), a->cy + r * std::sin(t), 0.0, a->stroke->color);
        }
        for (int k = 0; k < kSteps; ++k) {
          // Vertices alternate inner and outer, so step k holds i and i + 1 and the next step i +
          // 2 and i + 3. Two triangles fill the strip between the steps.
          const std::size_t i = band + 2 * static_cast<std::size_t>(k);
          out.indices.insert(out.indices.end(), {u32(i), u32(i + 1), u32(i + 2), u32(i + 1), u32(i + 3), u32(i + 2)});
        }
        out.draw_calls.push_back({u32(from), u32(out.indices.size() - from), Topology::Triangles, id_of()});
      }
    } else if (const auto* g = e.primitive->get_if<scene::prim::Polygon>()) {
      if (g->points.size() < 2) continue;
      for (const auto& q : g->points) vertex(q.x, q.y, 0.0, g->fill);
      const std::size_t n = g->points.size();
      // The modulo closes the outline: three points give (0, 1), (1, 2), (2, 0). The inside is not
      // filled.
      for (std::size_t j = 0; j < n; ++j) out.indices.insert(out.indices.end(), {u32(base + j), u32(base + (j + 1) % n)});
      call(Topology::Lines);
    } else if (const auto* t = e.primitive->get_if<scene::prim::Text>()) {
      // Laid out from its top-left corner, the anchor resolved with about 0.6 of the size per
      // character, as the GPU list does.
      std::string content = detail::display_safe(detail::xml_safe(t->content));
      std::size_t chars = 0;
      // UTF-8 continuation bytes are left out, so a two-byte letter counts once.
      for (const char c : content) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      const double width = 0.6 * t->font_size * static_cast<double>(chars);
      // The anchor's value is read as a 3 x 3 grid, row by row. Value 4 is column 1, row 1: five
      // characters at size 20 are 60 wide, so x moves left by 30 and y up by 10.
      const int column = static_cast<int>(t->anchor) % 3, row = static_cast<int>(t->anchor) / 3;
      const double x = t->x - width * 0.5 * column, y = t->y - t->font_size * 0.5 * row;
      // The square root of the area scale in the x-y plane gives one factor for the font size:
      // scales of 2 and 8 give 4, and a rotation within the plane leaves 1.
      const double k = std::sqrt(std::abs(at(w, 0, 0) * at(w, 1, 1) - at(w, 0, 1) * at(w, 1, 0)));
      out.texts.push_back({{static_cast<float>(at(w, 0, 0) * x + at(w, 0, 1) * y + at(w, 0, 3)),
                            static_cast<float>(at(w, 1, 0) * x + at(w, 1, 1) * y + at(w, 1, 3)), static_cast<float>(at(w, 2, 3))},
                           std::move(content),
                           static_cast<float>(t->font_size * k),
                           {t->color.r, t->color.g, t->color.b, t->color.a},
                           id_of()});
    } else if (const auto* m = e.primitive->get_if<scene::prim::Mesh>()) {
      for (const auto& v : m->vertices) vertex(v.position.x, v.position.y, v.position.z, v.color);
      // Mesh indices count from the mesh's own first vertex: with base 4, index 2 becomes 6.
      for (std::uint32_t i : m->indices) out.indices.push_back(i + u32(base));
      call(Topology::Triangles);
    }
  }
  return out;
}

ModalityOutput WebGlCompiler::compile(const scene::SceneGraph& graph) const {
  return {ModalityOutput::GpuCommands{SharedBytes(write_webgl_scene(build(graph)))}};
}

}  // namespace orvane::render
