/*
 * Serialises a snapshot of one UI frame, answers questions about it and keeps the latest one. A
 * snapshot lists panels, the data bound to them and the possible interactions; ContentAwareness
 * stores the last snapshot, replaces it on each record and forwards queries to it. Serialisation
 * has three layers: name tables for the enums, field tables for the structs, and the read_value
 * and write_value overloads that tie them to the codec.
 */
#include "orvane/interaction/frame_introspection.hpp"

#include <algorithm>
#include <array>

#include "enum_codec.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::interaction::frame {
namespace serial = core::serial;
namespace {
// The order must follow BindingType, because reading casts the index to the enum and writing uses
// the enum value as the index. Swapping two names would change the meaning of stored data without
// any error. The same goes for kKinds and InteractionKind.
constexpr std::array<std::string_view, 6> kBindings = {"GraphNode", "GraphEdge", "ListItem",
                                                       "ChartPoint", "MetricValue", "Label"};
constexpr std::array<std::string_view, 7> kKinds = {"Select", "Inspect", "Navigate", "TogglePanel",
                                                    "Configure", "Refresh", "Export"};
}  // namespace
}  // namespace orvane::interaction::frame

namespace orvane::core::serial {
using namespace orvane::interaction::frame;
// These specialisations must stand before the read_record and write_record calls below, since a
// template may not be specialised after it has been implicitly instantiated.
template <> struct Record<PanelSnapshot> {
  static constexpr std::string_view name = "PanelSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("id", &PanelSnapshot::id), field("kind", &PanelSnapshot::kind), field("visible", &PanelSnapshot::visible),
      field("data_source", &PanelSnapshot::data_source), field("widget_count", &PanelSnapshot::widget_count));
};
template <> struct Record<BoundDataObject> {
  static constexpr std::string_view name = "BoundDataObject";
  static constexpr auto fields = std::make_tuple(field("panel_id", &BoundDataObject::panel_id),
                                                 field("data_object_id", &BoundDataObject::data_object_id),
                                                 field("binding_type", &BoundDataObject::binding_type));
};
template <> struct Record<InteractionCapability> {
  static constexpr std::string_view name = "InteractionCapability";
  static constexpr auto fields = std::make_tuple(field("panel_id", &InteractionCapability::panel_id),
                                                 field("intent", &InteractionCapability::intent),
                                                 field("target", &InteractionCapability::target));
};
// captured_at has no entry, so the written form carries the frame_id but not the time of capture.
template <> struct Record<FrameIntrospection> {
  static constexpr std::string_view name = "FrameIntrospection";
  static constexpr auto fields = std::make_tuple(
      field("panels", &FrameIntrospection::panels), field("bound_data", &FrameIntrospection::bound_data),
      field("possible_interactions", &FrameIntrospection::possible_interactions),
      field("output_modalities", &FrameIntrospection::output_modalities),
      field("frame_id", &FrameIntrospection::frame_id));
};
}  // namespace orvane::core::serial

namespace orvane::interaction::frame {

// The value is assigned last, after the name has been found in the table and the bare-name form
// has been accepted.
void read_value(serial::Source& s, BindingType& v) { detail::read_plain_enum(s, v, kBindings, "enum BindingType"); }
void write_value(serial::Sink& s, BindingType v) { detail::write_plain_enum(s, v, kBindings); }
void read_value(serial::Source& s, InteractionKind& v) { detail::read_plain_enum(s, v, kKinds, "enum InteractionKind"); }
void write_value(serial::Sink& s, InteractionKind v) { detail::write_plain_enum(s, v, kKinds); }
void read_value(serial::Source& s, PanelSnapshot& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const PanelSnapshot& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, BoundDataObject& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const BoundDataObject& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, InteractionCapability& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const InteractionCapability& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const FrameIntrospection& v) { serial::write_record(s, v); }

// The caller passes in the time, so no clock is read here. The lists keep their defaults.
FrameIntrospection FrameIntrospection::empty(std::uint64_t frame_id, Instant now) {
  FrameIntrospection f;
  f.frame_id = frame_id;
  f.captured_at = now;
  return f;
}

// Bindings are not checked against panel visibility, so an id bound to a hidden panel still gives
// true.
bool FrameIntrospection::is_showing_data(std::string_view id) const {
  return std::any_of(bound_data.begin(), bound_data.end(), [&](const auto& b) { return b.data_object_id == id; });
}

// One visible panel of this kind is enough; hidden ones of the same kind do not count against it.
bool FrameIntrospection::is_panel_visible(const PanelKind& kind) const {
  return std::any_of(panels.begin(), panels.end(), [&](const auto& p) { return p.visible && p.kind == kind; });
}

std::size_t FrameIntrospection::visible_panel_count() const {
  return static_cast<std::size_t>(std::count_if(panels.begin(), panels.end(), [](const auto& p) { return p.visible; }));
}

// Follows panel order and keeps duplicates: two visible panels of one kind list it twice, so the
// length equals visible_panel_count().
std::vector<PanelKind> FrameIntrospection::visible_panel_kinds() const {
  std::vector<PanelKind> out;
  for (const auto& p : panels)
    if (p.visible) out.push_back(p.kind);
  return out;
}

// The previous snapshot is dropped, so anything that points into it becomes invalid. The counters
// go up once per call and are independent of the frame's own frame_id.
void ContentAwareness::record(FrameIntrospection frame) {
  last_frame_ = std::move(frame);
  ++frame_count_;
  ++record_count_;
}

// Puts the previous frame's bindings in place of those in the new one. If the last frame bound A
// and B and the new one arrives with an empty list, the stored frame has A and B. On the first
// call there is nothing to carry over, and the frame keeps its own list.
void ContentAwareness::record_keeping_bound_data(FrameIntrospection frame) {
  // Moving out of the old snapshot does no harm, because record() replaces it as a whole right
  // afterwards.
  if (last_frame_) frame.bound_data = std::move(last_frame_->bound_data);
  record(std::move(frame));
}

std::vector<PanelId> ContentAwareness::visible_panels() const {
  std::vector<PanelId> out;
  if (!last_frame_) return out;
  for (const auto& p : last_frame_->panels)
    if (p.visible) out.push_back(p.id);
  return out;
}

bool ContentAwareness::is_showing_data(std::string_view id) const {
  // Before the first record there is no snapshot, and the left operand then gives false without
  // touching it.
  return last_frame_ && last_frame_->is_showing_data(id);
}

}  // namespace orvane::interaction::frame
