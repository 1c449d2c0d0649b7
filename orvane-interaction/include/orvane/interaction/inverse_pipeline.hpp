/*
 * Maps an input event back to the data behind what an output presented. What was presented is
 * first registered as targets; `resolve` then turns an event into an interaction target, and
 * `resolve_to_data_id` turns that target into a data object's identity. The visual pipeline keeps
 * positions with one hit box size, the audio pipeline an ordered list with a cursor.
 * `InversePipelineImpl` wraps one pipeline of three kinds, so that the engine can keep them in one
 * map by modality.
 */
#pragma once
// Inverse pipelines: from a screen point or an audio cursor back to the data object under it.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/interaction/input_adapter.hpp"
#include "orvane/interaction/modality.hpp"

namespace orvane::interaction {

struct HitTarget {
  DataObjectId data_id;
  std::uint64_t primitive_id = 0;
  float x = 0.0f, y = 0.0f;  // centre in world units
};

/// The screen point (px, py) in world units: (p − viewport / 2) / zoom + pan, in 32-bit floats.
sensor::Point2 screen_to_world(float px, float py, const InteractionContext& ctx);

class VisualInversePipeline {
 public:
  /// Half-width and half-height of every hit box, in screen units.
  VisualInversePipeline(float hit_width, float hit_height) : hit_width_(hit_width), hit_height_(hit_height) {}

  // Takes the centre in world units, while the hit box is in screen units, so pan and zoom must be
  // applied before the two are compared. With a viewport 800 wide, zoom 2 and pan_x 10, screen x
  // 500 is world x (500 - 400) / 2 + 10 = 60.
  void register_target(float x, float y, DataObjectId data_id, std::uint64_t primitive_id);
  void clear_targets() { targets_.clear(); }
  const std::vector<HitTarget>& targets() const { return targets_; }

  std::optional<InteractionTarget> resolve(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<DataObjectId> resolve_to_data_id(const InteractionTarget& t) const;
  std::optional<nlohmann::ordered_json> data_at(const InteractionTarget& t) const;
  std::optional<std::uint64_t> nearest_primitive(const InteractionTarget& t) const;
  static constexpr OutputModality modality() { return OutputModality::Gui; }

 private:
  std::vector<HitTarget> targets_;
  float hit_width_;
  float hit_height_;
};

struct AudioTarget {
  DataObjectId data_id;
  std::size_t index = 0;
};

class AudioInversePipeline {
 public:
  void register_target(DataObjectId data_id);
  void clear_targets();
  // Accepts any index, even one past the end; the bound is tested on reading, in `at_current`.
  void set_current(std::size_t index) { current_ = index; }
  std::size_t current() const { return current_; }
  const std::vector<AudioTarget>& targets() const { return targets_; }

  std::optional<InteractionTarget> resolve(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<DataObjectId> resolve_to_data_id(const InteractionTarget& t) const;
  std::optional<nlohmann::ordered_json> data_at(const InteractionTarget& t) const;
  std::optional<std::uint64_t> nearest_primitive(const InteractionTarget& t) const;
  static constexpr OutputModality modality() { return OutputModality::Audio; }

 private:
  // Null when the list is empty or the cursor is past its end: with three targets, index 2 gives
  // the last and index 3 gives null. The pointer goes into the vector, so it must not be kept
  // across a change of the list.
  const AudioTarget* at_current() const { return current_ < targets_.size() ? &targets_[current_] : nullptr; }
  std::vector<AudioTarget> targets_;
  std::size_t current_ = 0;
};

/// Answers nothing, for the modality it carries.
struct NullInversePipeline {
  // A field, not a constant as in the other two pipelines, so this one type can stand for
  // whichever modality it is given.
  OutputModality serves = OutputModality::Headless;
};

class InversePipelineImpl {
 public:
  using Variant = std::variant<VisualInversePipeline, AudioInversePipeline, NullInversePipeline>;
  template <class A>
    requires std::is_constructible_v<Variant, A>
  InversePipelineImpl(A adapter) : impl_(std::move(adapter)) {}  // NOLINT: any one of the set

  std::optional<InteractionTarget> resolve(const sensor::SensorEvent& e, const InteractionContext& ctx) const;
  std::optional<DataObjectId> resolve_to_data_id(const InteractionTarget& t) const;
  std::optional<nlohmann::ordered_json> data_at(const InteractionTarget& t) const;
  std::optional<std::uint64_t> nearest_primitive(const InteractionTarget& t) const;
  OutputModality modality() const;
  // 2 is the place of `NullInversePipeline` in `Variant`; reordering the alternatives must change
  // this number too.
  bool is_null() const { return impl_.index() == 2; }
  // The way to register or clear targets, which the wrapper does not forward.
  Variant& get() { return impl_; }
  const Variant& get() const { return impl_; }

 private:
  Variant impl_;
};

}  // namespace orvane::interaction
