#include "orvane/render/audio_haptic_compiler.hpp"

#include <algorithm>
#include <cmath>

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

// With `every_point`, a line gives one entry per point (each heard in turn), else one for its
// first point.
template <class F> void each_selected(const scene::SceneGraph& graph, bool every_point, F&& f) {
  for (const scene::FlatPrimitive& e : graph.flatten()) {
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
      f(Selected{Kind::Rect, e.world.apply(r->x, r->y), std::sqrt(r->width * r->height) / 100.0});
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
