// The fixed scenes against their published numbers.

#include <gtest/gtest.h>

#include <cmath>

#include "orvane/builtin/scenes.hpp"
#include "orvane/compiler/palette.hpp"
#include "orvane/render/svg_compiler.hpp"

namespace orvane::builtin {
namespace {

using scene::prim::Line;
using scene::prim::Point;
using scene::prim::Rect;
using scene::prim::Text;

// Pins the fixed scenes and their animations to exact ids, coordinates, colours and delays. The
// tests build a scene, fetch nodes by id and read primitives by index, so reordering what a
// builder draws breaks them even if the picture looks the same. child_ids() gives a group's
// children in their stored order, and list_of() opens an animation sequence. The gate mesh tests
// pass in their own gates and links, made with gate(), while the other scenes take no input. The
// last test also checks that the chart and tissue animations target nodes present in their scenes.
std::vector<std::string> child_ids(const scene::SceneGraph& g, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& c : g.get(id)->children) out.push_back(c.str());
  return out;
}

// std::get throws if the sequence holds another alternative, which fails the test. The result
// refers into s, so a sequence passed as a temporary can be used only within the same expression.
const std::vector<render::Animation>& list_of(const render::Sequence& s) {
  return std::get<render::Sequence::Sequential>(s.value).animations;
}

// Colour channel back on the 0-255 scale.
int c8(float channel) { return static_cast<int>(std::lround(channel * 255.0f)); }

TEST(VashtelScene, NodeTreeRelayAndAnimation) {
  const auto g = vashtel::build_vashtel_scene();
  // The pale colours are drawn on the dark ground they are made for.
  EXPECT_EQ(child_ids(g, "root"),
            (std::vector<std::string>{"background", "layers", "vps-nodes", "relay-path", "bonds", "title"}));
  EXPECT_EQ(g.nodes.size(), 26u);  // 25 and the root
  EXPECT_EQ(child_ids(g, "bonds"),
            (std::vector<std::string>{"bond-Covalent", "bond-Metallic", "bond-Ionic", "bond-Weak"}));
  const auto* user = g.get("vps-gate-user")->primitives[0].get_if<Point>();
  const auto* wall = g.get("vps-membrane-wall")->primitives[0].get_if<Point>();
  EXPECT_EQ(user->y, 430);
  EXPECT_EQ(wall->y, 235);
  const auto* hop3 = g.get("relay-step-3")->primitives[1].get_if<Text>();
  // Beside its line, not on it.
  EXPECT_EQ(hop3->x, 590);
  EXPECT_EQ(hop3->y, 112);
  // Ids count from 0 and labels from 1, so relay-step-0 reads "Relay step 1".
  EXPECT_EQ(*g.get("relay-step-0")->label, "Relay step 1: gate-user → inner-proxy");
  EXPECT_EQ(*g.get("relay-step-0")->primitives[0].data_id(), "relay-0");

  const auto anim = vashtel::build_vashtel_relay_animation();
  const auto& a = list_of(anim);
  ASSERT_EQ(a.size(), 21u);
  // The records are not sorted by delay: the third starts before the second. The second five
  // delays are the first five plus 1.2. The total of 21 fits four such groups and one closing
  // record, whose delay is 4 × 1.2 + 0.2 = 5.0.
  const double delays[] = {0, 0.2, 0.1, 0.7, 0.8, 1.2, 1.4, 1.3, 1.9, 2.0};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(a[i].delay_secs, delays[i], 1e-12) << i;
  const auto& last = std::get<render::target::Scale>(a.back().target.value);
  EXPECT_EQ(last.node_id, "vps-upstream");
  EXPECT_EQ(last.to, 1.0);
  EXPECT_EQ(a.back().delay_secs, 5.0);
}

TEST(SorvenneScene, BoxesAndExpansion) {
  const auto g = sorvenne::build_sorvenne_scene();
  EXPECT_EQ(child_ids(g, "composition"),
            (std::vector<std::string>{"full-sorvenne", "ambrel-atomic", "ferrost-atomic", "quillane-atomic"}));
  EXPECT_EQ(g.get("full-sorvenne")->primitives.size(), 5u);
  EXPECT_EQ(g.get("ambrel-atomic")->primitives.size(), 4u);
  const auto* third = g.get("quillane-atomic")->primitives[4].get_if<Text>();
  EXPECT_EQ(third->x, 645);
  EXPECT_EQ(third->y, 214);  // above the box inside it
  EXPECT_EQ(third->anchor, scene::AnchorPoint::TopRight);
  EXPECT_EQ(g.get("tls-4")->primitives[0].get_if<Text>()->y, 332);

  // The record count grows with the number of nested boxes from the start inward, three for each:
  // full-sorvenne covers four boxes and gives 12, ambrel-atomic three and gives 9, quillane-atomic
  // one and gives 3. An unknown name, a different case or an empty string falls back to the
  // innermost box.
  struct Case {
    const char* start;
    std::size_t records;
    const char* first;
  } cases[] = {{"ambrel-atomic", 9, "ambrel-atomic"},
               {"full-sorvenne", 12, "full-sorvenne"},
               {"quillane-atomic", 3, "quillane-atomic"},
               {"Ambrel-Atomic", 3, "quillane-atomic"},
               {"", 3, "quillane-atomic"}};
  for (const auto& c : cases) {
    const auto s = sorvenne::build_sorvenne_expand_animation(c.start);
    const auto& a = list_of(s);
    // The size is asserted, not just expected, because a[0] is read next and must exist.
    ASSERT_EQ(a.size(), c.records) << c.start;
    EXPECT_EQ(a[0].target.node_id(), c.first) << c.start;
  }
  const auto full = sorvenne::build_sorvenne_expand_animation("full-sorvenne");
  EXPECT_NEAR(list_of(full)[11].delay_secs, 1.65, 1e-12);
  const auto reg = sorvenne::build_sorvenne_expand_animation("ambrel-atomic");
  EXPECT_NEAR(list_of(reg)[7].delay_secs, 1.35, 1e-12);
  EXPECT_EQ(list_of(reg)[8].target.node_id(), "quillane-atomic");
}

TEST(TissueLattice, CellColoursAndLegend) {
  const auto g = marrasol::tissue_lattice::build_tissue_lattice_scene();
  EXPECT_EQ(child_ids(g, "root"),
            (std::vector<std::string>{"background", "tissue-grid", "tissue-legend", "tissue-source", "tissue-title"}));
  const auto& cells = g.get("tissue-grid")->primitives;
  ASSERT_EQ(cells.size(), 144u);
  // The cells cover the four corners, two neighbours of the first one and a cell near the middle.
  // (0,1) and (1,0) have different colours, so swapping row and column in the builder would be
  // noticed.
  struct Case {
    int r, c;
    int red, green, blue;
  } cases[] = {{0, 0, 220, 30, 30},  {0, 1, 201, 43, 30},   {1, 0, 206, 40, 30},  {5, 5, 200, 180, 30},
               {11, 11, 40, 207, 240}, {0, 11, 40, 108, 84}, {11, 0, 40, 112, 90}};
  for (const auto& k : cases) {
    // Cells are stored row by row, twelve to a row: (1,0) is index 12, (5,5) is 65 and (11,11) is
    // 143. The data_id check confirms that the index and the cell agree.
    const auto* cell = cells[static_cast<std::size_t>(k.r * 12 + k.c)].get_if<Rect>();
    ASSERT_TRUE(cell);
    EXPECT_EQ(*cell->data_id, "cell-" + std::to_string(k.r) + "-" + std::to_string(k.c));
    // Channels are stored as floats, so c8 rounds to the nearest integer. Truncating could turn
    // 220 into 219.
    EXPECT_EQ(c8(cell->fill->r), k.red) << k.r << "," << k.c;
    EXPECT_EQ(c8(cell->fill->g), k.green) << k.r << "," << k.c;
    EXPECT_EQ(c8(cell->fill->b), k.blue) << k.r << "," << k.c;
    EXPECT_EQ(c8(cell->fill->a), 230);
  }
  EXPECT_EQ(cells[143].get_if<Rect>()->x, 441);
  const auto& legend = g.get("tissue-legend")->primitives;
  ASSERT_EQ(legend.size(), 22u);
  // The colour bar ends in the same blue 240 and red 220 as the cells at (11,11) and (0,0), which
  // ties the legend to the grid's colours.
  EXPECT_EQ(c8(legend[0].get_if<Rect>()->fill->b), 240);
  EXPECT_EQ(c8(legend[19].get_if<Rect>()->fill->r), 220);
  EXPECT_EQ(c8(legend[9].get_if<Rect>()->fill->g), 185);
}

// Makes an enrolled gate; position, count and address are what the tests vary. id is copied into
// the node, not moved, because the label is built from it afterwards.
mesh::MeshNode gate(std::string id, double x, double y, std::uint8_t count, std::optional<std::string> wg = {}) {
  mesh::MeshNode n;
  n.id = id;
  n.label = "Gate " + id;
  n.x = x;
  n.y = y;
  n.sorvenne_count = count;
  n.wg_ip = std::move(wg);
  n.enrollment = mesh::GateEnrollment::Enrolled;
  return n;
}

TEST(GateMeshScene, GatesLinksAndAnimation) {
  // The three gates differ in what is drawn for them. Gate a has count 13 and an address and gets
  // four primitives, b has count 12 and no address and gets three, and c has neither and gets two.
  const std::vector<mesh::MeshNode> nodes{gate("a", 100, 100, 13, "10.0.0.1"), gate("b", 300, 200, 12),
                                          gate("c", 500, 300, 0)};
  // The second link names a gate that does not exist. It must be skipped, leaving wg-a-b as the
  // only link drawn.
  const std::vector<mesh::MeshLink> links{{"a", "b", 7}, {"b", "nowhere", 3}};
  const auto g = gate_mesh::build_gate_mesh_scene(nodes, links);
  EXPECT_EQ(child_ids(g, "root"),
            (std::vector<std::string>{"background", "zones", "wg-links", "gates", "title", "legend"}));
  EXPECT_EQ(child_ids(g, "wg-links"), (std::vector<std::string>{"wg-a-b"}));
  const auto* label = g.get("wg-a-b")->primitives[1].get_if<Text>();
  EXPECT_EQ(label->content, "7ms");
  // The link runs from (100, 100) to (300, 200), so its middle is at y 150 and the label sits 6
  // above it.
  EXPECT_EQ(label->y, 144);
  EXPECT_EQ(label->anchor, scene::AnchorPoint::BottomCenter);

  const auto& a = g.get("a")->primitives;
  ASSERT_EQ(a.size(), 4u);
  // Gate a, at 13 of 13, is drawn with radius 22, while b, at 12, has 16.
  EXPECT_EQ(a[0].get_if<Point>()->radius, 22);
  EXPECT_EQ(a[0].get_if<Point>()->stroke->width, 2.5f);
  const auto& b = g.get("b")->primitives;
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].get_if<Point>()->radius, 16);
  EXPECT_EQ(b[2].get_if<Text>()->content, "12/13");
  EXPECT_EQ(g.get("c")->primitives.size(), 2u);
  EXPECT_EQ(child_ids(g, "legend").size(), 5u);
  // The legend counts the gates in each state; none of them claims a composition count.
  EXPECT_EQ(g.get("legend-0")->primitives[1].get_if<Text>()->content, "Enrolled (3)");
  EXPECT_EQ(g.get("legend-4")->primitives[1].get_if<Text>()->content, "Offline (0)");
  // The view is copied into a string because the compiled output is a temporary that ends with
  // this statement.
  const std::string svg(render::SvgCompiler{}.compile(g).get_if<render::ModalityOutput::Svg>()->bytes.view());
  EXPECT_TRUE(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 900 600">)")) << svg.substr(0, 80);

  const auto anim = gate_mesh::build_enrollment_animation(nodes, links);
  const auto& list = list_of(anim);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_DOUBLE_EQ(list[6].delay_secs, 3.0);
  EXPECT_DOUBLE_EQ(list[7].delay_secs, 3.5);
  EXPECT_DOUBLE_EQ(list[8].delay_secs, 3.9);

  // No gates: no zones or legend to describe them, and the picture says why it is empty.
  const auto empty = gate_mesh::build_gate_mesh_scene({}, {});
  // The root keeps the same six children when there is nothing to show, so the groups can still be
  // looked up by id. They are only left empty.
  EXPECT_EQ(child_ids(empty, "root"), child_ids(g, "root"));
  EXPECT_TRUE(empty.get("gates")->children.empty());
  EXPECT_TRUE(empty.get("zones")->children.empty());
  EXPECT_TRUE(empty.get("legend")->children.empty());
  ASSERT_EQ(empty.get("title")->primitives.size(), 2u);
  EXPECT_NE(empty.get("title")->primitives[1].get_if<Text>()->content.find("names no gates"), std::string::npos);
  EXPECT_TRUE(list_of(gate_mesh::build_enrollment_animation({}, {})).empty());
}

TEST(GateMeshScene, GateNamedLikeAFixedNodeKeepsTheTreeIntact) {
  // These ids belong to nodes the scene creates itself. A gate stored under one of them would
  // clash with that node and could upset the tree, so it gets the prefix "gate-". Other ids, such
  // as "a" in the test above, are kept as they are.
  for (const char* id : {"root", "gates", "zone-wan", "legend-2", "title"}) {
    const std::vector<mesh::MeshNode> nodes{gate(id, 100, 100, 1)};
    const auto g = gate_mesh::build_gate_mesh_scene(nodes, {});
    const std::string renamed = std::string("gate-") + id;
    EXPECT_EQ(child_ids(g, "gates"), (std::vector<std::string>{renamed})) << id;
    EXPECT_TRUE(g.check_structure() == std::nullopt) << id;
    EXPECT_EQ(child_ids(g, "root").size(), 6u) << id;
    const auto anim = gate_mesh::build_enrollment_animation(nodes, {});
    // The animation has to apply the same renaming as the scene, or its first record would target
    // the fixed node instead of the gate.
    EXPECT_EQ(list_of(anim)[0].target.node_id(), renamed) << id;
  }
}

TEST(PharmacologyCharts, CurvesAnnotationsAndAnimations) {
  // The expected heights are drawing coordinates of the curve's two ends, not doses or
  // percentages. They are compared within 0.01, while the x ends are the same for all three
  // charts.
  struct Case {
    scene::SceneGraph g;
    const char* curve;
    double first_y, last_y;
  } cases[] = {{marrasol::pk_decay::build_pk_decay_scene(), "pk-total", 89.0909090909, 378.41},
               {marrasol::ic50::build_ic50_scene(), "ic50-curve", 89.16, 365.385},
               {marrasol::hormesis::build_hormesis_scene(), "hormesis-curve", 151.27, 379.77}};
  for (const auto& c : cases) {
    const auto* line = c.g.get(c.curve)->primitives.at(0).get_if<Line>();
    ASSERT_TRUE(line) << c.curve;
    // 200 points across x 80 to 580 leave 199 equal gaps if evenly spaced, about 2.51 each. The
    // count is asserted because front() and back() need a non-empty list.
    ASSERT_EQ(line->points.size(), 200u);
    EXPECT_FALSE(line->data_id);
    EXPECT_DOUBLE_EQ(line->points.front().x, 80);
    EXPECT_NEAR(line->points.front().y, c.first_y, 0.01) << c.curve;
    EXPECT_DOUBLE_EQ(line->points.back().x, 580);
    EXPECT_NEAR(line->points.back().y, c.last_y, 0.01) << c.curve;
    // No child of the root has children of its own, so the axes loop below can look at the root's
    // children alone and still reach the whole chart.
    for (const auto& id : c.g.get("root")->children) EXPECT_TRUE(c.g.get(id.view())->children.empty());
    // The chart draws the dark ground its colours are made for, and its axes read on it.
    ASSERT_EQ(c.g.get("root")->children.front().str(), "background");
    const scene::Color ground = *c.g.get("background")->primitives.at(0).get_if<scene::prim::Rect>()->fill;
    for (const auto& id : c.g.get("root")->children) {
      // The axes node has a different id in each chart, so it is found by the "-axes" in its name.
      // Only its lines are measured against the ground; other primitives are passed over.
      if (id.str().find("-axes") == std::string::npos) continue;
      for (const auto& p : c.g.get(id.view())->primitives) {
        if (const auto* l = p.get_if<Line>()) {
          EXPECT_GE(compiler::contrast(l->stroke.color, ground), 4.5) << c.curve;
        }
      }
    }
  }
  const auto pk = marrasol::pk_decay::build_pk_decay_scene();
  const auto* marker = pk.get("pk-annotation")->primitives[0].get_if<Point>();
  // The marker lies 96.25 units into the 500-unit axis, or 0.1925 of its width. Its height is held
  // to 1e-9, far tighter than the curve ends.
  EXPECT_DOUBLE_EQ(marker->x, 176.25);
  EXPECT_NEAR(marker->y, 350.6772015028742, 1e-9);
  EXPECT_EQ(pk.get("pk-annotation")->primitives[1].get_if<Text>()->content, "t½β = 4.6h");
  const auto ic = marrasol::ic50::build_ic50_scene();
  EXPECT_EQ(ic.get("ic50-annotation")->primitives[2].get_if<Text>()->content, "IC₅₀ = 100 nM");
  EXPECT_NEAR(ic.get("ic50-annotation")->primitives[0].get_if<Line>()->points[0].y, 227.27272727272725, 1e-9);

  // Each animation is paired with the scene it plays on. The array owns both, so the reference
  // list_of() returns stays valid during the loop.
  const std::pair<render::Sequence, scene::SceneGraph> pairs[] = {
      {marrasol::build_pk_decay_animation(), pk},
      {marrasol::build_ic50_sweep_animation(), ic},
      {marrasol::build_hormesis_sweep_animation(), marrasol::hormesis::build_hormesis_scene()},
      {marrasol::build_tissue_diffusion_animation(), marrasol::tissue_lattice::build_tissue_lattice_scene()}};
  for (const auto& [anim, sceneg] : pairs) {
    // Animations name their nodes by plain strings, so renaming a node in a scene builder alone
    // would compile and leave a record without a target. This check catches that for these four
    // pairs.
    for (const auto& a : list_of(anim)) EXPECT_TRUE(sceneg.get(a.target.node_id())) << a.target.node_id();
  }
}

}  // namespace
}  // namespace orvane::builtin
