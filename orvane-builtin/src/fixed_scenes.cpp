// The layer cross-section, the composition diagram and the tissue lattice.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "scene_parts.hpp"

namespace orvane::builtin {

using namespace parts;
using scene::AnchorPoint;
using scene::LineCap;
using scene::LineJoin;
using scene::SceneGraph;
using scene::SceneNode;
using render::Easing;

// Channels are divided by 255 without clamping, so callers keep them within 0 to 255; 51 becomes
// 0.2.
scene::Color rgba8(int r, int g, int b, int a) {
  return scene::Color{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
                      static_cast<float>(a) / 255.0f};
}

namespace vashtel {
namespace {
// A horizontal band of the cross-section. Its id is what Machine::layer refers to, and top and
// height also fix the y of the machines inside it.
struct Layer {
  const char* id;
  const char* label;
  scene::Color fill;
  double top;
  double height;
};
// Only x is stored; build_vashtel_scene takes y from the centre of the band named by layer.
struct Machine {
  const char* id;
  const char* layer;
  double x;
  scene::Color color;
  // Where the name goes from the node's centre: below it, or beside it where a relay line
  // leaves the node downward.
  double label_dx = 0, label_dy = 22;
  AnchorPoint label_anchor = AnchorPoint::TopCenter;
};
// The ends name machines by id, but start and end repeat the machines' centres as plain numbers.
// Moving a machine or a band means changing these points too.
struct Hop {
  const char* from;
  const char* to;
  scene::Point2D start;
  scene::Point2D end;
  // Beside the hop's line, clear of it, of the nodes and of the other labels.
  scene::Point2D label;
  AnchorPoint anchor;
};
// Built on the first call and shared by later ones. The bands run from top to bottom with gaps of
// 10: the first ends at 10 + 80 = 90 and the second starts at 100.
const std::array<Layer, 5>& layers() {
  static const std::array<Layer, 5> v{{
      // Dark tints of the bands' hues: the labels, nodes and relay texts on them stay readable.
      {"extracellular", "Extracellular (Dark Forest)", on_dark(49, 50, 68, 0.6), 10, 80},
      {"outer", "Outer Membrane (Signal/Relay/Surface)", on_dark(88, 91, 112, 0.3), 100, 80},
      {"periplasm", "Periplasm (VPS relay, routing, telemetry)", on_dark(108, 112, 134, 0.3), 190, 90},
      {"plasma", "Plasma Membrane (Gate firewall)", on_dark(137, 180, 250, 0.18), 290, 70},
      {"cytoplasm", "Cytoplasm (Full SORVENNE, 13 veltans, UDS IPC)", on_dark(166, 227, 161, 0.22), 370, 120},
  }};
  return v;
}
// Each hop starts where the one before it ends, and the array order sets both the step numbers and
// the animation times. The first start is gate-user's centre: x 400, and y 370 + 120 / 2 = 430.
const std::array<Hop, 4> kHops{{
    {"gate-user", "inner-proxy", {400, 430}, {250, 235}, {337, 332}, AnchorPoint::CenterLeft},
    {"inner-proxy", "membrane-wall", {250, 235}, {400, 235}, {325, 241}, AnchorPoint::TopCenter},
    {"membrane-wall", "outer-proxy", {400, 235}, {550, 140}, {487, 196}, AnchorPoint::CenterLeft},
    {"outer-proxy", "upstream", {550, 140}, {600, 50}, {590, 112}, AnchorPoint::CenterLeft},
}};
}  // namespace

// Groups are added to the root before the nodes that name them as parent. The "vps-" and
// "relay-step-" ids made here are the targets of build_vashtel_relay_animation, so the two
// functions must change together.
SceneGraph build_vashtel_scene() {
  SceneGraph g;
  g.add_to_root(dark_ground());
  const auto light = rgba8(205, 214, 244, 255);
  SceneNode layer_group = SceneNode("layers").with_label("Vashtel membrane layers");
  std::vector<SceneNode> children;
  for (const auto& l : layers()) {
    children.push_back(SceneNode(std::string("layer-") + l.id)
                           .with_label(l.label)
                           .with_primitive(rect(30, l.top, 740, l.height, 4, l.fill,
                                                stroke(rgba8(205, 214, 244, 100), 1, LineCap::Butt, LineJoin::Miter), l.id))
                           .with_primitive(text(50, l.top + 16, l.label, 12, light, AnchorPoint::TopLeft, true)));
  }
  g.add_to_root(std::move(layer_group));
  for (auto& c : children) g.add_node(std::move(c), "layers");

  static const std::array<Machine, 6> machines{{
      {"outer-proxy", "outer", 550, rgba8(250, 179, 135)},
      {"membrane-wall", "periplasm", 400, rgba8(249, 226, 175)},
      {"inner-proxy", "periplasm", 250, rgba8(245, 194, 231), -20, 0, AnchorPoint::CenterRight},
      {"gate-primary", "cytoplasm", 200, rgba8(166, 227, 161)},
      {"gate-user", "cytoplasm", 400, rgba8(166, 227, 161)},
      {"upstream", "extracellular", 600, rgba8(186, 194, 222, 200), 20, 0, AnchorPoint::CenterLeft},
  }};
  g.add_to_root(SceneNode("vps-nodes").with_label("Physical nodes"));
  for (const auto& m : machines) {
    // This value stays only if the machine's layer matches no band. For outer-proxy the loop finds
    // "outer" and sets y to 100 + 80 / 2 = 140.
    double y = 300;
    for (const auto& l : layers()) {
      // Both ids are C strings; the string_view makes this compare their text rather than their
      // addresses.
      if (std::string_view(l.id) == m.layer) {
        y = l.top + l.height / 2;
        break;
      }
    }
    g.add_node(SceneNode(std::string("vps-") + m.id)
                   .with_label(m.id)
                   .with_primitive(point(m.x, y, 14, m.color, stroke(rgba8(30, 30, 46), 2), m.id))
                   .with_primitive(text(m.x + m.label_dx, y + m.label_dy, m.id, 10, light, m.label_anchor, true)),
               "vps-nodes");
  }

  g.add_to_root(SceneNode("relay-path").with_label("Git push relay chain"));
  // Ids count from 0 and the visible labels from 1, so "relay-step-0" is shown as step 1.
  for (std::size_t i = 0; i < kHops.size(); ++i) {
    const auto& h = kHops[i];
    const std::string words = std::string(h.from) + " → " + h.to;
    g.add_node(SceneNode("relay-step-" + std::to_string(i))
                   .with_label("Relay step " + std::to_string(i + 1) + ": " + words)
                   .with_primitive(line(h.start, h.end, stroke(rgba8(243, 139, 168, 220), 2.5f),
                                        "relay-" + std::to_string(i)))
                   .with_primitive(text(h.label.x, h.label.y, words, 8, rgba8(243, 139, 168), h.anchor, false, true)),
               "relay-path");
  }

  struct Bond {
    const char* label;
    double y;
    scene::Color color;
  };
  // The heights equal the centres of the cytoplasm, periplasm, outer and extracellular bands, so
  // each label lines up with its band. They are written out and do not follow a change in
  // layers().
  static const std::array<Bond, 4> bonds{{
      {"Covalent (local)", 430, rgba8(166, 227, 161)},
      {"Metallic (relay)", 235, rgba8(249, 226, 175)},
      {"Ionic (cloud)", 140, rgba8(137, 180, 250)},
      {"Weak (public)", 50, rgba8(186, 194, 222, 200)},
  }};
  g.add_to_root(SceneNode("bonds").with_label("Bond types"));
  for (const auto& b : bonds) {
    const std::string_view label = b.label;
    // The id takes the label up to its first space: "Covalent (local)" becomes "bond-Covalent". A
    // label without a space would be used whole, because substr accepts npos as the length.
    g.add_node(SceneNode("bond-" + std::string(label.substr(0, label.find(' '))))
                   .with_primitive(text(700, b.y, b.label, 9, b.color, AnchorPoint::CenterLeft)),
               "bonds");
  }
  g.add_to_root(SceneNode("title").with_primitive(text(400, 580,
                                                        "Vashtel Diderm Architecture — Sovereign Infrastructure Topology",
                                                        14, light, AnchorPoint::BottomCenter, true)));
  return g;
}

// For each hop the sending node grows, the line fades in and is drawn, the receiving node grows
// and the sender returns to normal size. The ids are rebuilt from kHops and must equal those in
// build_vashtel_scene.
render::Sequence build_vashtel_relay_animation() {
  render::Sequence::Sequential s;
  for (std::size_t i = 0; i < kHops.size(); ++i) {
    // Times derive from the hop's index, not from the previous entry: hop 2 has t = 2.4, and its
    // receiver starts growing at 3.1.
    const double t = 1.2 * static_cast<double>(i);
    const std::string from = std::string("vps-") + kHops[i].from;
    const std::string to = std::string("vps-") + kHops[i].to;
    const std::string edge = "relay-step-" + std::to_string(i);
    s.animations.push_back(scale(from, 1.0, 1.3, 0.3, Easing::EaseOut, t));
    s.animations.push_back(render::Animation{render::AnimationTarget{render::target::StrokeDraw{edge}}, 0.6,
                                             Easing::EaseInOut, t + 0.2});
    s.animations.push_back(opacity(edge, 0.0f, 1.0f, 0.5, Easing::EaseOut, t + 0.1));
    s.animations.push_back(scale(to, 1.0, 1.3, 0.3, Easing::EaseOut, t + 0.7));
    s.animations.push_back(scale(from, 1.3, 1.0, 0.2, Easing::EaseIn, t + 0.8));
  }
  // Other receivers shrink again as the sender of the next hop. Upstream sends nothing on, so it
  // needs its own return to normal size, after its growth at 3.6 + 0.7 = 4.3.
  s.animations.push_back(scale("vps-upstream", 1.3, 1.0, 0.3, Easing::EaseIn, 5.0));
  return render::Sequence{std::move(s)};
}
}  // namespace vashtel

namespace sorvenne {
namespace {
// One hue serves both the dark fill and the full-strength outline, so it is kept as integers
// rather than as a finished colour.
struct Composition {
  const char* id;
  const char* label;
  std::vector<const char*> lines;
  std::array<int, 3> hue;
  double x, y, w, h;
};
// Order is outermost first, so a larger box is added before the one inside it. The nesting exists
// only in the coordinates: the second box spans x 80 to 720, within the first one's 50 to 750.
// Resizing one box means checking its neighbours.
const std::vector<Composition>& compositions() {
  static const std::vector<Composition> v{
      {"full-sorvenne", "Full SORVENNE", {"+ AI inference", "+ Orchestration layer", "+ Universal User Interface"},
       {203, 166, 247}, 50, 30, 700, 540},
      {"ambrel-atomic", "Ambrel Atomic", {"+ Content storage", "+ Provenance Selvane"}, {148, 226, 213}, 80, 80,
       640, 420},
      {"ferrost-atomic", "Ferrost Atomic", {"+ Compute engine", "+ GPU math pipeline", "+ GPU compiler"},
       {249, 226, 175}, 110, 130, 580, 310},
      {"quillane-atomic", "Quillane Atomic", {"Cryptographic security", "Network mesh", "= Pure Tessik HTTPS"},
       {166, 227, 161}, 140, 180, 520, 200},
  };
  return v;
}
}  // namespace

// The boxes become siblings under "composition", not children of one another, so each can be
// animated by its own id. build_sorvenne_expand_animation relies on these ids.
SceneGraph build_sorvenne_scene() {
  SceneGraph g;
  g.add_to_root(dark_ground());
  g.add_to_root(SceneNode("composition").with_label("SORVENNE composition layers"));
  for (const auto& c : compositions()) {
    // Each box is a dark tint of its hue, outlined in the hue itself: nested pastel boxes added
    // up to a pale ground that no text colour reads on. Its added lines sit above the next box.
    const auto [r, gr, b] = c.hue;
    SceneNode n = SceneNode(c.id)
                      .with_label(c.label)
                      .with_primitive(rect(c.x, c.y, c.w, c.h, 8, on_dark(r, gr, b, 0.22),
                                           stroke(rgba8(r, gr, b), 2, LineCap::Butt, LineJoin::Miter), c.id))
                      .with_primitive(text(c.x + 15, c.y + 18, c.label, 14, rgba8(205, 214, 244), AnchorPoint::TopLeft,
                                           true));
    for (std::size_t j = 0; j < c.lines.size(); ++j) {
      // Lines are right-aligned 15 inside the box, 14 apart. For the outermost box they start at y
      // 36, 50 and 64, above the next box at 80; a fourth at 78 would run into it.
      n = std::move(n).with_primitive(text(c.x + c.w - 15, c.y + 6 + 14.0 * static_cast<double>(j), c.lines[j], 11,
                                           rgba8(186, 194, 222), AnchorPoint::TopRight));
    }
    g.add_node(std::move(n), "composition");
  }
  static const std::array<const char*, 5> steps{
      "1. ClientHello (TLS provider)", "2. ServerHello + Certificate (X.509)", "3. Key Exchange (X25519)",
      "4. Finished (HMAC verify)", "5. Application Data (encrypted channel)"};
  g.add_to_root(SceneNode("tls-detail").with_label("TLS 1.3 handshake"));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The five steps run from y 220 to 332, inside the innermost box, which spans 180 to 380.
    auto t = text(180, 220 + 28.0 * static_cast<double>(i), steps[i], 11, rgba8(166, 227, 161),
                  AnchorPoint::TopLeft);
    // The text carries "tls-step-0" while the node around it is "tls-0", so the two names stay
    // distinct.
    t.data_id = "tls-step-" + std::to_string(i);
    g.add_node(SceneNode("tls-" + std::to_string(i)).with_primitive(std::move(t)), "tls-detail");
  }
  g.add_to_root(SceneNode("flow-label")
                    .with_label("Composition principle")
                    .with_primitive(text(400, 590,
                                         "Each layer adds capabilities. Quillane is the minimum viable secure unit.", 11,
                                         rgba8(186, 194, 222), AnchorPoint::BottomCenter, false, true)));
  return g;
}

// The pulse starts at the named composition and moves inward to the innermost, then a second pass
// returns the boxes to normal size in the same order.
render::Sequence build_sorvenne_expand_animation(std::string_view start) {
  // Levels run from the innermost (1) outward; the table lists the outermost first.
  static const std::array<const char*, 4> by_level{"quillane-atomic", "ferrost-atomic", "ambrel-atomic", "full-sorvenne"};
  // An unknown or empty name keeps level 1, so just the innermost box is animated.
  std::size_t level = 1;
  for (std::size_t i = 0; i < by_level.size(); ++i) {
    if (start == by_level[i]) level = i + 1;
  }
  render::Sequence::Sequential s;
  for (std::size_t k = 0; k < level; ++k) {
    // For "ambrel-atomic" level is 3, so k = 0, 1, 2 picks indices 2, 1, 0: ambrel, ferrost,
    // quillane. The subtraction cannot wrap, because k stays below level.
    const std::string id = by_level[level - 1 - k];
    s.animations.push_back(scale(id, 1.0, 1.03, 0.4, Easing::EaseInOut, 0.3 * static_cast<double>(k)));
    s.animations.push_back(opacity(id, 0.6f, 1.0f, 0.3, Easing::EaseOut, 0.3 * static_cast<double>(k)));
  }
  // The return must follow the growth of the same box. At level 4 the innermost starts growing at
  // 0.9 for 0.4, and starts shrinking at 1.2 + 0.45 = 1.65. Longer growth or wider spacing above
  // needs a later base here.
  for (std::size_t m = 0; m < level; ++m) {
    s.animations.push_back(
        scale(by_level[level - 1 - m], 1.03, 1.0, 0.3, Easing::EaseIn, 1.2 + 0.15 * static_cast<double>(m)));
  }
  return render::Sequence{std::move(s)};
}
}  // namespace sorvenne

namespace marrasol::tissue_lattice {

// Expects v from 0 to 1 and picks one of three ramps. The limits 0.6 and 0.3 belong to the lower
// ramp, and the colour jumps there instead of blending. v = 0 gives (220, 30, 30); v = 1 gives
// about (40, 207, 240).
scene::Color viability_color(double v) {
  double r, g, b;
  if (v > 0.6) {
    const double s = (v - 0.6) / 0.4;
    r = 40, g = 80 + 127 * s, b = 40 + 200 * s;
  } else if (v > 0.3) {
    r = 200, g = 140 + 60 * (v - 0.3) / 0.3, b = 30;
  } else {
    const double s = v / 0.3;
    r = 220 - 40 * s, g = 30 + 30 * s, b = 30;
  }
  // Clamping precedes the cast, so a v outside 0 to 1 still yields valid channels: at v = 1.2 blue
  // works out near 340 and becomes 255. The cast drops the fraction.
  auto channel = [](double x) { return static_cast<int>(std::clamp(x, 0.0, 255.0)); };
  return rgba8(channel(r), channel(g), channel(b), 230);
}

// All 144 cells are primitives of the one node "tissue-grid", which lets the diffusion animation
// fade them through a single id. Cells are 28 wide at a pitch of 31, leaving gaps of 3.
SceneGraph build_tissue_lattice_scene() {
  SceneGraph g;
  g.add_to_root(dark_ground());
  SceneNode grid = SceneNode("tissue-grid").with_label("Tissue Lattice");
  const double diagonal = std::sqrt(12.0 * 12.0 + 12.0 * 12.0);
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 12; ++c) {
      // Distance from the top-left cell, as a share of the diagonal of a 12 by 12 square. Indices
      // stop at 11, so the farthest cell reaches about 0.917 and not 1.
      const double d = std::clamp(std::sqrt(static_cast<double>(r * r + c * c)) / diagonal, 0.0, 1.0);
      // A fixed pattern that roughens the gradient by 0 to 16/170, about 0.094. It depends on the
      // cell alone, so the picture is the same on each build.
      const double n = static_cast<double>((7 * r + 13 * c) % 17) / 170.0;
      // The cap is reached in the far corner: cell (11, 11) has 220 % 17 = 16, and 0.917 + 0.094
      // exceeds 1.
      const double v = std::min(1.0, d + n);
      grid = std::move(grid).with_primitive(rect(100 + 31.0 * c, 70 + 31.0 * r, 28, 28, 3, viability_color(v),
                                                 stroke(rgba8(69, 71, 90, 200), 0.5f, LineCap::Butt, LineJoin::Miter),
                                                 "cell-" + std::to_string(r) + "-" + std::to_string(c)));
    }
  }
  g.add_to_root(std::move(grid));
  SceneNode legend = SceneNode("tissue-legend").with_label("Viability Scale");
  for (int i = 0; i < 20; ++i) {
    // Dividing by 19 makes the 20 bars hit both ends: i = 0 gives v = 1 at y 100 and i = 19 gives
    // v = 0 at y 300, matching the two labels. The pitch is about 10.5 and the height 11, so no
    // gaps show.
    const double v = 1.0 - static_cast<double>(i) / 19.0;
    legend = std::move(legend).with_primitive(
        rect(520, 100 + 200.0 * static_cast<double>(i) / 19.0, 20, 11, 0, viability_color(v), std::nullopt));
  }
  const auto muted = rgba8(166, 173, 200);
  legend = std::move(legend)
               .with_primitive(text(545, 100, "100% viable", 10, muted, AnchorPoint::CenterLeft))
               .with_primitive(text(545, 300, "0% (apoptotic)", 10, muted, AnchorPoint::CenterLeft));
  g.add_to_root(std::move(legend));
  g.add_to_root(SceneNode("tissue-source")
                    .with_label("Drug Source")
                    .with_primitive(text(90, 55, "↗ Drug source", 10, rgba8(243, 139, 168), AnchorPoint::BottomLeft, true)));
  g.add_to_root(SceneNode("tissue-title")
                    .with_label("Title")
                    .with_primitive(text(330, 20, "Tissue Lattice — Spatial Drug Response", 16, rgba8(205, 214, 244),
                                         AnchorPoint::TopCenter, true)));
  return g;
}

}  // namespace marrasol::tissue_lattice

}  // namespace orvane::builtin
