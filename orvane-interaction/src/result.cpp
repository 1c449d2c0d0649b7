#include "orvane/interaction/result.hpp"

#include <limits>

#include "enum_codec.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
template <> struct Record<orvane::interaction::InteractionEvent> {
  using E = orvane::interaction::InteractionEvent;
  static constexpr std::string_view name = "InteractionEvent";
  static constexpr auto fields =
      std::make_tuple(field("event_type", &E::event_type), field("targets", &E::targets), field("source", &E::source),
                      field("timestamp", &E::timestamp), field("perspective_id", &E::perspective_id));
};
}  // namespace orvane::core::serial

namespace orvane::interaction {

namespace serial = core::serial;
namespace chr = std::chrono;

std::string rfc3339_utc_offset(const core::UtcDateTime& t) {
  std::string text = t.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

InteractionEvent InteractionEvent::from_result(const InteractionResult& result, std::string source, const UtcClock& utc) {
  InteractionEvent e;
  e.event_type = std::string(event_type_name(result.intent));
  e.targets = result.targets;
  e.source = std::move(source);
  e.timestamp = rfc3339_utc_offset(utc());
  e.perspective_id = result.perspective_id;
  return e;
}

std::uint64_t InteractionClock::elapsed_ms() const {
  const auto elapsed = clock_() - start_;
  if (elapsed <= Instant::duration::zero()) return 0;
  return static_cast<std::uint64_t>(chr::duration_cast<chr::milliseconds>(elapsed).count());
}

using detail::put;
using detail::struct_variant;

void write_value(serial::Sink& s, const StateChange& c) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, change::SelectionChanged>)
          struct_variant(s, "SelectionChanged", [&] { put(s, "selection", v.selection); });
        else if constexpr (std::is_same_v<T, change::FilterChanged>)
          struct_variant(s, "FilterChanged", [&] { put(s, "field", v.field); put(s, "value", v.value); });
        else if constexpr (std::is_same_v<T, change::ViewChanged>)
          struct_variant(s, "ViewChanged", [&] { put(s, "x", v.x); put(s, "y", v.y); put(s, "zoom", v.zoom); });
        else if constexpr (std::is_same_v<T, change::DataMutated>)
          struct_variant(s, "DataMutated", [&] {
            s.field("mutation");
            static constexpr std::string_view kinds[] = {"FieldSet", "RowMoved", "RowCreated", "RowDeleted"};
            struct_variant(s, kinds[static_cast<std::size_t>(v.mutation.kind)], [&] {
              put(s, "row", v.mutation.row);
              if (v.mutation.kind == DataMutation::Kind::RowMoved) put(s, "other_row", v.mutation.other_row);
              if (v.mutation.kind == DataMutation::Kind::FieldSet) {
                put(s, "field", v.mutation.field);
                put(s, "value", v.mutation.value);
              }
              put(s, "reason", v.mutation.reason);
            });
          });
        else if constexpr (std::is_same_v<T, change::AnnotationAdded>)
          struct_variant(s, "AnnotationAdded", [&] {
            put(s, "target", v.target);
            put(s, "content", v.content);
          });
        else struct_variant(s, "FocusChanged", [&] { put(s, "focus", v.focus); });
      },
      c);
}

void write_value(serial::Sink& s, const InteractionResult& r) {
  s.struct_begin("InteractionResult");
  put(s, "intent", r.intent);
  put(s, "targets", r.targets);
  put(s, "state_changes", r.state_changes);
  put(s, "perspective_id", r.perspective_id);
  put(s, "timestamp_ms", r.timestamp_ms);
  s.struct_end();
}

void read_value(serial::Source& s, InteractionEvent& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const InteractionEvent& v) { serial::write_record(s, v); }

}  // namespace orvane::interaction
