/*
 * Assigns a 2D position to each node, in place, by one of four independent methods: a circle, a
 * spot hashed from the node's id, a simulation of forces, or rows by depth in the graph. Only the
 * force simulation reads the positions already there, and it calls the hashed placement for a
 * start when every node sits at the origin. The two methods that use edges first turn node ids
 * into vector indices. With duplicate ids, the simulation attaches edges to the first such node
 * and the row layout to the last.
 */
#include "orvane/core/layout.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "orvane/core/siphash.hpp"

namespace orvane::core::layout {

namespace {

// The float hypotenuse as glibc computes it (exact products and sum in double, one rounding to
// float), inlined: it is the inner loop of the force-directed layout.
inline float hypot_f(float dx, float dy) noexcept {
  // Squares that overflow a float fit in a double: 1e20 squared is 1e40, past the float maximum.
  const double x = dx;
  const double y = dy;
  return static_cast<float>(std::sqrt(x * x + y * y));
}

// The floor keeps the divisions by distance finite. Nodes at the same spot have dx and dy of 0, so
// they exert no force on each other.
inline float clamped_distance(float dx, float dy) noexcept {
  const float d = hypot_f(dx, dy);
  return (d < 0.01f || std::isnan(d)) ? 0.01f : d;
}

using FirstIndex = std::unordered_map<std::string_view, std::size_t>;

}  // namespace

void circular_layout(std::vector<Node>& nodes) {
  if (nodes.empty()) return;
  const float step = 6.2831855f / static_cast<float>(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const float a = static_cast<float>(i) * step;
    nodes[i].position.x = 300.0f * std::cos(a);
    nodes[i].position.y = 300.0f * std::sin(a);
  }
}

void random_layout(std::vector<Node>& nodes) {
  for (Node& n : nodes) {
    SipHasher13 hasher{SipKey{0, 0}};
    hasher.update(n.info.id.str());
    hasher.update(static_cast<std::uint8_t>(0xFF));
    const std::uint64_t h = hasher.finish();
    // Takes x from the last three decimal digits of the hash and y from the three before, as even
    // numbers from -1000 to 998. A hash ending in 123456 gives x = 2 * (456 - 500) = -88 and y = 2
    // * (123 - 500) = -754. Nodes with equal ids land on the same point.
    const std::int64_t x = 2 * (static_cast<std::int64_t>(h % 1000) - 500);
    const std::int64_t y = 2 * (static_cast<std::int64_t>((h / 1000) % 1000) - 500);
    n.position.x = static_cast<float>(x);
    n.position.y = static_cast<float>(y);
  }
}

void force_directed_layout(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges,
                           std::uint32_t iterations) {
  const bool all_at_origin = std::all_of(nodes.begin(), nodes.end(), [](const Node& n) {
    return n.position.x == 0.0f && n.position.y == 0.0f;
  });
  if (all_at_origin) random_layout(nodes);
  // Comes after the seeding, so zero iterations still move nodes off the origin.
  if (iterations == 0 || nodes.empty()) return;

  // Each edge end is the first node in node order with that id; ids do not change while the
  // layout runs, so the ends are found once instead of by a scan per edge and iteration.
  FirstIndex first;
  first.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) first.try_emplace(nodes[i].info.id.str(), i);
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  ends.reserve(edges.size());
  for (const TopologyEdge& e : edges) {
    const auto a = first.find(e.from.str());
    const auto b = first.find(e.to.str());
    if (a != first.end() && b != first.end()) ends.emplace_back(a->second, b->second);
  }

  const std::size_t n = nodes.size();
  // Working copies in flat arrays keep the pair loop cache-friendly; the arithmetic is the same.
  std::vector<float> px(n), py(n), vx(n, 0.0f), vy(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    px[i] = nodes[i].position.x;
    py[i] = nodes[i].position.y;
  }

  // The longest move allowed in an iteration; it shrinks by 5% each time (100, 95, 90.25), so the
  // layout settles.
  float t = 100.0f;
  for (std::uint32_t it = 0; it < iterations; ++it) {
    for (std::size_t i = 0; i < n; ++i) {
      const float xi = px[i];
      const float yi = py[i];
      // Starts from vx[i], not zero, because earlier nodes have already stored their push on this
      // one there.
      float ax = vx[i];
      float ay = vy[i];
      for (std::size_t j = i + 1; j < n; ++j) {
        const float dx = xi - px[j];
        const float dy = yi - py[j];
        const float dist = clamped_distance(dx, dy);
        // Repulsion is 10000 / d and an edge's pull is d * d / 100, so a lone linked pair balances
        // at distance 100, where both are 100.
        const float k = 10000.0f / dist;
        const float fx = (dx / dist) * k;
        const float fy = (dy / dist) * k;
        ax += fx;
        ay += fy;
        vx[j] -= fx;
        vy[j] -= fy;
      }
      vx[i] = ax;
      vy[i] = ay;
    }
    for (const auto& [a, b] : ends) {
      const float dx = px[a] - px[b];
      const float dy = py[a] - py[b];
      const float dist = clamped_distance(dx, dy);
      const float k = dist * dist / 100.0f;
      const float fx = (dx / dist) * k;
      const float fy = (dy / dist) * k;
      vx[a] -= fx;
      vy[a] -= fy;
      vx[b] += fx;
      vy[b] += fy;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float m = hypot_f(vx[i], vy[i]);
      // Skips a zero force, which would divide 0 by 0, and a NaN one, which compares false.
      if (m > 0.0f) {
        const float step = std::min(m, t);
        px[i] += (vx[i] / m) * step;
        py[i] += (vy[i] / m) * step;
      }
      vx[i] = 0.0f;
      vy[i] = 0.0f;
    }
    t *= 0.95f;
  }

  for (std::size_t i = 0; i < n; ++i) {
    nodes[i].position.x = px[i];
    nodes[i].position.y = py[i];
    nodes[i].velocity.x = 0.0f;
    nodes[i].velocity.y = 0.0f;
  }
}

void hierarchical_layout(std::vector<Node>& nodes, const std::vector<TopologyEdge>& edges) {
  if (nodes.empty()) return;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) index.insert_or_assign(nodes[i].info.id.str(), i);

  std::vector<std::size_t> in_degree(nodes.size(), 0);
  for (const TopologyEdge& e : edges) {
    // An edge from an unknown id still counts, so its target is no root.
    const auto it = index.find(e.to.str());
    if (it != index.end()) ++in_degree[it->second];
  }

  constexpr std::size_t kNoLevel = static_cast<std::size_t>(-1);
  std::vector<std::size_t> level(nodes.size(), kNoLevel);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (in_degree[i] == 0) {
      level[i] = 0;
      stack.push_back(i);
    }
  }
  // The edges leaving each id, in edge order, so a visit does not scan every edge.
  std::unordered_map<std::string_view, std::vector<const TopologyEdge*>> outgoing;
  for (const TopologyEdge& e : edges) outgoing[e.from.str()].push_back(&e);
  while (!stack.empty()) {
    const std::size_t cur = stack.back();
    stack.pop_back();
    const auto out = outgoing.find(nodes[cur].info.id.str());
    if (out == outgoing.end()) continue;
    for (const TopologyEdge* e : out->second) {
      const auto it = index.find(e->to.str());
      if (it == index.end() || level[it->second] != kNoLevel) continue;
      // The first level given stays, which also ends cycles. The stack goes depth first, so it
      // need not be the shortest: with A-B, A-C, C-D, D-E, B-E, C is popped before B and E gets 3,
      // not 2.
      level[it->second] = level[cur] + 1;
      stack.push_back(it->second);
    }
  }

  std::unordered_map<std::size_t, std::size_t> counter;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Nodes no root reaches, such as those of a closed cycle, join the top row.
    const std::size_t lv = level[i] == kNoLevel ? 0 : level[i];
    std::size_t& c = counter[lv];
    nodes[i].position.x = static_cast<float>(c) * 150.0f;
    nodes[i].position.y = static_cast<float>(lv) * 150.0f;
    ++c;
  }
}

}  // namespace orvane::core::layout
