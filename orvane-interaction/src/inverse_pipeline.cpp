/*
 * Maps input back to the data behind an output, for visual and audio presentations. The visual
 * pipeline converts the pointer position to world coordinates and searches registered hit targets,
 * while the audio pipeline answers from its current position in a sequence, whatever target it is
 * asked about. InversePipelineImpl wraps either one, or a null pipeline that resolves nothing, and
 * forwards calls to it. Targets must be registered before lookups can find data.
 */
#include "orvane/interaction/inverse_pipeline.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvane::interaction {

namespace sn = sensor;
using nlohmann::json;
using nlohmann::ordered_json;
using ojson = nlohmann::ordered_json;

// Measures from the viewport centre, undoes the zoom, then adds the pan. With a viewport 800 wide,
// zoom 2 and pan_x 10, px 500 gives (500 - 400) / 2 + 10 = 60. Zoom is a divisor and has to be
// non-zero.
sn::Point2 screen_to_world(float px, float py, const InteractionContext& ctx) {
  const auto zoom = static_cast<float>(ctx.zoom);
  return {(px - ctx.viewport_width / 2.0f) / zoom + static_cast<float>(ctx.pan_x),
          (py - ctx.viewport_height / 2.0f) / zoom + static_cast<float>(ctx.pan_y)};
}

void VisualInversePipeline::register_target(float x, float y, DataObjectId data_id, std::uint64_t primitive_id) {
  targets_.push_back({std::move(data_id), primitive_id, x, y});
}

// Only pointer moves and clicks carry a position to test; other events give no answer. A miss
// still returns a Region at the pointer's world position, so an empty result means an unsuitable
// event rather than empty space.
std::optional<InteractionTarget> VisualInversePipeline::resolve(const sn::SensorEvent& e, const InteractionContext& ctx) const {
  sn::Point2 screen;
  if (const auto* m = std::get_if<sn::PointerMove>(&e)) screen = m->position;
  else if (const auto* c = std::get_if<sn::Click>(&e)) screen = c->position;
  else return std::nullopt;
  const sn::Point2 w = screen_to_world(screen.x, screen.y, ctx);
  const auto zoom = static_cast<float>(ctx.zoom);
  // The hit size is divided by zoom to stay constant on screen, and it applies to each side of the
  // target: a hit_width_ of 10 at zoom 2 accepts offsets below 5 world units left or right.
  const float half_w = hit_width_ / zoom;
  const float half_h = hit_height_ / zoom;
  // Where hit areas overlap, the target registered first wins, not the nearest. An offset exactly
  // equal to the limit is a miss.
  for (const HitTarget& t : targets_)
    if (std::fabs(t.x - w.x) < half_w && std::fabs(t.y - w.y) < half_h) return target::DataRow{t.data_id};
  return target::Region{BoundingBox::point(static_cast<double>(w.x), static_cast<double>(w.y))};
}

// Completes resolve: a DataRow gives up its id directly, and a Primitive is looked up among the
// registered targets. A Region, as returned for a miss, has no id.
std::optional<DataObjectId> VisualInversePipeline::resolve_to_data_id(const InteractionTarget& t) const {
  if (const auto* row = std::get_if<target::DataRow>(&t)) return row->id;
  if (const auto* prim = std::get_if<target::Primitive>(&t))
    for (const HitTarget& h : targets_)
      if (h.primitive_id == prim->id) return h.data_id;
  return std::nullopt;
}

std::optional<ojson> VisualInversePipeline::data_at(const InteractionTarget& t) const {
  const auto* row = std::get_if<target::DataRow>(&t);
  if (!row) return std::nullopt;
  // Insertion order is part of the answer: source first.
  ojson out = ojson::object();
  out["source"] = row->id.source;
  out["row_key"] = row->id.row_key.get();
  return out;
}

// The reverse lookup, from data to primitive. If one data object was registered with several
// primitives, the first is returned.
std::optional<std::uint64_t> VisualInversePipeline::nearest_primitive(const InteractionTarget& t) const {
  const auto* row = std::get_if<target::DataRow>(&t);
  if (!row) return std::nullopt;
  for (const HitTarget& h : targets_)
    if (h.data_id == row->id) return h.primitive_id;
  return std::nullopt;
}

// The index is the list size before insertion, so the first target gets 0 and the third gets 2,
// matching its place in the sequence.
void AudioInversePipeline::register_target(DataObjectId data_id) {
  targets_.push_back({std::move(data_id), targets_.size()});
}

void AudioInversePipeline::clear_targets() {
  targets_.clear();
  // Resets the position along with the list, so that a newly registered sequence starts at its
  // first target.
  current_ = 0;
}

// The event only has to be a key or switch press; which one does not matter, because the answer
// comes from the current position.
std::optional<InteractionTarget> AudioInversePipeline::resolve(const sn::SensorEvent& e, const InteractionContext&) const {
  const std::size_t k = e.index();
  if (k != 3 && k != 5) return std::nullopt;  // KeyPress, SwitchPress
  const AudioTarget* t = at_current();
  if (!t) return std::nullopt;
  return target::DataRow{t->data_id};
}

// Ignores the target passed in, so even a target without data of its own yields the current item,
// or nothing when there is none.
std::optional<DataObjectId> AudioInversePipeline::resolve_to_data_id(const InteractionTarget&) const {
  const AudioTarget* t = at_current();
  return t ? std::optional<DataObjectId>(t->data_id) : std::nullopt;
}

std::optional<ojson> AudioInversePipeline::data_at(const InteractionTarget&) const {
  const AudioTarget* t = at_current();
  if (!t) return std::nullopt;
  ojson out = ojson::object();
  out["source"] = t->data_id.source;
  out["sequence_index"] = t->index;
  out["row_key"] = t->data_id.row_key.get();
  return out;
}

std::optional<std::uint64_t> AudioInversePipeline::nearest_primitive(const InteractionTarget&) const {
  const AudioTarget* t = at_current();
  return t ? std::optional<std::uint64_t>(t->index) : std::nullopt;
}

namespace {
// Calls f on the held pipeline and answers nullopt for the null one. The compile-time branch means
// f is not instantiated for NullInversePipeline, which therefore needs none of the lookup methods.
// R is named by the caller because both branches must share one return type.
template <class R, class F> std::optional<R> forward(const InversePipelineImpl::Variant& v, F&& f) {
  return std::visit(
      [&](const auto& p) -> std::optional<R> {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, NullInversePipeline>) return std::nullopt;
        else return f(p);
      },
      v);
}
}  // namespace

std::optional<InteractionTarget> InversePipelineImpl::resolve(const sn::SensorEvent& e, const InteractionContext& ctx) const {
  return forward<InteractionTarget>(impl_, [&](const auto& p) { return p.resolve(e, ctx); });
}
std::optional<DataObjectId> InversePipelineImpl::resolve_to_data_id(const InteractionTarget& t) const {
  return forward<DataObjectId>(impl_, [&](const auto& p) { return p.resolve_to_data_id(t); });
}
std::optional<ojson> InversePipelineImpl::data_at(const InteractionTarget& t) const {
  return forward<ojson>(impl_, [&](const auto& p) { return p.data_at(t); });
}
std::optional<std::uint64_t> InversePipelineImpl::nearest_primitive(const InteractionTarget& t) const {
  return forward<std::uint64_t>(impl_, [&](const auto& p) { return p.nearest_primitive(t); });
}
// The null pipeline reports the modality stored in serves, so it can still be registered under a
// key like the others.
OutputModality InversePipelineImpl::modality() const {
  return std::visit(
      [](const auto& p) {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, NullInversePipeline>) return p.serves;
        else return p.modality();
      },
      impl_);
}

}  // namespace orvane::interaction
