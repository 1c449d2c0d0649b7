#include "orvane/render/audio_haptic_compiler.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "text_out.hpp"

namespace orvane::render {

namespace {

enum class Kind { Point, Line, Rect };
struct Selected {
  Kind kind;
  scene::Point2D at;  // world position of the anchor
  double size;
};

// NaN clamps to the low end, so no value leaves its range.
double clamp(double v, double lo, double hi) { return v > lo ? std::min(v, hi) : lo; }

bool on_edge(double v, double edge) { return std::abs(v - edge) <= 1e-6 * std::max(1.0, std::abs(edge)); }

/// The edge that every data rectangle of one node stands on or hangs from, when they share one
/// and stand apart from each other along x: the baseline of a node's bars. Tiles of a heat map
/// meet their neighbours, so they have none. The edge below the first rectangle is tried first,
/// so bars that all stand on it keep their tops.
std::optional<double> baseline(const std::vector<scene::FlatPrimitiveWithId>& flat, std::size_t from, std::size_t to) {
  struct Span {
    double left, right, top, bottom;
  };
  std::vector<Span> spans;  // in world coordinates
  for (std::size_t i = from; i < to; ++i) {
    const scene::FlatPrimitiveWithId& e = flat[i];
    const auto* r = e.primitive->get_if<scene::prim::Rect>();
    if (r == nullptr || !e.primitive->carries_data()) continue;
    const scene::Point2D a = e.world.apply(r->x, r->y), b = e.world.apply(r->x + r->width, r->y + r->height);
    spans.push_back({std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
  }
  if (spans.size() < 2) return std::nullopt;
  for (const double edge : {spans.front().bottom, spans.front().top}) {
    if (!std::all_of(spans.begin(), spans.end(), [&](const Span& s) { return on_edge(s.top, edge) || on_edge(s.bottom, edge); }))
      continue;
    // Apart on each side of the edge: no two on one side meet or overlap.
    for (const bool below : {false, true}) {
      std::vector<std::pair<double, double>> side;
      for (const Span& s : spans) {
        if (on_edge(s.top, edge) == below) side.emplace_back(s.left, s.right);
      }
      std::sort(side.begin(), side.end());
      for (std::size_t k = 1; k < side.size(); ++k) {
        if (!(side[k].first > side[k - 1].second + 1e-9 * std::max(1.0, std::abs(side[k].first)))) return std::nullopt;
      }
    }
    return edge;
  }
  return std::nullopt;
}

// With `every_point`, a line gives one entry per point (each heard in turn), else one for its
// first point. A bar is heard where its value ends: at its top, or at its bottom when it hangs
// below its baseline.
template <class F> void each_selected(const scene::SceneGraph& graph, bool every_point, F&& f) {
  const std::vector<scene::FlatPrimitiveWithId> flat = graph.flatten_with_ids();
  std::optional<double> base;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const scene::FlatPrimitiveWithId& e = flat[i];
    if (i == 0 || e.node_id != flat[i - 1].node_id) {
      std::size_t end = i;
      while (end < flat.size() && flat[end].node_id == e.node_id) ++end;
      base = baseline(flat, i, end);
    }
    const scene::Primitive& p = *e.primitive;
    if (!p.carries_data()) continue;
    if (const auto* pt = p.get_if<scene::prim::Point>()) {
      f(Selected{Kind::Point, e.world.apply(pt->x, pt->y), pt->radius});
    } else if (const auto* l = p.get_if<scene::prim::Line>()) {
      if (every_point) {
        for (const scene::Point2D& q : l->points) f(Selected{Kind::Line, e.world.apply(q), 1.0});
      } else if (!l->points.empty()) {
        f(Selected{Kind::Line, e.world.apply(l->points.front()), 1.0});
      }
    } else if (const auto* r = p.get_if<scene::prim::Rect>()) {
      scene::Point2D at = e.world.apply(r->x, r->y);
      const scene::Point2D low = e.world.apply(r->x, r->y + r->height);
      if (base && on_edge(std::min(at.y, low.y), *base) && !on_edge(std::max(at.y, low.y), *base))
        at.y = std::max(at.y, low.y);
      f(Selected{Kind::Rect, at, std::sqrt(r->width * r->height) / 100.0});
    }
  }
}

}  // namespace

std::vector<scene::AudioParam> AudioCompiler::params(const scene::SceneGraph& graph) const {
  std::vector<scene::AudioParam> out;
  // Pitch and pan spread over the picture the scene draws (its extent, else the 800 x 600
  // canvas): its left edge full left, its right edge full right. Screen y grows downward, so a
  // higher value (smaller y) gives a higher tone.
  const detail::Canvas c = detail::canvas_of(graph);
  each_selected(graph, true, [&](const Selected& s) {
    out.push_back({clamp(200.0 + 1800.0 * (c.y + c.height - s.at.y) / c.height, 200.0, 2000.0),
                   clamp(s.size / 10.0, 0.0, 1.0), clamp(2.0 * (s.at.x - c.x) / c.width - 1.0, -1.0, 1.0), 0.1});
  });
  return out;
}

ModalityOutput AudioCompiler::compile(const scene::SceneGraph& graph) const {
  return {ModalityOutput::Audio{params(graph)}};
}

std::vector<scene::HapticCommand> HapticCompiler::commands(const scene::SceneGraph& graph) const {
  std::vector<scene::HapticCommand> out;
  each_selected(graph, false, [&](const Selected& s) {
    scene::HapticCommand c;
    switch (s.kind) {
      case Kind::Point:
        c.intensity = clamp(s.size / 10.0, 0.1, 1.0);
        c.pattern = scene::HapticPattern::Pulse;
        break;
      case Kind::Line:
        c.intensity = 0.5;
        c.pattern = scene::HapticPattern::Sustained;
        break;
      case Kind::Rect:
        c.intensity = clamp(s.size, 0.1, 1.0);
        c.pattern = scene::HapticPattern::Texture;
        break;
    }
    c.duration_secs = 0.1;
    c.position = {clamp(s.at.x / 800.0, 0.0, 1.0), clamp(s.at.y / 600.0, 0.0, 1.0)};
    out.push_back(c);
  });
  return out;
}

ModalityOutput HapticCompiler::compile(const scene::SceneGraph& graph) const {
  return {ModalityOutput::Haptic{commands(graph)}};
}

HapticSequence HapticSequence::from_commands(const std::vector<scene::HapticCommand>& commands,
                                             const std::vector<std::optional<std::string>>& data_ids) {
  HapticSequence seq;
  double t = 0.0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const scene::HapticCommand& c = commands[i];
    seq.pulses.push_back({i < data_ids.size() ? data_ids[i] : std::nullopt, t, c.duration_secs, c.intensity,
                          c.position, c.pattern});
    t += c.duration_secs;
  }
  seq.total_duration_secs = t;
  return seq;
}

std::vector<const HapticPulse*> HapticSequence::query_at(double t) const {
  std::vector<const HapticPulse*> out;
  for (const HapticPulse& p : pulses)
    if (p.start_secs <= t && t < p.start_secs + p.duration_secs) out.push_back(&p);
  return out;
}

}  // namespace orvane::render
