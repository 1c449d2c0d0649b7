/*
 * Checks NodeId as a shared-text map key, the 2D and 3D transform arithmetic, and the default
 * perspective camera. The transform tests mostly compare bit patterns instead of values, because
 * the products promise identical bits on every platform. Their operands are picked so that a
 * different rounding order, or a plain multiply and add in place of a fused one, changes the
 * result.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/scene/camera.hpp"
#include "orvane/scene/node_id.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene {
namespace {

// Comparing as integers tells -0.0 from 0.0, which == treats as equal, and lets a NaN equal itself
// when its payload matches.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A failing check evaluates both arguments a second time for the message, so pass expressions
// without side effects.
#define EXPECT_BITS(actual, expected) EXPECT_EQ(bits(actual), bits(expected)) << (actual) << " vs " << (expected)

void expect_same_bits(const Transform2D& t, const Transform2D& u) {
  EXPECT_BITS(t.a, u.a);
  EXPECT_BITS(t.b, u.b);
  EXPECT_BITS(t.tx, u.tx);
  EXPECT_BITS(t.c, u.c);
  EXPECT_BITS(t.d, u.d);
  EXPECT_BITS(t.ty, u.ty);
}

TEST(NodeId, FormsOfTextGiveEqualIdentifiersThatFindTextKeys) {
  const std::string owned = "chart-1";
  // There is no terminating zero, so the span form has to take its length from the span.
  const char chars[] = {'c', 'h', 'a', 'r', 't', '-', '1'};
  const NodeId a = NodeId::from(std::string(owned));
  const NodeId b = NodeId::from(std::string_view(owned));
  const NodeId c = NodeId::from(std::span<const char>(chars));
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_EQ(std::hash<NodeId>{}(a), std::hash<NodeId>{}(c));

  // Lookup by string_view needs a transparent hash and equality, and the hash of the text must
  // equal the hash of the NodeId holding it, or find would search the wrong bucket.
  std::unordered_map<NodeId, int, NodeIdHash, NodeIdEqual> map;
  map.emplace(c, 7);
  ASSERT_NE(map.find(std::string_view("chart-1")), map.end());
  EXPECT_EQ(map.find(std::string_view("chart-1"))->second, 7);

  EXPECT_EQ(NodeId::from(""), NodeId());
  EXPECT_TRUE(NodeId::from("").empty());
  EXPECT_NE(NodeId::from("Root"), NodeId::from("root"));
}

// Four threads make and destroy 10000 copies each while the original is only read. A miscounted
// owner could free the text early, so the content is checked again after the joins.
TEST(NodeId, CopiesShareTheTextAcrossThreads) {
  const NodeId original = NodeId::from(std::string(1000, 'x'));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 10000; ++i) {
        NodeId copy = original;
        // ASSERT_TRUE returns from the lambda only, ending that thread's loop but not the test.
        ASSERT_TRUE(copy.shares_text_with(original));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(original.view(), std::string(1000, 'x'));
}

TEST(NodeId, DisplayWritesTheTextUnquoted) {
  const NodeId id = NodeId::from("say \"hi\"");
  EXPECT_EQ(fmt::format("{}", id), "say \"hi\"");
  EXPECT_EQ(fmt::format("[{:>4}]", NodeId::from("ab")), "[  ab]");
  std::ostringstream os;
  os << id;
  EXPECT_EQ(os.str(), "say \"hi\"");
}

// With the scale applied first, (1,1) becomes (2,2) and then (12,2). With the shift applied first
// it becomes (11,1) and then (22,2).
TEST(Transform2D, CompositionAppliesTheRightOperandFirst) {
  const Transform2D scale = Transform2D::scaling(2, 2);
  const Transform2D shift = Transform2D::translation(10, 0);
  EXPECT_EQ((shift * scale).apply(1, 1), (Point2D{12, 2}));
  EXPECT_EQ((scale * shift).apply(1, 1), (Point2D{22, 2}));
}

TEST(Transform2D, IdentityProductsAndNonFiniteElements) {
  const Transform2D t{1.5, -2.25, 3.0e10, 0.1, 7.0, -1.0e-300};
  expect_same_bits(Transform2D::identity() * t, t);
  expect_same_bits(t * Transform2D::identity(), t);

  Transform2D inf = Transform2D::identity();
  inf.tx = std::numeric_limits<double>::infinity();
  expect_same_bits(inf * Transform2D::identity(), inf);
  const Transform2D left = Transform2D::identity() * inf;
  EXPECT_TRUE(std::isinf(left.tx) && left.tx > 0);
  // ty is fma(0, inf, 1 * 0) + 0, and zero times infinity is NaN. Multiplying by the identity on
  // the left is therefore not a no-op for infinite elements, though on the right it is in the case
  // above.
  EXPECT_TRUE(std::isnan(left.ty));  // includes 0 × tx
}

// Operands whose exact product is 1 + 2^-26 + 2^-54: fused with -1 it keeps the 2^-54 bit,
// rounded first it loses it.
constexpr double kNearOne = 1.0 + 0x1p-27;
// The two bits are 28 places apart and fit in one double. Next to 1 the spacing is 2^-52, so 2^-54
// is rounded away there.
constexpr double kFused = 0x1.0000001p-26;  // 2^-26 + 2^-54

// p.a is fma(kNearOne, kNearOne, 1 * -1), which gives kFused. Rounding the kNearOne product on its
// own and fusing the other one would leave just 2^-26.
TEST(Transform2D, CoefficientsAndPointsAreFusedInTheGivenOrder) {
  const Transform2D s{kNearOne, 1.0, 0.5, kNearOne, 1.0, 0.25};
  const Transform2D r{kNearOne, kNearOne, kNearOne, -1.0, -1.0, -1.0};
  const Transform2D p = s * r;
  EXPECT_BITS(p.a, kFused);
  EXPECT_BITS(p.b, kFused);
  EXPECT_BITS(p.tx, kFused + 0.5);
  EXPECT_BITS(p.c, kFused);
  EXPECT_BITS(p.d, kFused);
  EXPECT_BITS(p.ty, kFused + 0.25);

  const Point2D q = s.apply(kNearOne, -1.0);
  EXPECT_BITS(q.x, kFused + 0.5);
  EXPECT_BITS(q.y, kFused + 0.25);
}

// Axis-aligned transforms take a shorter path than the fused one; every bit must still agree,
// signed zeros and underflowing products included (a NaN only has to stay a NaN).
TEST(Transform2D, AxisAlignedPointsMatchTheFusedFormBitForBit) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The 2^-600 entries multiply to 2^-1200, which underflows to a zero that keeps its sign. With a
  // = 2^-600, x = -2^-600 and tx = -0.0 the result must be -0.0, so a shorter path that loses the
  // sign is caught.
  const Transform2D transforms[] = {
      Transform2D::identity(),
      Transform2D::translation(-0.0, -0.0),
      Transform2D::translation(0.0, -0.0),
      Transform2D::translation(12.5, -7.25),
      Transform2D::scaling(-1.0, -1.0),
      {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
      {0x1p-600, 0.0, -0.0, 0.0, 0x1p-600, -0.0},
      {-0x1p-600, -0.0, 0.0, -0.0, -0x1p-600, 0.0},
      {kNearOne, 0.0, 1.0, 0.0, kNearOne, -1.0},
      {3.0, 0.0, inf, 0.0, 2.0, nan},
      {inf, 0.0, 0.0, 0.0, -inf, 1.0},
  };
  const Point2D points[] = {{0.0, 0.0},     {-0.0, -0.0},        {0.0, -0.0},           {1.0, -1.0},
                            {tiny, -tiny},  {kNearOne, 1e300},   {0x1p-600, -0x1p-600}, {-0x1p-600, 0x1p-600},
                            {inf, 1.0},     {1.0, -inf},         {nan, 2.0},            {2.0, nan}};
  for (const Transform2D& t : transforms) {
    for (const Point2D& p : points) {
      const Point2D got = t.apply(p);
      // The reference spells out the rounding order: b*y is rounded first, a*x is fused onto it,
      // and the translation is added last.
      const Point2D fused{std::fma(t.a, p.x, t.b * p.y) + t.tx, std::fma(t.c, p.x, t.d * p.y) + t.ty};
      SCOPED_TRACE(fmt::format("({} {} {} {} {} {}) at ({}, {})", t.a, t.b, t.tx, t.c, t.d, t.ty, p.x, p.y));
      for (auto [g, f] : {std::pair{got.x, fused.x}, std::pair{got.y, fused.y}}) {
        if (std::isnan(f)) EXPECT_TRUE(std::isnan(g)) << g;
        else EXPECT_BITS(g, f);
      }
    }
  }
}

TEST(Transform3D, LiftingAndProducts) {
  const Transform3D lifted = Transform3D::from_2d(Transform2D{1, 2, 3, 4, 5, 6});
  // Read in groups of four, these are columns: (a, c), (b, d), an untouched z axis, then (tx, ty)
  // with a final 1.
  EXPECT_EQ(lifted.matrix, (std::array<double, 16>{1, 4, 0, 0, 2, 5, 0, 0, 0, 0, 1, 0, 3, 6, 0, 1}));

  const Transform3D five = Transform3D::translation(0, 0, 5);
  EXPECT_EQ((five * five).matrix, Transform3D::translation(0, 0, 10).matrix);

  Transform3D t;
  // None of these values is zero. The product starts accumulating from +0.0, which would turn a
  // -0.0 element into +0.0 and break the bit comparison.
  for (std::size_t i = 0; i < 16; ++i) t.matrix[i] = 0.1 * static_cast<double>(i) - 0.7;
  for (const Transform3D& product : {Transform3D::identity() * t, t * Transform3D::identity()}) {
    for (std::size_t i = 0; i < 16; ++i) EXPECT_BITS(product.matrix[i], t.matrix[i]);
  }

  // Product order of Transform3D: a 2D composition lifted equals the lifted composition.
  const Transform2D a{2, 0, 10, 0, 3, -4}, b{0, -1, 1, 1, 0, 2};
  // Both sides describe a=0, b=-2, tx=12, c=3, d=0, ty=2. The small integers make every step
  // exact, so plain equality is enough.
  EXPECT_EQ((Transform3D::from_2d(a) * Transform3D::from_2d(b)).matrix, Transform3D::from_2d(a * b).matrix);
}

TEST(Transform3D, AccumulationIsFusedStepByStep) {
  // Element 0 = fma(P12, L3, fma(P8, L2, fma(P4, L1, fma(P0, L0, 0)))).
  Transform3D p, l;
  // The first step gives -1, and the second fuses kNearOne squared onto it, leaving kFused. Taking
  // the products in the opposite order would round the square before the -1 arrived.
  p.matrix[0] = -1.0;
  l.matrix[0] = 1.0;
  p.matrix[4] = kNearOne;
  l.matrix[1] = kNearOne;
  // Zeroing these two makes the last two steps add nothing, whatever finite values l holds there.
  p.matrix[8] = 0.0;
  p.matrix[12] = 0.0;
  EXPECT_BITS((p * l).matrix[0], kFused);
}

TEST(Camera, PerspectiveDefaultHasTheExactValues) {
  const Camera cam = default_perspective_camera();
  EXPECT_EQ(cam.transform.matrix, Transform3D::translation(0, 0, 5).matrix);
  // std::get throws if the camera holds another projection, so a changed default kind fails the
  // test here.
  const auto& persp = std::get<Projection::Perspective>(cam.projection.kind);
  EXPECT_EQ(bits(persp.fov_y), 0x3FF0C152382D7365u);  // pi/3
  EXPECT_BITS(persp.fov_y, 1.0471975511965976);
  EXPECT_BITS(persp.aspect, 4.0 / 3.0);
  EXPECT_BITS(persp.near, 0.1);
  EXPECT_BITS(persp.far, 1000.0);
}

}  // namespace
}  // namespace orvane::scene
