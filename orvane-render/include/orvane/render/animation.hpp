#pragma once
// Time-based changes of scene nodes as plain records, the player that writes them into a scene,
// and the easing curves the rest of the system uses for its own transitions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/scene/scene_graph.hpp"

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::render {

enum class Easing : std::uint8_t { Linear, EaseIn, EaseOut, EaseInOut, Spring, Bounce };

/// The eased value of progress t, clamped to [0, 1] first (NaN stays NaN). Bit-exact.
double apply_easing(Easing easing, double t);

namespace target {
struct Opacity {
  std::string node_id;
  float from = 0.0f;
  float to = 0.0f;
  bool operator==(const Opacity&) const = default;
};
struct Translate {
  std::string node_id;
  std::array<double, 2> from{};
  std::array<double, 2> to{};
  bool operator==(const Translate&) const = default;
};
struct Scale {
  std::string node_id;
  double from = 0.0;
  double to = 0.0;
  bool operator==(const Scale&) const = default;
};
struct Rotation {
  std::string node_id;
  double from = 0.0;
  double to = 0.0;
  bool operator==(const Rotation&) const = default;
};
struct StrokeDraw {
  std::string node_id;
  bool operator==(const StrokeDraw&) const = default;
};
}  // namespace target

struct AnimationTarget {
  using Opacity = target::Opacity;
  using Translate = target::Translate;
  using Scale = target::Scale;
  using Rotation = target::Rotation;
  using StrokeDraw = target::StrokeDraw;
  std::variant<Opacity, Translate, Scale, Rotation, StrokeDraw> value;
  const std::string& node_id() const;
  bool operator==(const AnimationTarget&) const = default;
};

struct Animation {
  AnimationTarget target;
  double duration_secs = 0.0;
  Easing easing = Easing::Linear;
  double delay_secs = 0.0;
  bool operator==(const Animation&) const = default;
};

struct Sequence;
namespace sequence {
struct Sequential {
  std::vector<Animation> animations;
  bool operator==(const Sequential&) const = default;
};
struct Parallel {
  std::vector<Animation> animations;
  bool operator==(const Parallel&) const = default;
};
struct Group {
  std::vector<Sequence> sequences;
  bool operator==(const Group&) const;
};
}  // namespace sequence

struct Sequence {
  using Sequential = sequence::Sequential;
  using Parallel = sequence::Parallel;
  using Group = sequence::Group;
  std::variant<Sequential, Parallel, Group> value;
  /// Seconds until the last animation ends as played: every animation counts its delay from
  /// the moment of play, so a list lasts as long as its latest delay + duration.
  double total_duration() const;
  bool operator==(const Sequence&) const = default;
};

struct AnimationState {
  Animation animation;
  double elapsed_secs = 0.0;
  double progress() const;
  double lerp_f32(float from, float to) const;
  double lerp_f64(double from, double to) const;
};

class AnimationPlayer {
 public:
  void play(Animation animation);
  void play_sequence(Sequence sequence);
  /// Advances, writes the values into the scene, drops the finished; returns how many run on.
  std::size_t tick(double dt_secs, scene::SceneGraph& scene);
  const std::vector<AnimationState>& active() const { return active_; }

 private:
  std::vector<AnimationState> active_;
};

void read_value(core::serial::Source& s, Easing& v);
void write_value(core::serial::Sink& s, Easing v);
void read_value(core::serial::Source& s, AnimationTarget& v);
void write_value(core::serial::Sink& s, const AnimationTarget& v);
void read_value(core::serial::Source& s, Animation& v);
void write_value(core::serial::Sink& s, const Animation& v);
void read_value(core::serial::Source& s, Sequence& v);
void write_value(core::serial::Sink& s, const Sequence& v);
std::string write_sequence_json(const Sequence& sequence);
/// Throws core::serial::ReadError.
Sequence read_sequence_json(std::string_view text);

}  // namespace orvane::render
