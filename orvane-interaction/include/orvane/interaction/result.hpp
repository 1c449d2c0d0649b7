#pragma once
// What the engine reports after applying an intent, its outward form, and the engine's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/intent.hpp"

namespace orvane::interaction {

struct DataMutation {
  enum class Kind : std::uint8_t { FieldSet, RowMoved, RowCreated, RowDeleted };
  Kind kind = Kind::FieldSet;
  DataObjectId row;
  DataObjectId other_row;          // RowMoved: the row it moved next to
  std::string field;               // FieldSet
  core::serial::JsonValue value;   // FieldSet
  std::string reason;              // every variant: who or why
  friend bool operator==(const DataMutation&, const DataMutation&) = default;
};

namespace change {
struct SelectionChanged { std::vector<DataObjectId> selection; friend bool operator==(const SelectionChanged&, const SelectionChanged&) = default; };
struct FilterChanged { std::string field; std::optional<core::serial::JsonValue> value; friend bool operator==(const FilterChanged&, const FilterChanged&) = default; };
struct ViewChanged { double x = 0, y = 0, zoom = 1; friend bool operator==(const ViewChanged&, const ViewChanged&) = default; };
struct DataMutated { DataMutation mutation; friend bool operator==(const DataMutated&, const DataMutated&) = default; };
struct AnnotationAdded { DataObjectId target; AnnotationContent content; friend bool operator==(const AnnotationAdded&, const AnnotationAdded&) = default; };
struct FocusChanged { std::optional<DataObjectId> focus; friend bool operator==(const FocusChanged&, const FocusChanged&) = default; };
}  // namespace change

using StateChange = std::variant<change::SelectionChanged, change::FilterChanged, change::ViewChanged,
                                 change::DataMutated, change::AnnotationAdded, change::FocusChanged>;

struct InteractionResult {
  InteractionIntent intent;
  std::vector<DataObjectId> targets;
  std::vector<StateChange> state_changes;
  std::uint64_t perspective_id = 0;
  std::uint64_t timestamp_ms = 0;
};

/// The outward form of a result, exchanged with other processes.
struct InteractionEvent {
  std::string event_type;
  std::vector<DataObjectId> targets;
  std::string source;
  std::string timestamp;  // RFC 3339, "+00:00"
  std::uint64_t perspective_id = 0;

  static InteractionEvent from_result(const InteractionResult& result, std::string source,
                                      const UtcClock& utc = system_utc_clock());
};

/// RFC 3339 in UTC with the offset written "+00:00" (never "Z").
std::string rfc3339_utc_offset(const core::UtcDateTime& t);

class InteractionClock {
 public:
  explicit InteractionClock(MonoClock clock = system_mono_clock()) : clock_(std::move(clock)), start_(clock_()) {}
  /// Whole milliseconds since the start; the largest value when it does not fit.
  std::uint64_t elapsed_ms() const;

 private:
  MonoClock clock_;
  Instant start_;
};

void write_value(core::serial::Sink& s, const StateChange& v);
void write_value(core::serial::Sink& s, const InteractionResult& v);
void read_value(core::serial::Source& s, InteractionEvent& v);
void write_value(core::serial::Sink& s, const InteractionEvent& v);
// Readers of the written forms, with "enum X" and "struct variant X::Name" in their error texts.
void read_value(core::serial::Source& s, DataMutation& v);
void read_value(core::serial::Source& s, StateChange& v);
void read_value(core::serial::Source& s, InteractionResult& v);

namespace change { using interaction::write_value; using interaction::read_value; }

}  // namespace orvane::interaction
