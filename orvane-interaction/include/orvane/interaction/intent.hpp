#pragma once
// What an input means (an intent) and what it aims at (a target), with row filters carried as
// data. JSON: records as objects; a union variant without payload is its name, one with fields
// {"Name": {fields}}, one with a single payload {"Name": payload}.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/interaction/data_object_id.hpp"

namespace orvane::interaction {

struct BoundingBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  static BoundingBox point(double x, double y) { return {x, y, x, y}; }
  bool operator==(const BoundingBox&) const = default;
};

/// Stored, copied and forwarded; never evaluated here. `Not` holds its operand as the one child.
struct FilterExpr {
  enum class Kind : std::uint8_t { Eq, Range, Contains, And, Or, Not };
  Kind kind = Kind::Eq;
  std::string field;                 // Eq, Range, Contains
  core::serial::JsonValue value;     // Eq
  core::serial::JsonValue min, max;  // Range
  std::string text;                  // Contains
  std::vector<FilterExpr> children;  // And, Or, Not

  static FilterExpr eq(std::string field, core::serial::JsonValue value);
  static FilterExpr range(std::string field, core::serial::JsonValue min, core::serial::JsonValue max);
  static FilterExpr contains(std::string field, std::string text);
  static FilterExpr all(std::vector<FilterExpr> of);
  static FilterExpr any(std::vector<FilterExpr> of);
  static FilterExpr negate(FilterExpr of);
  friend bool operator==(const FilterExpr&, const FilterExpr&) = default;
};

namespace target {
struct DataRow { DataObjectId id; friend bool operator==(const DataRow&, const DataRow&) = default; };
struct DataRange {
  std::string field;
  core::serial::JsonValue start, end;
  friend bool operator==(const DataRange&, const DataRange&) = default;
};
struct DataSet { FilterExpr filter; friend bool operator==(const DataSet&, const DataSet&) = default; };
struct Region { BoundingBox bounds; friend bool operator==(const Region&, const Region&) = default; };
struct Primitive {
  std::uint64_t id = 0;
  float x = 0, y = 0;  // where it was drawn, when known
  friend bool operator==(const Primitive&, const Primitive&) = default;
};
/// Whatever the active output presents now.
struct Current { friend bool operator==(const Current&, const Current&) = default; };
}  // namespace target

using InteractionTarget =
    std::variant<target::DataRow, target::DataRange, target::DataSet, target::Region, target::Primitive, target::Current>;

enum class SelectionMode : std::uint8_t { Replace, Add, Remove, Toggle };
enum class InspectionDepth : std::uint8_t { Summary, Detail };

struct NavigationDirection {
  enum class Kind : std::uint8_t { Forward, Backward, Up, Down, Left, Right, In, Out, ToData };
  Kind kind = Kind::Forward;
  DataObjectId target;  // ToData
  NavigationDirection() = default;
  NavigationDirection(Kind k) : kind(k) {}  // NOLINT
  friend bool operator==(const NavigationDirection& a, const NavigationDirection& b) {
    return a.kind == b.kind && (a.kind != Kind::ToData || a.target == b.target);
  }
};

struct ManipulationOp {
  enum class Kind : std::uint8_t { Move, Resize, Reorder, SetValue, Delete };
  Kind kind = Kind::Delete;
  double dx = 0, dy = 0;          // Move: offset; Resize: width and height
  std::string name;               // Reorder: field; SetValue: field
  core::serial::JsonValue value;  // Reorder: position; SetValue: value
  friend bool operator==(const ManipulationOp&, const ManipulationOp&) = default;
};

struct AnnotationContent {
  enum class Kind : std::uint8_t { Label, Flag };
  Kind kind = Kind::Label;
  std::string text;  // Label text; Flag name
  std::string note;  // Label only
  friend bool operator==(const AnnotationContent&, const AnnotationContent&) = default;
};

namespace intent {
struct Select { InteractionTarget target; SelectionMode mode = SelectionMode::Replace; friend bool operator==(const Select&, const Select&) = default; };
struct Inspect { InteractionTarget target; InspectionDepth depth = InspectionDepth::Summary; friend bool operator==(const Inspect&, const Inspect&) = default; };
struct Navigate { NavigationDirection direction; double magnitude = 1.0; friend bool operator==(const Navigate&, const Navigate&) = default; };
struct Manipulate { InteractionTarget target; ManipulationOp op; friend bool operator==(const Manipulate&, const Manipulate&) = default; };
struct Annotate { InteractionTarget target; AnnotationContent content; friend bool operator==(const Annotate&, const Annotate&) = default; };
struct Command { std::string name; core::serial::JsonValue args; friend bool operator==(const Command&, const Command&) = default; };
struct Focus { InteractionTarget target; friend bool operator==(const Focus&, const Focus&) = default; };
struct Dismiss { friend bool operator==(const Dismiss&, const Dismiss&) = default; };
}  // namespace intent

using InteractionIntent = std::variant<intent::Select, intent::Inspect, intent::Navigate, intent::Manipulate,
                                       intent::Annotate, intent::Command, intent::Focus, intent::Dismiss>;

/// "select", "inspect", ..., "dismiss".
std::string_view event_type_name(const InteractionIntent& intent) noexcept;
/// The intent's target, for the kinds that have one.
const InteractionTarget* target_of(const InteractionIntent& intent) noexcept;

void write_value(core::serial::Sink& s, const BoundingBox& v);
void read_value(core::serial::Source& s, BoundingBox& v);
void write_value(core::serial::Sink& s, const FilterExpr& v);
void write_value(core::serial::Sink& s, const AnnotationContent& v);
void write_value(core::serial::Sink& s, const InteractionTarget& v);
void write_value(core::serial::Sink& s, const InteractionIntent& v);

// Readers of the same forms, with "enum X" and "struct variant X::Name" in their error texts.
void read_value(core::serial::Source& s, SelectionMode& v);
void read_value(core::serial::Source& s, InspectionDepth& v);
void read_value(core::serial::Source& s, NavigationDirection& v);
void read_value(core::serial::Source& s, ManipulationOp& v);
void read_value(core::serial::Source& s, AnnotationContent& v);
void read_value(core::serial::Source& s, FilterExpr& v);
void read_value(core::serial::Source& s, InteractionTarget& v);
void read_value(core::serial::Source& s, InteractionIntent& v);

// The unions' alternatives live in nested namespaces: lookup from inside containers goes there.
namespace target { using interaction::write_value; using interaction::read_value; }
namespace intent { using interaction::write_value; using interaction::read_value; }

}  // namespace orvane::interaction
