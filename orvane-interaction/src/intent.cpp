/*
 * Builds filter expressions, answers small questions about an interaction intent, and converts
 * intents, targets, filters, directions, manipulation operations and annotation content to and
 * from tagged JSON. Writers pick the variant name from the kind or the held alternative, then emit
 * that variant's fields. Readers go the other way: they match the name against a table, read the
 * payload into a small carrier struct or directly into the alternative, and assign the caller's
 * object last. Names are spelled separately in writers, name tables and field tables, so a renamed
 * variant or field has to change in each of them.
 */
#include "orvane/interaction/intent.hpp"

#include <array>

#include "enum_codec.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::interaction {

namespace serial = core::serial;
using serial::JsonValue;

// Leaves kind untouched, so this factory relies on Eq being the default kind of a fresh
// FilterExpr.
FilterExpr FilterExpr::eq(std::string field, JsonValue value) {
  FilterExpr f;
  f.field = std::move(field);
  f.value = std::move(value);
  return f;
}
FilterExpr FilterExpr::range(std::string field, JsonValue min, JsonValue max) {
  FilterExpr f;
  f.kind = Kind::Range;
  f.field = std::move(field);
  f.min = std::move(min);
  f.max = std::move(max);
  return f;
}
FilterExpr FilterExpr::contains(std::string field, std::string text) {
  FilterExpr f;
  f.kind = Kind::Contains;
  f.field = std::move(field);
  f.text = std::move(text);
  return f;
}
FilterExpr FilterExpr::all(std::vector<FilterExpr> of) {
  FilterExpr f;
  f.kind = Kind::And;
  f.children = std::move(of);
  return f;
}
// Reuses all() to take over the children and then overwrites the kind, because And and Or differ
// in nothing but that tag.
FilterExpr FilterExpr::any(std::vector<FilterExpr> of) {
  FilterExpr f = all(std::move(of));
  f.kind = Kind::Or;
  return f;
}
// Stores the negated expression as the single element of children. The writer reads
// children.front() for Not, so the operand has to sit first.
FilterExpr FilterExpr::negate(FilterExpr of) {
  FilterExpr f;
  f.kind = Kind::Not;
  f.children.push_back(std::move(of));
  return f;
}

// Looks the name up by variant index, so the table must follow the order of the alternatives in
// InteractionIntent: index 3 gives "manipulate". These lower-case names are separate from the
// capitalised ones used in the JSON. The returned view refers to static text and never dangles.
std::string_view event_type_name(const InteractionIntent& intent) noexcept {
  static constexpr std::array<std::string_view, 8> kNames = {"select",   "inspect", "navigate", "manipulate",
                                                             "annotate", "command", "focus",    "dismiss"};
  return kNames[intent.index()];
}

// Tests each alternative at compile time for a target member and returns its address, or nullptr
// when there is none, as with Dismiss. The pointer refers into the intent passed in, so it is
// valid only while that intent lives and keeps its current alternative. A new alternative with a
// target member is picked up without an edit here.
const InteractionTarget* target_of(const InteractionIntent& intent) noexcept {
  return std::visit(
      [](const auto& i) -> const InteractionTarget* {
        if constexpr (requires { i.target; }) return &i.target;
        else return nullptr;
      },
      intent);
}

// ---- JSON ----

namespace {

// The writer and the reader share these two tables, which keeps the spelling of modes and depths
// identical in both directions.
constexpr std::array<std::string_view, 4> kModes = {"Replace", "Add", "Remove", "Toggle"};
constexpr std::array<std::string_view, 2> kDepths = {"Summary", "Detail"};
// The reader casts the matched position straight to NavigationDirection::Kind, so the order here
// must equal the enumerator order. Forward is 0 and ToData is 8, the one entry that carries a
// payload.
constexpr std::array<std::string_view, 9> kDirections = {"Forward", "Backward", "Up",  "Down",  "Left",
                                                         "Right",   "In",       "Out", "ToData"};

using detail::put;
using detail::struct_variant;

// ManipulationOp keeps its operands in shared members whose meaning depends on kind. dx and dy
// hold an offset for Move but the width and height for Resize, while value holds the position for
// Reorder and the new value for SetValue. A Resize with dx 40 and dy 20 is therefore written as
// width 40, height 20.
void write_op(serial::Sink& s, const ManipulationOp& op) {
  using K = ManipulationOp::Kind;
  switch (op.kind) {
    case K::Delete: return s.unit_variant("Delete");
    case K::Move: return struct_variant(s, "Move", [&] { put(s, "dx", op.dx); put(s, "dy", op.dy); });
    case K::Resize: return struct_variant(s, "Resize", [&] { put(s, "width", op.dx); put(s, "height", op.dy); });
    case K::Reorder: return struct_variant(s, "Reorder", [&] { put(s, "field", op.name); put(s, "position", op.value); });
    case K::SetValue: return struct_variant(s, "SetValue", [&] { put(s, "field", op.name); put(s, "value", op.value); });
  }
}

}  // namespace

// Flag writes its text as a bare string payload with no field name, whereas Label writes an object
// with text and note. The note of a Flag is not written.
void write_value(serial::Sink& s, const AnnotationContent& c) {
  if (c.kind == AnnotationContent::Kind::Flag) {
    s.variant_begin("Flag");
    s.string(c.text);
    return s.variant_end();
  }
  struct_variant(s, "Label", [&] { put(s, "text", c.text); put(s, "note", c.note); });
}

namespace {

// Every direction but ToData goes out as a plain name from kDirections. ToData needs a struct
// payload because it also has to carry the object to navigate to.
void write_direction(serial::Sink& s, const NavigationDirection& d) {
  if (d.kind != NavigationDirection::Kind::ToData) return detail::write_plain_enum(s, d.kind, kDirections);
  struct_variant(s, "ToData", [&] { put(s, "target", d.target); });
}

}  // namespace

}  // namespace orvane::interaction

namespace orvane::core::serial {
// The specialisation has to be declared before read_record or write_record is first used with
// BoundingBox, which is why the interaction namespace is closed here and reopened below for the
// two functions that use it.
template <> struct Record<orvane::interaction::BoundingBox> {
  using B = orvane::interaction::BoundingBox;
  static constexpr std::string_view name = "BoundingBox";
  static constexpr auto fields = std::make_tuple(field("min_x", &B::min_x), field("min_y", &B::min_y),
                                                 field("max_x", &B::max_x), field("max_y", &B::max_y));
};
}  // namespace orvane::core::serial

namespace orvane::interaction {

void read_value(serial::Source& s, BoundingBox& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const BoundingBox& v) { serial::write_record(s, v); }

// Only the members that belong to the current kind are written, so leftovers in the others do not
// reach the JSON. Nested expressions are written depth first through the children.
void write_value(serial::Sink& s, const FilterExpr& f) {
  using K = FilterExpr::Kind;
  switch (f.kind) {
    case K::Eq: return struct_variant(s, "Eq", [&] { put(s, "field", f.field); put(s, "value", f.value); });
    case K::Range:
      return struct_variant(s, "Range", [&] { put(s, "field", f.field); put(s, "min", f.min); put(s, "max", f.max); });
    case K::Contains: return struct_variant(s, "Contains", [&] { put(s, "field", f.field); put(s, "text", f.text); });
    case K::And:
    case K::Or:
      // And and Or carry the child list itself as payload, without a field name around it. An
      // empty list is still written as a list.
      s.variant_begin(f.kind == K::And ? "And" : "Or");
      write_value(s, f.children);
      return s.variant_end();
    case K::Not:
      s.variant_begin("Not");
      // A Not without a child still needs something between variant_begin and variant_end, so null
      // takes the place of the operand.
      if (f.children.empty()) s.null();
      else write_value(s, f.children.front());
      return s.variant_end();
  }
}

// Dispatches on the held alternative at compile time. The final else catches whatever was not
// named before it and writes "Current", so a new target type needs its own branch above that line
// or it would be written under the wrong name.
void write_value(serial::Sink& s, const InteractionTarget& t) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, target::DataRow>) struct_variant(s, "DataRow", [&] { put(s, "id", v.id); });
        else if constexpr (std::is_same_v<T, target::DataRange>)
          struct_variant(s, "DataRange", [&] { put(s, "field", v.field); put(s, "start", v.start); put(s, "end", v.end); });
        else if constexpr (std::is_same_v<T, target::DataSet>) struct_variant(s, "DataSet", [&] { put(s, "filter", v.filter); });
        else if constexpr (std::is_same_v<T, target::Region>) struct_variant(s, "Region", [&] { put(s, "bounds", v.bounds); });
        else if constexpr (std::is_same_v<T, target::Primitive>)
          struct_variant(s, "Primitive", [&] { put(s, "id", v.id); put(s, "x", v.x); put(s, "y", v.y); });
        else s.unit_variant("Current");
      },
      t);
}

// As with targets, the last branch stands for Dismiss and would also swallow a newly added
// alternative. Enum and operation members are written as an explicit s.field(name) followed by
// their own writer, since they need a name table or a helper that put is not given. The field call
// must come directly before the value it names.
void write_value(serial::Sink& s, const InteractionIntent& intent) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, intent::Select>)
          struct_variant(s, "Select", [&] { put(s, "target", v.target); s.field("mode"); detail::write_plain_enum(s, v.mode, kModes); });
        else if constexpr (std::is_same_v<T, intent::Inspect>)
          struct_variant(s, "Inspect", [&] { put(s, "target", v.target); s.field("depth"); detail::write_plain_enum(s, v.depth, kDepths); });
        else if constexpr (std::is_same_v<T, intent::Navigate>)
          struct_variant(s, "Navigate", [&] { s.field("direction"); write_direction(s, v.direction); put(s, "magnitude", v.magnitude); });
        else if constexpr (std::is_same_v<T, intent::Manipulate>)
          struct_variant(s, "Manipulate", [&] { put(s, "target", v.target); s.field("op"); write_op(s, v.op); });
        else if constexpr (std::is_same_v<T, intent::Annotate>)
          struct_variant(s, "Annotate", [&] { put(s, "target", v.target); put(s, "content", v.content); });
        else if constexpr (std::is_same_v<T, intent::Command>)
          struct_variant(s, "Command", [&] { put(s, "name", v.name); put(s, "args", v.args); });
        else if constexpr (std::is_same_v<T, intent::Focus>) struct_variant(s, "Focus", [&] { put(s, "target", v.target); });
        else s.unit_variant("Dismiss");
      },
      intent);
}

}  // namespace orvane::interaction

// ---- Readers ----
//
// Each struct variant's payload is read through a field table whose name makes the reader's
// expected text "struct variant Union::Name".

namespace orvane::interaction {
namespace wire {
// These carriers hold one variant's payload each, with members shaped like the JSON fields. They
// exist because the public types fold several variants into shared members: width and height have
// no members of their own in ManipulationOp, so Resize is read here first and copied over
// afterwards.
struct ToData { DataObjectId target; };
struct Move { double dx = 0, dy = 0; };
struct Resize { double width = 0, height = 0; };
struct FieldValue { std::string field; serial::JsonValue value; };
// Has the same members as FieldValue but must stay a distinct type, because the field table, and
// with it the expected text in messages, is chosen by type: FilterExpr::Eq for one,
// ManipulationOp::SetValue for the other.
struct Eq { std::string field; serial::JsonValue value; };
struct Position { std::string field; serial::JsonValue position; };
struct Label { std::string text, note; };
struct Range { std::string field; serial::JsonValue min, max; };
struct Contains { std::string field, text; };
}  // namespace wire

void read_value(serial::Source& s, SelectionMode& v) { detail::read_plain_enum(s, v, kModes, "enum SelectionMode"); }
void read_value(serial::Source& s, InspectionDepth& v) { detail::read_plain_enum(s, v, kDepths, "enum InspectionDepth"); }

namespace wire {
// Declared ahead of the field tables, while the bodies follow after them, since read_record needs
// the Record specialisation of its type to be known first.
void read_value(serial::Source& s, ToData& v);
void read_value(serial::Source& s, Move& v);
void read_value(serial::Source& s, Resize& v);
void read_value(serial::Source& s, FieldValue& v);
void read_value(serial::Source& s, Position& v);
void read_value(serial::Source& s, Label& v);
void read_value(serial::Source& s, Range& v);
void read_value(serial::Source& s, Eq& v);
void read_value(serial::Source& s, Contains& v);
}  // namespace wire
}  // namespace orvane::interaction

namespace orvane::core::serial {
namespace ix = orvane::interaction;
// The string after the type completes the expected text for that variant, and each field(...) ties
// a JSON key to a member. Keys have to match what the writers above pass to put and s.field, or a
// written intent could not be read back.
ORVANE_INTERACTION_RECORD(ix::target::DataRow, "variant InteractionTarget::DataRow", field("id", &R::id));
ORVANE_INTERACTION_RECORD(ix::target::DataRange, "variant InteractionTarget::DataRange", field("field", &R::field),
                      field("start", &R::start), field("end", &R::end));
ORVANE_INTERACTION_RECORD(ix::target::DataSet, "variant InteractionTarget::DataSet", field("filter", &R::filter));
ORVANE_INTERACTION_RECORD(ix::target::Region, "variant InteractionTarget::Region", field("bounds", &R::bounds));
ORVANE_INTERACTION_RECORD(ix::target::Primitive, "variant InteractionTarget::Primitive", field("id", &R::id),
                      field("x", &R::x), field("y", &R::y));
ORVANE_INTERACTION_RECORD(ix::intent::Select, "variant InteractionIntent::Select", field("target", &R::target),
                      field("mode", &R::mode));
ORVANE_INTERACTION_RECORD(ix::intent::Inspect, "variant InteractionIntent::Inspect", field("target", &R::target),
                      field("depth", &R::depth));
ORVANE_INTERACTION_RECORD(ix::intent::Navigate, "variant InteractionIntent::Navigate", field("direction", &R::direction),
                      field("magnitude", &R::magnitude));
ORVANE_INTERACTION_RECORD(ix::intent::Manipulate, "variant InteractionIntent::Manipulate", field("target", &R::target),
                      field("op", &R::op));
ORVANE_INTERACTION_RECORD(ix::intent::Annotate, "variant InteractionIntent::Annotate", field("target", &R::target),
                      field("content", &R::content));
ORVANE_INTERACTION_RECORD(ix::intent::Command, "variant InteractionIntent::Command", field("name", &R::name),
                      field("args", &R::args));
ORVANE_INTERACTION_RECORD(ix::intent::Focus, "variant InteractionIntent::Focus", field("target", &R::target));
ORVANE_INTERACTION_RECORD(ix::wire::ToData, "variant NavigationDirection::ToData", field("target", &R::target));
ORVANE_INTERACTION_RECORD(ix::wire::Move, "variant ManipulationOp::Move", field("dx", &R::dx), field("dy", &R::dy));
ORVANE_INTERACTION_RECORD(ix::wire::Resize, "variant ManipulationOp::Resize", field("width", &R::width),
                      field("height", &R::height));
// The JSON variant is called Reorder although its carrier is named Position; the text here follows
// the JSON name.
ORVANE_INTERACTION_RECORD(ix::wire::Position, "variant ManipulationOp::Reorder", field("field", &R::field),
                      field("position", &R::position));
ORVANE_INTERACTION_RECORD(ix::wire::FieldValue, "variant ManipulationOp::SetValue", field("field", &R::field),
                      field("value", &R::value));
ORVANE_INTERACTION_RECORD(ix::wire::Label, "variant AnnotationContent::Label", field("text", &R::text),
                      field("note", &R::note));
ORVANE_INTERACTION_RECORD(ix::wire::Eq, "variant FilterExpr::Eq", field("field", &R::field), field("value", &R::value));
ORVANE_INTERACTION_RECORD(ix::wire::Range, "variant FilterExpr::Range", field("field", &R::field), field("min", &R::min),
                      field("max", &R::max));
ORVANE_INTERACTION_RECORD(ix::wire::Contains, "variant FilterExpr::Contains", field("field", &R::field),
                      field("text", &R::text));
}  // namespace orvane::core::serial

namespace orvane::interaction {

namespace wire {
void read_value(serial::Source& s, ToData& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Move& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Resize& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, FieldValue& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Position& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Label& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Range& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Eq& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Contains& v) { serial::read_record(s, v); }
}  // namespace wire

namespace {
// Reads the payload of a struct variant into a fresh W and returns it by value. The call is
// qualified with wire::, so only overloads declared before this point are found; a new carrier
// needs its read_value declared above this template.
template <class W> W read_struct_payload(serial::Source& s) {
  W w;
  detail::read_payload(s, "struct variant", [&] { wire::read_value(s, w); });
  return w;
}
}  // namespace

// Reads the name first and uses its position in kDirections as the kind. ToData then reads its
// payload, and the other directions call enum_unit because they carry none. The result is built in
// a local and moved into v as the last step, so v is not touched while parsing is still under way.
void read_value(serial::Source& source, NavigationDirection& v) {
  detail::with_union_source(source, [&](serial::Source& s) {
    std::string name;
    const auto i = detail::read_variant_index(s, kDirections, "enum NavigationDirection", name);
    NavigationDirection out(static_cast<NavigationDirection::Kind>(i));
    if (out.kind == NavigationDirection::Kind::ToData) out.target = read_struct_payload<wire::ToData>(s).target;
    else s.enum_unit();
    v = std::move(out);
  });
}

void read_value(serial::Source& source, ManipulationOp& v) {
  detail::with_union_source(source, [&](serial::Source& s) {
    // Order matters, not only spelling: the matched position is cast to ManipulationOp::Kind.
    // "SetValue" sits at position 3 and so must be the enumerator with value 3. Delete comes last
    // here even though the writer handles it first.
    static constexpr std::array<std::string_view, 5> kOps = {"Move", "Resize", "Reorder", "SetValue", "Delete"};
    using K = ManipulationOp::Kind;
    std::string name;
    ManipulationOp op;
    op.kind = static_cast<K>(detail::read_variant_index(s, kOps, "enum ManipulationOp", name));
    switch (op.kind) {
      case K::Delete: s.enum_unit(); break;
      case K::Move: {
        const auto w = read_struct_payload<wire::Move>(s);
        op.dx = w.dx, op.dy = w.dy;
        break;
      }
      case K::Resize: {
        const auto w = read_struct_payload<wire::Resize>(s);
        // Width and height go into dx and dy, the reverse of what write_op does for Resize.
        op.dx = w.width, op.dy = w.height;
        break;
      }
      case K::Reorder: {
        auto w = read_struct_payload<wire::Position>(s);
        // The position is kept as raw JSON in value, the same member SetValue uses, so code that
        // reads value must look at kind first.
        op.name = std::move(w.field), op.value = std::move(w.position);
        break;
      }
      case K::SetValue: {
        auto w = read_struct_payload<wire::FieldValue>(s);
        op.name = std::move(w.field), op.value = std::move(w.value);
        break;
      }
    }
    v = std::move(op);
  });
}

void read_value(serial::Source& source, AnnotationContent& v) {
  detail::with_union_source(source, [&](serial::Source& s) {
    // Label is position 0 and Flag position 1, matching the enumerators that the index is cast to.
    static constexpr std::array<std::string_view, 2> kKinds = {"Label", "Flag"};
    std::string name;
    AnnotationContent c;
    c.kind = static_cast<AnnotationContent::Kind>(detail::read_variant_index(s, kKinds, "enum AnnotationContent", name));
    if (c.kind == AnnotationContent::Kind::Flag) {
      // A Flag payload is one bare string rather than an object, so it is read directly, without a
      // carrier struct, and note keeps its default.
      detail::read_payload(s, "newtype variant", [&] { c.text = s.string("a string"); });
    } else {
      auto w = read_struct_payload<wire::Label>(s);
      c.text = std::move(w.text), c.note = std::move(w.note);
    }
    v = std::move(c);
  });
}

// Recursive reader: And, Or and Not contain further expressions. For a Not around an Eq, the outer
// call matches "Not", appends an empty child and calls itself on it; the inner call matches "Eq"
// and fills field and value. Each level works on its own local f and hands it over by move at the
// end.
void read_value(serial::Source& source, FilterExpr& v) {
  detail::with_union_source(source, [&](serial::Source& s) {
    // Cast to FilterExpr::Kind by position, so the entries must keep the enumerator order, from Eq
    // at 0 to Not at 5.
    static constexpr std::array<std::string_view, 6> kKinds = {"Eq", "Range", "Contains", "And", "Or", "Not"};
    using K = FilterExpr::Kind;
    std::string name;
    FilterExpr f;
    f.kind = static_cast<K>(detail::read_variant_index(s, kKinds, "enum FilterExpr", name));
    switch (f.kind) {
      case K::Eq: {
        auto w = read_struct_payload<wire::Eq>(s);
        f.field = std::move(w.field), f.value = std::move(w.value);
        break;
      }
      case K::Range: {
        auto w = read_struct_payload<wire::Range>(s);
        f.field = std::move(w.field), f.min = std::move(w.min), f.max = std::move(w.max);
        break;
      }
      case K::Contains: {
        auto w = read_struct_payload<wire::Contains>(s);
        f.field = std::move(w.field), f.text = std::move(w.text);
        break;
      }
      case K::And:
      // Both kinds take a bare list as payload, so one branch serves them; the kind set above
      // already tells them apart.
      case K::Or: detail::read_payload(s, "newtype variant", [&] { serial::read_value(s, f.children); }); break;
      case K::Not:
        detail::read_payload(s, "newtype variant", [&] {
          // The child is created first so that the nested read has an object to fill in place.
          // This leaves exactly one element, which is what negate() produces too.
          f.children.emplace_back();
          read_value(s, f.children.back());
        });
        break;
    }
    v = std::move(f);
  });
}

void read_value(serial::Source& s, InteractionTarget& v) {
  // "Current" is the entry without a field table, and the writer emits it as a unit variant.
  static constexpr std::array<std::string_view, 6> kNames = {"DataRow", "DataRange", "DataSet",
                                                             "Region",  "Primitive", "Current"};
  detail::read_tagged_union(s, v, kNames, "enum InteractionTarget");
}

void read_value(serial::Source& s, InteractionIntent& v) {
  // Lists the alternatives in the same order as event_type_name, whose table is indexed by the
  // variant, but with the capitalised JSON spelling. Both tables have to be extended together when
  // an intent is added.
  static constexpr std::array<std::string_view, 8> kNames = {"Select",   "Inspect", "Navigate", "Manipulate",
                                                             "Annotate", "Command", "Focus",    "Dismiss"};
  detail::read_tagged_union(s, v, kNames, "enum InteractionIntent");
}

}  // namespace orvane::interaction
