/*
 * Interpolates node opacity and transforms over time, and reads and writes the animations and
 * their groupings as tagged values. The player keeps a flat list of running states. Each tick
 * advances their clocks, turns elapsed time into eased progress, writes the interpolated result
 * into the scene graph and then drops the finished ones. Sequences are trees that are flattened
 * into that list when played. The serializers rest on name tables whose order must match the
 * enumerators and variant alternatives.
 */
#include "orvane/render/animation.hpp"

#include <algorithm>
#include <cmath>

#include "codec.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::core::serial {
namespace rd = orvane::render::detail;
namespace t = orvane::render::target;
using orvane::render::Animation;
template <> struct Record<t::Opacity> {
  static constexpr std::string_view name = "variant AnimationTarget::Opacity";
  static constexpr auto fields =
      std::make_tuple(field("node_id", &t::Opacity::node_id), field("from", &t::Opacity::from), field("to", &t::Opacity::to));
};
// The two-element arrays go through an explicit codec pair for a fixed count of doubles; the
// scalar fields need none.
template <> struct Record<t::Translate> {
  static constexpr std::string_view name = "variant AnimationTarget::Translate";
  static constexpr auto fields = std::make_tuple(
      field("node_id", &t::Translate::node_id),
      field("from", &t::Translate::from).with_codec(&rd::read_array<double, 2>, &rd::write_array<double, 2>),
      field("to", &t::Translate::to).with_codec(&rd::read_array<double, 2>, &rd::write_array<double, 2>));
};
template <> struct Record<t::Scale> {
  static constexpr std::string_view name = "variant AnimationTarget::Scale";
  static constexpr auto fields =
      std::make_tuple(field("node_id", &t::Scale::node_id), field("from", &t::Scale::from), field("to", &t::Scale::to));
};
template <> struct Record<t::Rotation> {
  static constexpr std::string_view name = "variant AnimationTarget::Rotation";
  static constexpr auto fields = std::make_tuple(field("node_id", &t::Rotation::node_id),
                                                 field("from", &t::Rotation::from), field("to", &t::Rotation::to));
};
template <> struct Record<t::StrokeDraw> {
  static constexpr std::string_view name = "variant AnimationTarget::StrokeDraw";
  static constexpr auto fields = std::make_tuple(field("node_id", &t::StrokeDraw::node_id));
};
template <> struct Record<Animation> {
  static constexpr std::string_view name = "Animation";
  static constexpr auto fields =
      std::make_tuple(field("target", &Animation::target), field("duration_secs", &Animation::duration_secs),
                      field("easing", &Animation::easing), field("delay_secs", &Animation::delay_secs));
};
}  // namespace orvane::core::serial

namespace orvane::render {

namespace serial = core::serial;

// A group holds sequences, which can hold groups in turn, so comparing two of them needs the
// complete Sequence type.
bool sequence::Group::operator==(const Group&) const = default;

namespace {
// Indexed by the enumerator's numeric value on writing, and the matched index is cast back on
// reading, so the order must follow Easing.
constexpr std::string_view kEasingNames[] = {"Linear", "EaseIn", "EaseOut", "EaseInOut", "Spring", "Bounce"};
// The order must follow the alternatives of AnimationTarget's variant: the index selects the type
// to read and the name to write.
constexpr std::string_view kTargetNames[] = {"Opacity", "Translate", "Scale", "Rotation", "StrokeDraw"};
constexpr std::string_view kSequenceNames[] = {"Sequential", "Parallel", "Group"};

// Reads into a local body first, so a read that throws leaves the target as it was.
template <std::size_t I> void read_target(serial::Source& s, AnimationTarget& out) {
  std::variant_alternative_t<I, decltype(out.value)> body;
  serial::read_record(s, body);
  out.value = std::move(body);
}
template <std::size_t... I>
void read_target_at(serial::Source& s, AnimationTarget& out, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? read_target<I>(s, out) : void()), ...);
}

// Delays count from a common start, so the list ends at its largest delay plus duration. Delays 0
// and 1 with durations 0.5 and 2 give 3; an empty list gives 0.
double latest_end(const std::vector<Animation>& list) {
  double end = 0.0;
  for (const Animation& a : list) {
    const double e = a.delay_secs + a.duration_secs;
    if (e > end) end = e;  // NaN never compares greater
  }
  return end;
}
}  // namespace

// Input is clamped to 0..1 first, but the result may leave that range: Spring overshoots, reaching
// about 1.26 near t = 0.22.
double apply_easing(Easing easing, double t) {
  if (t < 0.0) t = 0.0;
  else if (t > 1.0) t = 1.0;
  switch (easing) {
    case Easing::Linear: return t;
    case Easing::EaseIn: return t * t * t;
    case Easing::EaseOut: {
      const double u = 1.0 - t;
      return 1.0 - u * u * u;
    }
    case Easing::EaseInOut: {
      // Both halves give 0.5 at t = 0.5, so the curve has no jump there.
      if (t < 0.5) return 4.0 * t * t * t;
      const double u = 2.0 - 2.0 * t;
      return 1.0 - u * u * u / 2.0;
    }
    // One minus a decaying cosine: 0 at the start, and 1 at the end to within rounding because the
    // cosine is about zero at t = 1.
    case Easing::Spring: return std::fma(-std::exp(-6.0 * t), std::cos(14.137166941154069 * t), 1.0);
    // Four parabolas with the same curvature that meet at height 1. The first reaches 7.5625 x
    // (4/11)^2 = 1, and the later ones dip to 0.75, 0.9375 and 0.984375 before returning to 1.
    // Changing one offset or threshold alone breaks the joins.
    case Easing::Bounce: {
      constexpr double k = 7.5625;
      if (t < 0.36363636363636365) return k * t * t;
      if (t < 0.7272727272727273) {
        const double r = t - 0.5454545454545454;
        return std::fma(k * r, r, 0.75);
      }
      if (t < 0.9090909090909091) {
        const double r = t - 0.8181818181818182;
        return std::fma(k * r, r, 0.9375);
      }
      const double r = t - 0.9545454545454546;
      return std::fma(k * r, r, 0.984375);
    }
  }
  // Reached only for a value outside the enumerators, which then behaves as linear.
  return t;
}

const std::string& AnimationTarget::node_id() const {
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // caller's reference would dangle.
  return std::visit([](const auto& v) -> const std::string& { return v.node_id; }, value);
}

// A group adds up its children's totals recursively, while the other two kinds take the latest end
// in their list.
double Sequence::total_duration() const {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Group>) {
          double sum = 0.0;
          for (const Sequence& s : v.sequences) sum += s.total_duration();
          return sum;
        } else {
          return latest_end(v.animations);
        }
      },
      value);
}

double AnimationState::progress() const {
  // A duration that is not above zero counts as complete, which also avoids dividing by it.
  double raw = 1.0;
  if (animation.duration_secs > 0.0) {
    // Stays 0 until the delay has passed. With delay 0.5, duration 2 and elapsed 1.5, raw is 0.5,
    // which EaseIn turns into 0.125.
    const double num = std::max(elapsed_secs - animation.delay_secs, 0.0);
    raw = std::min(num / animation.duration_secs, 1.0);
  }
  return apply_easing(animation.easing, raw);
}
double AnimationState::lerp_f32(float from, float to) const {
  // The difference is rounded to float before the rest is computed in double.
  const float span = to - from;
  return std::fma(static_cast<double>(span), progress(), static_cast<double>(from));
}
double AnimationState::lerp_f64(double from, double to) const { return std::fma(to - from, progress(), from); }

void AnimationPlayer::play(Animation animation) { active_.push_back({std::move(animation), 0.0}); }

// Flattens the tree by recursion, moving the animations out of the sequence. Each enters with zero
// elapsed time, so its own delay is its only offset.
void AnimationPlayer::play_sequence(Sequence sequence) {
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Sequence::Group>) {
          for (Sequence& s : v.sequences) play_sequence(std::move(s));
        } else {
          for (Animation& a : v.animations) play(std::move(a));
        }
      },
      sequence.value);
}

// Returns how many animations are still running. They are applied in the order played, so when two
// write the same property of a node, the later one wins.
std::size_t AnimationPlayer::tick(double dt_secs, scene::SceneGraph& scene) {
  for (AnimationState& st : active_) {
    st.elapsed_secs += dt_secs;
    scene::SceneNode* node = scene.get_mut(st.animation.target.node_id());
    // The clock has already advanced, so an animation whose node is absent still expires on time.
    if (!node) continue;
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, target::Opacity>) {
            node->opacity = static_cast<float>(st.lerp_f32(t.from, t.to));
          } else if constexpr (std::is_same_v<T, target::Translate>) {
            // Replaces the node's whole transform instead of composing with it, as scale and
            // rotation do too. During the delay progress is 0, so the start value is already
            // written.
            node->transform = scene::Transform2D::translation(st.lerp_f64(t.from[0], t.to[0]), st.lerp_f64(t.from[1], t.to[1]));
          } else if constexpr (std::is_same_v<T, target::Scale>) {
            const double s = st.lerp_f64(t.from, t.to);
            node->transform = scene::Transform2D::scaling(s, s);
          } else if constexpr (std::is_same_v<T, target::Rotation>) {
            const double a = st.lerp_f64(t.from, t.to);
            // Rotation by an angle in radians, with no translation.
            node->transform = {std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0};
          } else {
            // This target has no from and to values, so the eased progress itself becomes the
            // opacity.
            node->opacity = static_cast<float>(st.progress());
          }
        },
        st.animation.target.value);
  }
  // Removal comes after the writes, so the tick that reaches the end still applies the final
  // value, however far dt overshoots it.
  std::erase_if(active_, [](const AnimationState& st) {
    return st.elapsed_secs >= st.animation.delay_secs + st.animation.duration_secs;
  });
  return active_.size();
}

void read_value(serial::Source& s, Easing& v) {
  v = static_cast<Easing>(detail::read_unit_tag(
      s, "enum Easing",
      {kEasingNames[0], kEasingNames[1], kEasingNames[2], kEasingNames[3], kEasingNames[4], kEasingNames[5]}));
}
void write_value(serial::Sink& s, Easing v) { s.unit_variant(kEasingNames[static_cast<std::size_t>(v)]); }

void read_value(serial::Source& s, AnimationTarget& v) {
  const std::size_t index = detail::read_struct_tag(
      s, "enum AnimationTarget",
      {kTargetNames[0], kTargetNames[1], kTargetNames[2], kTargetNames[3], kTargetNames[4]});
  // The sequence length must equal the number of target names, or a recognised tag would have no
  // reader.
  read_target_at(s, v, index, std::make_index_sequence<5>{});
  detail::end_tag(s);
}
void write_value(serial::Sink& s, const AnimationTarget& v) {
  s.variant_begin(kTargetNames[v.value.index()]);
  std::visit([&](const auto& body) { serial::write_record(s, body); }, v.value);
  s.variant_end();
}
void read_value(serial::Source& s, Animation& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Animation& v) { serial::write_record(s, v); }

// Unlike an animation target, the body under the tag is the bare list, not a record with named
// fields. Reading a group's list comes back here for each child, so nesting in the input becomes
// recursion depth.
void read_value(serial::Source& s, Sequence& v) {
  const std::size_t index =
      detail::read_struct_tag(s, "enum Sequence", {kSequenceNames[0], kSequenceNames[1], kSequenceNames[2]});
  if (index == 0) {
    Sequence::Sequential q;
    read_value(s, q.animations);
    v.value = std::move(q);
  } else if (index == 1) {
    Sequence::Parallel q;
    read_value(s, q.animations);
    v.value = std::move(q);
  } else {
    Sequence::Group g;
    read_value(s, g.sequences);
    v.value = std::move(g);
  }
  detail::end_tag(s);
}
void write_value(serial::Sink& s, const Sequence& v) {
  s.variant_begin(kSequenceNames[v.value.index()]);
  std::visit(
      [&](const auto& body) {
        if constexpr (std::is_same_v<std::decay_t<decltype(body)>, Sequence::Group>) write_value(s, body.sequences);
        else write_value(s, body.animations);
      },
      v.value);
  s.variant_end();
}
std::string write_sequence_json(const Sequence& sequence) { return serial::write_json(sequence); }
Sequence read_sequence_json(std::string_view text) { return serial::read_json<Sequence>(text); }

}  // namespace orvane::render
