#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/scene_detail.hpp"
#include "orvane/paint/scene_painter.hpp"

namespace orvane::paint {
namespace {

using nlohmann::json;
using scene::Color;
using scene::Primitive;
using scene::SceneGraph;
using scene::SceneNode;
using scene::Transform2D;
namespace prim = scene::prim;

std::vector<json> journal_of(const SceneGraph& g) {
  static desktop::HeadlessFrames h({400, 300});
  h.run([&](desktop::Ui& ui) {
    auto p = ui.painter();
    paint_scene(p, g, {10, 20});
  });
  std::vector<json> out;
  for (const auto& e : h.journal().entries()) out.push_back(json::parse(e));
  return out;
}

template <class T>
std::vector<const T*> all_of(const SceneGraph& g) {
  std::vector<const T*> out;
  g.for_each_flat([&](const scene::FlatPrimitive& e) {
    if (const auto* v = std::get_if<T>(&e.primitive->value)) out.push_back(v);
  });
  return out;
}

// Shapes that are neither crowded dots nor sub-cell tiles paint as before, under nested
// transforms and opacities; the node ids stay, the root's among them.
TEST(SceneDetailTest, ShapesThatFitPaintAsTheSceneDoes) {
  SceneGraph g;
  g.get_mut("root")->primitives = {
      prim::Text{5, 5, "title", 12, Color::rgba(1, 1, 1, 1), scene::AnchorPoint::TopLeft, false, false, {}}};
  SceneNode outer("outer");
  outer.opacity = 0.5f;
  outer.transform = Transform2D::translation(30, 5);
  outer.primitives = {prim::Rect{0, 0, 40, 20, Color::rgba(1, 0, 0, 1), std::nullopt, 0, "bar"},
                      prim::Point{3, 4, 2, Color::rgba(0, 0, 1, 1), std::nullopt, "dot"},
                      prim::Line{{{0, 0}, {50, 30}, {80, 10}}, {Color::rgba(0, 1, 0, 1), 2}, false, {}}};
  SceneNode inner("inner");
  inner.opacity = 0.5f;
  inner.transform = Transform2D{-1, 0, 50, 0, 2, 0};
  inner.primitives = {prim::Point{2, 3, 4, Color::rgba(0, 0, 1, 1), std::nullopt, "p"},
                      prim::Polygon{{{0, 0}, {8, 0}, {4, 6}}, Color::rgba(0, 1, 0, 0.8f), {}, {}, "tri"}};
  g.add_to_root(std::move(outer));
  g.add_node(std::move(inner), "outer");

  const SceneGraph reduced = reduce_to_view(g);
  EXPECT_EQ(journal_of(reduced), journal_of(g));
  for (const char* id : {"root", "outer", "inner"}) EXPECT_NE(reduced.get(id), nullptr) << id;
}

// A million quarter-pixel tiles become one tile per cell, about the budget of them, covering
// the same area with the colours of the scene; a million dots on a hundred spots in two colours
// become two hundred.
TEST(SceneDetailTest, CrowdedTilesAndDotsKeepOnePerCell) {
  SceneGraph tiles;
  SceneNode grid("grid");
  const Color colours[] = {Color::rgba(1, 0, 0, 1), Color::rgba(0, 0, 1, 1)};
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x)
      grid.primitives.push_back(prim::Rect{x * 0.25, y * 0.25, 0.25, 0.25, colours[(x / 200 + y / 200) % 2], std::nullopt, 0,
                                           std::to_string(x) + ":" + std::to_string(y)});
  tiles.add_to_root(std::move(grid));
  ASSERT_TRUE(needs_reduction(tiles));
  const SceneGraph reduced = reduce_to_view(tiles);
  const auto kept = all_of<prim::Rect>(reduced);
  EXPECT_LE(kept.size(), kViewPrimitiveBudget * 11 / 10);
  EXPECT_GE(kept.size(), kViewPrimitiveBudget / 2);
  double area = 0;
  for (const prim::Rect* r : kept) {
    area += r->width * r->height;
    ASSERT_TRUE(r->fill);
    EXPECT_TRUE(*r->fill == colours[0] || *r->fill == colours[1]);
    EXPECT_TRUE(r->data_id.has_value());
  }
  EXPECT_NEAR(area, 250.0 * 250.0, 250.0 * 250.0 * 0.06);

  // Tiles drawn at a least size well above their spacing (a field map of 4096 x 256 cells,
  // each 2 units wide and 0.07 apart) are as crowded: they too keep about the budget.
  SceneGraph field;
  SceneNode cells("cells");
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 4096; ++x)
      cells.primitives.push_back(prim::Rect{93 + x * 0.068, 16 + y * 1.1, 2, 2, colours[(x / 512 + y / 32) % 2], std::nullopt, 0, {}});
  field.add_to_root(std::move(cells));
  const auto field_kept = all_of<prim::Rect>(reduce_to_view(field));
  EXPECT_LE(field_kept.size(), kViewPrimitiveBudget * 11 / 10);
  EXPECT_GE(field_kept.size(), kViewPrimitiveBudget / 4);

  SceneGraph dots;
  SceneNode cloud("cloud");
  for (int i = 0; i < 1'000'000; ++i)
    cloud.primitives.push_back(prim::Point{(i % 100) * 10.0, 5, 3, colours[(i / 100) % 2], std::nullopt, std::nullopt});
  dots.add_to_root(std::move(cloud));
  EXPECT_EQ(all_of<prim::Point>(reduce_to_view(dots)).size(), 200u);
}

// A long polyline keeps per pixel column its first, lowest, highest and last points, so its
// outline on the screen is the same.
TEST(SceneDetailTest, LongLinesKeepEachColumnsExtremes) {
  SceneGraph g;
  SceneNode series("series");
  prim::Line line{{}, {Color::rgba(1, 1, 1, 1), 1}, false, "s"};
  for (int i = 0; i < 1'000'000; ++i) line.points.push_back({i * 0.0004, static_cast<double>((i * 7919LL) % 101)});
  series.transform = Transform2D::translation(2, 3);
  series.primitives.push_back(std::move(line));
  g.add_to_root(std::move(series));
  ASSERT_TRUE(needs_reduction(g));
  const SceneGraph reduced = reduce_to_view(g);
  const auto lines = all_of<prim::Line>(reduced);
  ASSERT_EQ(lines.size(), 1u);
  const auto& pts = lines[0]->points;
  EXPECT_LE(pts.size(), 4u * 400);
  EXPECT_EQ(lines[0]->data_id, "s");
  EXPECT_EQ(pts.front().x, 2.0);
  EXPECT_EQ(pts.front().y, 3.0);
  std::map<int, std::pair<double, double>> range;  // column → lowest, highest y
  for (const auto& p : pts) {
    auto [it, fresh] = range.try_emplace(static_cast<int>(std::floor(p.x)), p.y, p.y);
    it->second.first = std::min(it->second.first, p.y), it->second.second = std::max(it->second.second, p.y);
  }
  EXPECT_EQ(range.size(), 400u);
  for (const auto& [column, lh] : range) {
    EXPECT_EQ(lh.first, 3.0) << column;
    EXPECT_EQ(lh.second, 103.0) << column;
  }
}

}  // namespace
}  // namespace orvane::paint
