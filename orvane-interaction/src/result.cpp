/*
 * Serialises interaction results, their state changes and the events derived from them. Writing a
 * StateChange or DataMutation emits a variant name followed by that variant's fields; reading
 * picks the variant from the name first, then reads the matching field list. InteractionEvent uses
 * one Record for both directions, but StateChange, DataMutation and InteractionResult have
 * handwritten writers beside Record-based readers, so names and fields must be changed on both
 * sides together.
 */
#include "orvane/interaction/result.hpp"

#include <array>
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

// Rewrites a trailing Z as a numeric offset, so "12:00:00Z" ends as "12:00:00+00:00". Text with
// any other ending is returned unchanged.
std::string rfc3339_utc_offset(const core::UtcDateTime& t) {
  std::string text = t.to_rfc3339();
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

// Condenses a result into an event: the state changes and timestamp_ms are not carried over, and
// the event's timestamp is the moment of this call, not that of the interaction.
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
  // Returning 0 here keeps a negative difference from becoming a huge unsigned number. Otherwise
  // fractions are dropped: 1.9 ms gives 1.
  if (elapsed <= Instant::duration::zero()) return 0;
  return static_cast<std::uint64_t>(chr::duration_cast<chr::milliseconds>(elapsed).count());
}

using detail::put;
using detail::struct_variant;

// The branches must cover every alternative, since the final else treats whatever is left as
// FocusChanged.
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
            // Opens the field whose value is the nested variant written next, so a mutation
            // appears as a variant inside a variant.
            s.field("mutation");
            // Indexed by the mutation's kind; both order and spelling must agree with kKinds in
            // the reader.
            static constexpr std::string_view kinds[] = {"FieldSet", "RowMoved", "RowCreated", "RowDeleted"};
            struct_variant(s, kinds[static_cast<std::size_t>(v.mutation.kind)], [&] {
              put(s, "row", v.mutation.row);
              // DataMutation is one flat struct for all kinds, so members that mean nothing for
              // the current kind are left out. The order written matches the wire structs: row,
              // the members specific to the kind, then reason.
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

// Field names and order repeat the Record for InteractionResult further down, which the reader
// uses.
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

// ---- Readers ----

namespace orvane::interaction::wire {
// One struct per mutation kind, used only for reading. They give each kind its own field list,
// which the flat DataMutation could not express with a single Record.
struct FieldSet { DataObjectId row; std::string field; serial::JsonValue value; std::string reason; };
struct RowMoved { DataObjectId row, other_row; std::string reason; };
struct RowCreated { DataObjectId row; std::string reason; };
struct RowDeleted { DataObjectId row; std::string reason; };
void read_value(serial::Source& s, FieldSet& v);
void read_value(serial::Source& s, RowMoved& v);
void read_value(serial::Source& s, RowCreated& v);
void read_value(serial::Source& s, RowDeleted& v);
}  // namespace orvane::interaction::wire

namespace orvane::core::serial {
namespace ix = orvane::interaction;
// R in these field lists is the record type named in the first argument. The quoted text is a
// description of the variant, whereas the name matched in the data comes from the reader's name
// table.
ORVANE_INTERACTION_RECORD(ix::change::SelectionChanged, "variant StateChange::SelectionChanged",
                      field("selection", &R::selection));
ORVANE_INTERACTION_RECORD(ix::change::FilterChanged, "variant StateChange::FilterChanged", field("field", &R::field),
                      field("value", &R::value));
ORVANE_INTERACTION_RECORD(ix::change::ViewChanged, "variant StateChange::ViewChanged", field("x", &R::x),
                      field("y", &R::y), field("zoom", &R::zoom));
ORVANE_INTERACTION_RECORD(ix::change::DataMutated, "variant StateChange::DataMutated", field("mutation", &R::mutation));
ORVANE_INTERACTION_RECORD(ix::change::AnnotationAdded, "variant StateChange::AnnotationAdded", field("target", &R::target),
                      field("content", &R::content));
ORVANE_INTERACTION_RECORD(ix::change::FocusChanged, "variant StateChange::FocusChanged", field("focus", &R::focus));
ORVANE_INTERACTION_RECORD(ix::wire::FieldSet, "variant DataMutation::FieldSet", field("row", &R::row),
                      field("field", &R::field), field("value", &R::value), field("reason", &R::reason));
ORVANE_INTERACTION_RECORD(ix::wire::RowMoved, "variant DataMutation::RowMoved", field("row", &R::row),
                      field("other_row", &R::other_row), field("reason", &R::reason));
ORVANE_INTERACTION_RECORD(ix::wire::RowCreated, "variant DataMutation::RowCreated", field("row", &R::row),
                      field("reason", &R::reason));
ORVANE_INTERACTION_RECORD(ix::wire::RowDeleted, "variant DataMutation::RowDeleted", field("row", &R::row),
                      field("reason", &R::reason));
ORVANE_INTERACTION_RECORD(ix::InteractionResult, "InteractionResult", field("intent", &R::intent),
                      field("targets", &R::targets), field("state_changes", &R::state_changes),
                      field("perspective_id", &R::perspective_id), field("timestamp_ms", &R::timestamp_ms));
}  // namespace orvane::core::serial

namespace orvane::interaction {

namespace wire {
// Declared earlier but defined here, after the Record blocks, because a specialisation must be
// visible before the code that uses it is instantiated.
void read_value(serial::Source& s, FieldSet& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, RowMoved& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, RowCreated& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, RowDeleted& v) { serial::read_record(s, v); }
}  // namespace wire

// Reads the variant name, lets it choose a wire struct, and moves that struct's members into the
// flat form. For RowCreated only row and reason are filled; other_row, field and value keep their
// defaults.
void read_value(serial::Source& source, DataMutation& v) {
  detail::with_union_source(source, [&](serial::Source& s) {
    static constexpr std::array<std::string_view, 4> kKinds = {"FieldSet", "RowMoved", "RowCreated", "RowDeleted"};
    using K = DataMutation::Kind;
    std::string name;
    DataMutation m;
    // The position in kKinds is cast straight to Kind, so the table must follow the enum's order.
    // The kind has to be known before the payload can be read.
    m.kind = static_cast<K>(detail::read_variant_index(s, kKinds, "enum DataMutation", name));
    detail::read_payload(s, "struct variant", [&] {
      switch (m.kind) {
        case K::FieldSet: {
          wire::FieldSet w;
          wire::read_value(s, w);
          m.row = std::move(w.row), m.field = std::move(w.field), m.value = std::move(w.value);
          m.reason = std::move(w.reason);
          break;
        }
        case K::RowMoved: {
          wire::RowMoved w;
          wire::read_value(s, w);
          m.row = std::move(w.row), m.other_row = std::move(w.other_row), m.reason = std::move(w.reason);
          break;
        }
        case K::RowCreated: {
          wire::RowCreated w;
          wire::read_value(s, w);
          m.row = std::move(w.row), m.reason = std::move(w.reason);
          break;
        }
        case K::RowDeleted: {
          wire::RowDeleted w;
          wire::read_value(s, w);
          m.row = std::move(w.row), m.reason = std::move(w.reason);
          break;
        }
      }
    });
    // Assigned last, so an exception during reading leaves the caller's value untouched.
    v = std::move(m);
  });
}

void read_value(serial::Source& s, StateChange& v) {
  // These must be the same six spellings that the StateChange writer emits.
  static constexpr std::array<std::string_view, 6> kNames = {"SelectionChanged", "FilterChanged", "ViewChanged",
                                                             "DataMutated",      "AnnotationAdded", "FocusChanged"};
  detail::read_tagged_union(s, v, kNames, "enum StateChange");
}

void read_value(serial::Source& s, InteractionResult& v) { serial::read_record(s, v); }

}  // namespace orvane::interaction
