// The gate-mesh scene and the pharmacology charts.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "orvane/compiler/math.hpp"
#include "scene_parts.hpp"

namespace orvane::builtin {

using namespace parts;
using render::Easing;
using scene::AnchorPoint;
using scene::LineCap;
using scene::LineJoin;
using scene::SceneGraph;
using scene::SceneNode;

namespace gate_mesh {
namespace {

// Coordinates are in the 900 by 600 picture. The id becomes a scene node id, so fixed_ids reserves
// it against gates of the same name.
struct Zone {
  const char* id;
  const char* label;
  double x, y, w, h;
};
// Neutral site names: the zones stand for the sites of one deployment.
constexpr std::array<Zone, 3> kZones{{
    {"zone-backbone", "Backbone (North Site)", 120, 60, 680, 220},
    {"zone-wan", "WAN (Offsite)", 80, 350, 200, 130},
    {"zone-south", "South Site (South Hub)", 330, 390, 480, 170},
}};

// Offline leaves the switch and shares the grey after it with any value outside the listed states.
// The legend calls this function too, so its dots match the gates.
scene::Color enrollment_color(mesh::GateEnrollment e) {
  switch (e) {
    case mesh::GateEnrollment::Enrolled: return rgba8(166, 227, 161, 255);
    case mesh::GateEnrollment::MeshLive: return rgba8(137, 180, 250, 255);
    case mesh::GateEnrollment::Sovereign: return rgba8(249, 226, 175, 255);
    case mesh::GateEnrollment::Public: return rgba8(250, 179, 135, 255);
    case mesh::GateEnrollment::Offline: break;
  }
  return rgba8(88, 91, 112, 180);
}

// Adding first could overflow for huge coordinates: 1e308 and 1.2e308 would sum to infinity, while
// halving first gives 1.1e308. Smaller values are added first, since halving the tiniest doubles
// loses a bit.
double midpoint(double a, double b) {
  const double half = std::numeric_limits<double>::max() / 2;
  if (std::fabs(a) > half || std::fabs(b) > half) return a / 2 + b / 2;
  return (a + b) / 2;
}

// Returns the first gate with the id, or null. The pointer goes into the caller's vector and is
// valid while that vector is unchanged.
const mesh::MeshNode* find_gate(const std::vector<mesh::MeshNode>& nodes, const std::string& id) {
  for (const auto& n : nodes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

// The direction is part of the id, so a link from a to b and one from b to a get different nodes.
// Both fixed_ids and the scene use this function, which keeps the reserved names equal to the
// drawn ones.
std::string link_id(const mesh::MeshLink& l) { return "wg-" + l.from + "-" + l.to; }

// A gate named like one of the scene's own nodes would replace that node (or become its own
// child), so it takes the prefixed id instead, in the scene and in the animation alike.
std::unordered_set<std::string> fixed_ids(const std::vector<mesh::MeshNode>& nodes,
                                          const std::vector<mesh::MeshLink>& links) {
  std::unordered_set<std::string> ids{"root", "background", "zones", "wg-links", "gates", "title", "legend"};
  for (const auto& z : kZones) ids.insert(z.id);
  // The count must match the number of rows in the legend array of build_gate_mesh_scene; a sixth
  // row there needs a sixth id here.
  for (int i = 0; i < 5; ++i) ids.insert("legend-" + std::to_string(i));
  for (const auto& l : links) {
    // Only links with both gates present are drawn, so only their ids are reserved.
    if (find_gate(nodes, l.from) && find_gate(nodes, l.to)) ids.insert(link_id(l));
  }
  return ids;
}

// A gate called "title" becomes "gate-title", while one called "north" keeps its name. The set
// must come from the same nodes and links in the scene and the animation, or their ids drift
// apart.
std::string gate_node_id(const std::unordered_set<std::string>& fixed, const std::string& id) {
  return fixed.contains(id) ? "gate-" + id : id;
}

}  // namespace

// Gate positions come from the nodes as given; nothing is laid out here. A link with an unknown
// end is skipped, and an empty node list gives the background, the empty groups and a title with a
// message.
SceneGraph build_gate_mesh_scene(const std::vector<mesh::MeshNode>& nodes, const std::vector<mesh::MeshLink>& links) {
  SceneGraph g;
  // The picture is drawn in 900 x 600: its camera shows all of it.
  g.camera = scene::Camera{scene::Transform3D::identity(), scene::Projection::Orthographic{900, 600, -1, 1}};
  const auto fixed = fixed_ids(nodes, links);
  g.add_to_root(SceneNode("background").with_primitive(rect(0, 0, 900, 600, 8, rgba8(30, 30, 46), std::nullopt)));
  g.add_to_root(SceneNode("zones").with_label("Cytoplasm zones"));
  // Without gates the zones and the legend would describe nothing: the picture says why it is
  // empty instead.
  for (const auto& z : nodes.empty() ? std::span<const Zone>() : std::span<const Zone>(kZones)) {
    g.add_node(SceneNode(z.id)
                   .with_label(z.label)
                   .with_primitive(rect(z.x, z.y, z.w, z.h, 12, rgba8(49, 50, 68, 80),
                                        stroke(rgba8(108, 112, 134, 120), 1.0f, LineCap::Butt, LineJoin::Miter), z.id))
                   .with_primitive(text(z.x + 10, z.y + 18, z.label, 12, rgba8(166, 173, 200, 200), AnchorPoint::TopLeft)),
               "zones");
  }
  g.add_to_root(SceneNode("wg-links").with_label("WireGuard overlay"));
  for (const auto& l : links) {
    const auto* a = find_gate(nodes, l.from);
    const auto* b = find_gate(nodes, l.to);
    if (!a || !b) continue;
    const std::string id = link_id(l);
    g.add_node(SceneNode(id)
                   .with_primitive(line({a->x, a->y}, {b->x, b->y}, stroke(rgba8(137, 180, 250, 80), 1.5f), id))
                   .with_primitive(text(midpoint(a->x, b->x), midpoint(a->y, b->y) - 6,
                                        std::to_string(l.latency_ms) + "ms", 9, rgba8(147, 153, 178, 160),
                                        AnchorPoint::BottomCenter)),
               "wg-links");
  }
  g.add_to_root(SceneNode("gates").with_label("Gate nodes"));
  for (const auto& n : nodes) {
    // A gate with all 13 gets a larger disc and a thicker outline. The texts below are placed from
    // radius, so they move with the size: the name starts at 22 + 14 = 36 below the centre, or at
    // 30 for the others.
    const bool full = n.sorvenne_count == 13;
    const double radius = full ? 22 : 16;
    // The scene node may carry the prefixed id, while the disc keeps the gate's own id as its data
    // id.
    SceneNode gate = SceneNode(gate_node_id(fixed, n.id))
                         .with_label(n.label)
                         .with_primitive(point(n.x, n.y, radius, enrollment_color(n.enrollment),
                                               stroke(rgba8(205, 214, 244, 180), full ? 2.5f : 1.5f), n.id))
                         .with_primitive(text(n.x, n.y + radius + 14, n.label, 11, rgba8(205, 214, 244, 220),
                                              AnchorPoint::TopCenter, true));
    // The address is optional and goes 12 below the start of the name, so a gate without one
    // leaves no gap.
    if (n.wg_ip) {
      gate = std::move(gate).with_primitive(
          text(n.x, n.y + radius + 26, *n.wg_ip, 9, rgba8(137, 180, 250, 160), AnchorPoint::TopCenter));
    }
    if (n.sorvenne_count > 0) {
      // Dark on the pale discs, pale on the grey one of an offline gate.
      const bool offline = n.enrollment == mesh::GateEnrollment::Offline;
      gate = std::move(gate).with_primitive(text(n.x, n.y + 4, std::to_string(n.sorvenne_count) + "/13", 10,
                                                 offline ? rgba8(205, 214, 244) : rgba8(30, 30, 46),
                                                 AnchorPoint::TopCenter, true));
    }
    g.add_node(std::move(gate), "gates");
  }
  SceneNode title = SceneNode("title").with_primitive(
      text(450, 25, "Gate Mesh Topology — WireGuard Overlay", 16, rgba8(205, 214, 244), AnchorPoint::TopCenter, true));
  if (nodes.empty()) {
    title = std::move(title).with_primitive(
        text(450, 300, "No gates to show: no ecosystem_manifest.toml was found, or it names no gates", 13,
             rgba8(186, 194, 222), AnchorPoint::Center));
  }
  g.add_to_root(std::move(title));
  g.add_to_root(SceneNode("legend").with_label("Enrollment legend"));
  // The empty legend group stays in the scene, but its rows would all count 0, so they are left
  // out.
  if (nodes.empty()) return g;
  // Each state with the number of gates in it: a gate is drawn in its state's colour whatever
  // its composition count.
  static const std::array<std::pair<mesh::GateEnrollment, const char*>, 5> legend{{
      {mesh::GateEnrollment::Enrolled, "Enrolled"},
      {mesh::GateEnrollment::MeshLive, "Mesh Live"},
      {mesh::GateEnrollment::Sovereign, "Sovereign Relay"},
      {mesh::GateEnrollment::Public, "Public Relay"},
      {mesh::GateEnrollment::Offline, "Offline"},
  }};
  for (std::size_t i = 0; i < legend.size(); ++i) {
    // Rows run from y 500 to 572, within the picture's height of 600; a sixth at 590 would nearly
    // touch the edge.
    const double y = 500 + 18.0 * static_cast<double>(i);
    const auto count =
        std::count_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.enrollment == legend[i].first; });
    g.add_node(SceneNode("legend-" + std::to_string(i))
                   .with_primitive(point(30, y, 5, enrollment_color(legend[i].first), std::nullopt))
                   .with_primitive(text(42, y + 3, fmt::format("{} ({})", legend[i].second, count), 10,
                                        rgba8(186, 194, 222, 200), AnchorPoint::TopLeft)),
               "legend");
  }
  return g;
}

// Gates light up in list order, 1.5 apart. Gate 2 starts to brighten at 3.0, grows at 3.5 and
// shrinks from 3.9, just when the growth of 0.4 is over. An empty list gives an empty sequence.
render::Sequence build_enrollment_animation(const std::vector<mesh::MeshNode>& nodes,
                                            const std::vector<mesh::MeshLink>& links) {
  const auto fixed = fixed_ids(nodes, links);
  render::Sequence::Sequential s;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const double t = 1.5 * static_cast<double>(i);
    const std::string id = gate_node_id(fixed, nodes[i].id);
    s.animations.push_back(opacity(id, 0.4f, 1.0f, 1.0, Easing::EaseInOut, t));
    s.animations.push_back(scale(id, 1.0, 1.3, 0.4, Easing::EaseOut, t + 0.5));
    s.animations.push_back(scale(id, 1.3, 1.0, 0.3, Easing::EaseIn, t + 0.9));
  }
  return render::Sequence{std::move(s)};
}

// This overload and the animation one below each run their own discover, so their ids agree as
// long as both calls find the same gates and links. The local topology lives until the scene is
// built.
SceneGraph build_gate_mesh_scene() {
  const auto topology = mesh::ManifestMeshTopology::discover();
  return build_gate_mesh_scene(topology.nodes(), topology.links());
}

render::Sequence build_enrollment_animation() {
  const auto topology = mesh::ManifestMeshTopology::discover();
  return build_enrollment_animation(topology.nodes(), topology.links());
}

}  // namespace gate_mesh

namespace marrasol {
namespace {

// The plot area shared by the charts: x from 80 to 580, y from 60 to 380. Screen y grows downward,
// so a value is placed by subtracting from kBottom.
constexpr double kLeft = 80, kBottom = 380, kWidth = 500, kHeight = 320;

// Takes start, end and step for x, then for y. The markers in the charts below convert values by
// hand with the same constants and repeat these ranges as numbers, so a changed range must be
// changed there too.
compiler::Axes chart_axes(double x0, double x1, double xs, double y0, double y1, double ys) {
  compiler::Axes a;
  a.x_range = {x0, x1};
  a.x_step = xs;
  a.y_range = {y0, y1};
  a.y_step = ys;
  a.origin = {kLeft, kBottom};
  a.size = {kWidth, kHeight};
  a.color = rgba8(166, 173, 200);  // reads on the dark ground
  a.font_size = 11;
  a.show_labels = true;
  return a;
}

// f is a plain function pointer, so it can hold no state. It receives x in axis units, which for
// the two dose charts is the exponent, not the dose.
SceneNode curve(const char* id, const char* label, const compiler::Axes& axes, double (*f)(double), scene::Color color,
                float width) {
  auto plot = compiler::FunctionPlot::sample(axes, f, stroke(color, width));
  return SceneNode(id).with_label(label).with_primitives(plot.to_primitives());
}

SceneNode title(const char* id, const char* content) {
  return SceneNode(id).with_label("Title").with_primitive(
      text(330, 20, content, 16, rgba8(205, 214, 244), AnchorPoint::TopCenter, true));
}

SceneNode axis_labels(const char* id, const char* x_label, const char* y_label) {
  const auto c = rgba8(166, 173, 200);
  return SceneNode(id)
      .with_label("Axis Labels")
      .with_primitive(text(330, 400, x_label, 12, c, AnchorPoint::TopCenter))
      // Above the top of the y axis, clear of its tick labels.
      .with_primitive(text(kLeft - 8, kBottom - kHeight - 9, y_label, 12, c, AnchorPoint::BottomLeft));
}

// The sum of the two terms that pk_alpha and pk_beta draw alone, 80 + 20 = 100 at t = 0. The
// constants are repeated, so a change has to be made in both places.
double pk_total(double t) { return 80 * std::exp(-1.5 * t) + 20 * std::exp(-0.15 * t); }
double pk_alpha(double t) { return 80 * std::exp(-1.5 * t); }
double pk_beta(double t) { return 20 * std::exp(-0.15 * t); }
// x is the base-10 logarithm of the dose. At x = -7 the ratio is 1 and the result is 5 + 95 / 2 =
// 52.5, the point marked in the IC50 chart. Small doses approach 100 and large ones 5.
double hill(double x) { return 5 + (100.0 - 5) / (1 + std::pow(std::pow(10.0, x) / 1e-7, 1.2)); }
// A hump is added to a falling curve. The hump peaks at r = 1, or x = -8, adding 25 for a total of
// about 125. At x = -5 it has vanished and the falling part is at 50. The result is kept from
// going below 0.
double hormesis_response(double x) {
  const double d = std::pow(10.0, x);
  const double r = d / 1e-8;
  return std::max(0.0, 25 * r * std::exp(1 - r) + 100 - 100 / (1 + std::pow(1e-5 / d, 1.5)));
}

// The fades are gathered in the order given, and each keeps its own offset.
render::Sequence fades(std::initializer_list<render::Animation> list) {
  return render::Sequence{render::Sequence::Sequential{std::vector<render::Animation>(list)}};
}

}  // namespace

SceneGraph pk_decay::build_pk_decay_scene() {
  const auto axes = chart_axes(0, 24, 4, 0, 110, 20);
  SceneGraph g;
  g.add_to_root(dark_ground());
  g.add_to_root(SceneNode("pk-axes").with_label("PK Axes").with_primitives(axes.to_primitives()));
  g.add_to_root(curve("pk-total", "Total Concentration", axes, pk_total, rgba8(148, 226, 213), 2.5f));
  g.add_to_root(curve("pk-alpha", "α Phase (Distribution)", axes, pk_alpha, rgba8(137, 180, 250, 120), 1.5f));
  g.add_to_root(curve("pk-beta", "β Phase (Elimination)", axes, pk_beta, rgba8(245, 194, 231, 120), 1.5f));
  // This is ln 2 / 0.15 rounded, the half-life of the slow term in pk_beta, so it must follow a
  // change to that rate.
  const double t_half = 4.62;
  const double px = kLeft + t_half / 24 * kWidth;
  // The marker lies on the total curve. There the fast term is down to about 0.08 and the slow one
  // is near 10, so the point lands at about (176, 351).
  const double py = kBottom - pk_total(t_half) / 110 * kHeight;
  const auto gold = rgba8(249, 226, 175);
  g.add_to_root(SceneNode("pk-annotation")
                    .with_label("Half-Life Marker")
                    .with_primitive(point(px, py, 5, gold, std::nullopt, "pk-t-half"))
                    .with_primitive(text(px + 10, py - 8, fmt::format("t½β = {:.1f}h", t_half), 11, gold,
                                         AnchorPoint::BottomLeft, true)));
  g.add_to_root(title("pk-title", "Two-Compartment PK Decay"));
  g.add_to_root(axis_labels("pk-labels", "Time (hours)", "C (ng/mL)"));
  struct Row {
    double y;
    scene::Color color;
    const char* label;
  };
  const std::array<Row, 3> rows{{{50, rgba8(148, 226, 213), "C(t) total"},
                                 {68, rgba8(137, 180, 250, 180), "α (distribution)"},
                                 {86, rgba8(245, 194, 231, 180), "β (elimination)"}}};
  SceneNode legend = SceneNode("pk-legend").with_label("Legend");
  for (const auto& r : rows) {
    legend = std::move(legend)
                 .with_primitive(line({490, r.y}, {510, r.y}, stroke(r.color, 2, LineCap::Round, LineJoin::Miter)))
                 .with_primitive(text(515, r.y, r.label, 10, rgba8(166, 173, 200), AnchorPoint::CenterLeft));
  }
  g.add_to_root(std::move(legend));
  return g;
}

SceneGraph ic50::build_ic50_scene() {
  const auto axes = chart_axes(-10, -4, 1, 0, 110, 20);
  SceneGraph g;
  g.add_to_root(dark_ground());
  g.add_to_root(SceneNode("ic50-axes").with_label("IC50 Axes").with_primitives(axes.to_primitives()));
  g.add_to_root(curve("ic50-curve", "Dose-Response Curve", axes, hill, rgba8(137, 180, 250), 2.5f));
  const double mx = kLeft + (-7.0 + 10) / 6 * kWidth;
  // The guides meet at hill's midpoint, x = -7 and 52.5, which is about (330, 227) on screen.
  // These numbers and the 100 nM in the label (1e-7 M) are written out, so new constants in hill
  // need new ones here.
  const double my = kBottom - 52.5 / 110 * kHeight;
  const auto guide = stroke(rgba8(166, 173, 200, 180), 1, LineCap::Butt, LineJoin::Miter);
  g.add_to_root(SceneNode("ic50-annotation")
                    .with_label("IC50 Marker")
                    .with_primitive(line({kLeft, my}, {mx, my}, guide, "ic50-hline"))
                    .with_primitive(line({mx, my}, {mx, kBottom}, guide, "ic50-vline"))
                    .with_primitive(text(mx + 8, my - 12, fmt::format("IC₅₀ = {} nM", 100), 12, rgba8(245, 194, 231),
                                         AnchorPoint::BottomLeft, true)));
  g.add_to_root(title("ic50-title", "IC₅₀ Dose-Response (Hill Equation)"));
  g.add_to_root(axis_labels("ic50-labels", "log₁₀[Inhibitor] (M)", "% Response"));
  return g;
}

SceneGraph hormesis::build_hormesis_scene() {
  const auto axes = chart_axes(-11, -3, 1, 0, 140, 20);
  SceneGraph g;
  g.add_to_root(dark_ground());
  g.add_to_root(SceneNode("hormesis-axes").with_label("Hormesis Axes").with_primitives(axes.to_primitives()));
  // The response level 100 on an axis that ends at 140: 380 - 228.6 gives about 151.4.
  const double base_y = kBottom - 100.0 / 140 * kHeight;
  g.add_to_root(SceneNode("hormesis-baseline")
                    .with_label("Baseline")
                    .with_primitive(line({kLeft, base_y}, {kLeft + kWidth, base_y},
                                         stroke(rgba8(108, 112, 134, 150), 1, LineCap::Butt, LineJoin::Miter),
                                         "baseline-100"))
                    .with_primitive(text(585, base_y, "control", 9, rgba8(147, 153, 178, 200), AnchorPoint::CenterLeft,
                                         false, true)));
  g.add_to_root(curve("hormesis-curve", "Hormesis Response", axes, hormesis_response, rgba8(166, 227, 161), 2.5f));
  // The labels are placed by hand for this axis. x 267.5 is 80 + 3 / 8 * 500, the exponent -8
  // where the hump peaks, and 455 is the exponent -5, where the curve has fallen to half. Changing
  // the range or hormesis_response moves the curve but not these texts.
  g.add_to_root(SceneNode("hormesis-zones")
                    .with_label("Response Zones")
                    .with_primitive(text(267.5, 80.71428571428572, "stimulation", 10, rgba8(166, 227, 161, 200),
                                         AnchorPoint::BottomCenter, false, true))
                    .with_primitive(text(455, 330, "inhibition", 10, rgba8(243, 139, 168, 200), AnchorPoint::TopCenter,
                                         false, true)));
  g.add_to_root(title("hormesis-title", "Hormesis — Biphasic Dose-Response"));
  g.add_to_root(axis_labels("hormesis-labels", "log₁₀[Dose] (M)", "% Response"));
  return g;
}

// The targets are the ids given to the curves in build_pk_decay_scene. The total starts first, and
// its two terms follow 0.3 later with shorter fades.
render::Sequence build_pk_decay_animation() {
  return fades({opacity("pk-total", 0, 1, 1.5, Easing::EaseOut, 0), opacity("pk-alpha", 0, 1, 1.0, Easing::EaseIn, 0.3),
                opacity("pk-beta", 0, 1, 1.0, Easing::EaseIn, 0.3)});
}
render::Sequence build_ic50_sweep_animation() { return fades({opacity("ic50-curve", 0, 1, 2.0, Easing::EaseInOut, 0.5)}); }
render::Sequence build_hormesis_sweep_animation() {
  return fades({opacity("hormesis-curve", 0, 1, 2.5, Easing::EaseInOut, 0.5)});
}
// The target is the grid node of the tissue lattice scene, so the cells appear together; the
// legend and titles are separate nodes and are not faded.
render::Sequence build_tissue_diffusion_animation() {
  return fades({opacity("tissue-grid", 0, 1, 3.0, Easing::EaseInOut, 0.3)});
}

}  // namespace marrasol

}  // namespace orvane::builtin
