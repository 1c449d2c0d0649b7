#include "orvane/interaction/intent.hpp"

#include <array>

#include "enum_codec.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::interaction {

namespace serial = core::serial;
using serial::JsonValue;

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
FilterExpr FilterExpr::any(std::vector<FilterExpr> of) {
  FilterExpr f = all(std::move(of));
  f.kind = Kind::Or;
  return f;
}
FilterExpr FilterExpr::negate(FilterExpr of) {
  FilterExpr f;
  f.kind = Kind::Not;
  f.children.push_back(std::move(of));
  return f;
}

std::string_view event_type_name(const InteractionIntent& intent) noexcept {
  static constexpr std::array<std::string_view, 8> kNames = {"select",   "inspect", "navigate", "manipulate",
                                                             "annotate", "command", "focus",    "dismiss"};
  return kNames[intent.index()];
}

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

constexpr std::array<std::string_view, 4> kModes = {"Replace", "Add", "Remove", "Toggle"};
constexpr std::array<std::string_view, 2> kDepths = {"Summary", "Detail"};
constexpr std::array<std::string_view, 9> kDirections = {"Forward", "Backward", "Up",  "Down",  "Left",
                                                         "Right",   "In",       "Out", "ToData"};

using detail::put;
using detail::struct_variant;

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

void write_value(serial::Sink& s, const AnnotationContent& c) {
  if (c.kind == AnnotationContent::Kind::Flag) {
    s.variant_begin("Flag");
    s.string(c.text);
    return s.variant_end();
  }
  struct_variant(s, "Label", [&] { put(s, "text", c.text); put(s, "note", c.note); });
}

namespace {

void write_direction(serial::Sink& s, const NavigationDirection& d) {
  if (d.kind != NavigationDirection::Kind::ToData) return detail::write_plain_enum(s, d.kind, kDirections);
  struct_variant(s, "ToData", [&] { put(s, "target", d.target); });
}

}  // namespace

}  // namespace orvane::interaction

namespace orvane::core::serial {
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

void write_value(serial::Sink& s, const FilterExpr& f) {
  using K = FilterExpr::Kind;
  switch (f.kind) {
    case K::Eq: return struct_variant(s, "Eq", [&] { put(s, "field", f.field); put(s, "value", f.value); });
    case K::Range:
      return struct_variant(s, "Range", [&] { put(s, "field", f.field); put(s, "min", f.min); put(s, "max", f.max); });
    case K::Contains: return struct_variant(s, "Contains", [&] { put(s, "field", f.field); put(s, "text", f.text); });
    case K::And:
    case K::Or:
      s.variant_begin(f.kind == K::And ? "And" : "Or");
      write_value(s, f.children);
      return s.variant_end();
    case K::Not:
      s.variant_begin("Not");
      if (f.children.empty()) s.null();
      else write_value(s, f.children.front());
      return s.variant_end();
  }
}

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
