// Grammar expressions: builders, the colour-category query and the JSON reader.

#include "orvane/compiler/grammar.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/record.hpp"
#include "value_text.hpp"

namespace orvane::compiler {
namespace serial = core::serial;
}  // namespace orvane::compiler

namespace orvane::core::serial {

namespace cp = orvane::compiler;

// Reads grammar expressions from JSON, builds them through chained calls and counts the colour
// categories their fill produces. Record specialisations tie JSON keys to members, and the
// read_value overloads either hand a type to read_record or decode an enum by looking its name up
// in a table. Text is first parsed to a generic value and then takes the same path as a value
// already parsed. The builders and the reader fill the same members, so later stages need not know
// which was used.
template <> struct Record<cp::VariableBinding> {
  static constexpr std::string_view name = "VariableBinding";
  static constexpr auto fields =
      std::make_tuple(field("name", &cp::VariableBinding::name), field("field", &cp::VariableBinding::field),
                      field("role", &cp::VariableBinding::role));
};
template <> struct Record<cp::ScaleBinding> {
  static constexpr std::string_view name = "ScaleBinding";
  static constexpr auto fields = std::make_tuple(field("variable", &cp::ScaleBinding::variable),
                                                 field("scale_type", &cp::ScaleBinding::scale_type));
};
// Describes only the variant's body; the FacetLayout reader consumes the variant name before this
// record is read.
template <> struct Record<cp::FacetLayout::Wrap> {
  static constexpr std::string_view name = "variant FacetLayout::Wrap";
  static constexpr auto fields = std::make_tuple(field("columns", &cp::FacetLayout::Wrap::columns));
};
template <> struct Record<cp::FacetLayout::Grid> {
  static constexpr std::string_view name = "variant FacetLayout::Grid";
  static constexpr auto fields =
      std::make_tuple(field("rows", &cp::FacetLayout::Grid::rows), field("cols", &cp::FacetLayout::Grid::cols));
};
template <> struct Record<cp::Facet> {
  static constexpr std::string_view name = "Facet";
  static constexpr auto fields =
      std::make_tuple(field("variable", &cp::Facet::variable), field("layout", &cp::Facet::layout));
};
template <> struct Record<cp::GrammarExpr> {
  static constexpr std::string_view name = "GrammarExpr";
  static constexpr auto fields = std::make_tuple(
      field("data_source", &cp::GrammarExpr::data_source), field("variables", &cp::GrammarExpr::variables),
      field("geometry", &cp::GrammarExpr::geometry), field("scales", &cp::GrammarExpr::scales),
      field("coordinate", &cp::GrammarExpr::coordinate), field("facets", &cp::GrammarExpr::facets),
      field("aesthetics", &cp::GrammarExpr::aesthetics), field("title", &cp::GrammarExpr::title),
      field("domain", &cp::GrammarExpr::domain));
};

}  // namespace orvane::core::serial

namespace orvane::compiler {

namespace {

constexpr std::string_view kEnumExpected = "string or map";

// Positions in these tables are cast straight to enum values, so their order must match the
// enumerators: "Z" at index 2 becomes the VariableRole with value 2. A new enumerator needs its
// name at the same position.
constexpr std::string_view kRoleNames[] = {"X", "Y", "Z", "Color", "Size", "Shape", "Label", "Detail"};
constexpr std::string_view kScaleNames[] = {"Linear", "Log", "Temporal", "Categorical", "Ordinal", "Sqrt"};
constexpr std::string_view kCoordinateNames[] = {"Cartesian", "Polar", "Geographic", "Perspective3D"};
// Used in both directions, by the reader and by geometry_name, so a misplaced entry would garble
// both.
constexpr std::string_view kGeometryNames[] = {"Point", "Line",     "Bar",    "Area",     "Ribbon",   "Tile",
                                               "Arc",   "ErrorBar", "Mesh3D", "Sphere", "Cylinder", "Text"};
constexpr std::string_view kAestheticNames[] = {"Fill", "Stroke", "Size", "Alpha", "Shape", "Label"};
// The FacetLayout reader branches on these positions: 0 is Wrap and anything else is taken as
// Grid, so a third name would need its own branch.
constexpr std::string_view kLayoutNames[] = {"Wrap", "Grid"};

// Exact, case-sensitive search: "bar" does not match "Bar". An unknown name ends in
// fail_unknown_variant, which must not return, since no index follows it.
template <std::size_t N> std::size_t variant_index(serial::Source& s, const std::string& name,
                                                   const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return i;
  }
  static const std::string expected = serial::one_of(names);
  s.fail_unknown_variant(name, expected);
}

// For enums whose variants carry no data. The calls follow the input: the variant name first, then
// enum_unit to finish the value once the name is known to be valid.
template <class E, std::size_t N> void read_unit_enum(serial::Source& s, E& v, const std::string_view (&names)[N]) {
  const std::string name = s.enum_variant(kEnumExpected);
  v = static_cast<E>(variant_index(s, name, names));
  s.enum_unit();
}

}  // namespace

void read_value(serial::Source& s, VariableRole& v) { read_unit_enum(s, v, kRoleNames); }
void read_value(serial::Source& s, ScaleType& v) { read_unit_enum(s, v, kScaleNames); }
void read_value(serial::Source& s, CoordinateSystem& v) { read_unit_enum(s, v, kCoordinateNames); }
void read_value(serial::Source& s, GeometryType& v) { read_unit_enum(s, v, kGeometryNames); }
void read_value(serial::Source& s, VariableBinding& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ScaleBinding& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Facet& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, GrammarExpr& v) { serial::read_record(s, v); }

void read_value(serial::Source& s, FacetLayout& v) {
  const std::string name = s.enum_variant(kEnumExpected);
  const std::size_t index = variant_index(s, name, kLayoutNames);
  // Both layouts have fields, so a bare name such as "Wrap" is rejected before a body is read.
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "struct variant");
  if (index == 0) {
    FacetLayout::Wrap body;
    serial::read_record(s, body);
    v.value = body;
  } else {
    FacetLayout::Grid body;
    serial::read_record(s, body);
    v.value = std::move(body);
  }
  // Closes the variant opened by enum_variant, so it has to come after the whole body has been
  // read.
  s.enum_end();
}

// Each aesthetic is a variant carrying one string, the data field it draws on. The name sets the
// kind and the payload sets the field: "Stroke" with payload "region" gives the kind at index 1
// and the field "region".
void read_value(serial::Source& s, Aesthetic& v) {
  const std::string name = s.enum_variant(kEnumExpected);
  v.kind = static_cast<Aesthetic::Kind>(variant_index(s, name, kAestheticNames));
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "newtype variant");
  v.field = s.string("a string");
  s.enum_end();
}

// Indexes without a bounds check, so g must be one of the twelve named geometries. The view points
// into a static table and stays valid.
std::string_view geometry_name(GeometryType g) { return kGeometryNames[static_cast<std::size_t>(g)]; }

GrammarExpr read_grammar(const nlohmann::json& value) { return serial::from_value<GrammarExpr>(value); }

GrammarExpr read_grammar_json(std::string_view text) {
  // Through the generic value: the last of repeated keys wins, as for every parsed request.
  const serial::JsonValue parsed = serial::read_json<serial::JsonValue>(text);
  return read_grammar(parsed.get());
}

// Callable only on an rvalue: it moves the expression out, so calls chain on a temporary, while a
// named expression needs std::move and the result assigned. It appends, so calling it twice leaves
// two X bindings.
GrammarExpr GrammarExpr::with_x(std::string_view field) && {
  variables.push_back(VariableBinding{"x", std::string(field), VariableRole::X});
  return std::move(*this);
}
GrammarExpr GrammarExpr::with_y(std::string_view field) && {
  variables.push_back(VariableBinding{"y", std::string(field), VariableRole::Y});
  return std::move(*this);
}
// The variable is matched by name, "x" or "y" for the axes, not by data field. Lookup in the
// grammar compiler takes the first match, so a second scale for the same variable has no effect
// there.
GrammarExpr GrammarExpr::with_scale(std::string_view variable, ScaleType type) && {
  scales.push_back(ScaleBinding{std::string(variable), type});
  return std::move(*this);
}
GrammarExpr GrammarExpr::with_title(std::string text) && {
  title = std::move(text);
  return std::move(*this);
}
// The domain chooses the palette; when it is unset the chart compiler uses "measurement".
GrammarExpr GrammarExpr::with_domain(std::string_view text) && {
  domain = std::string(text);
  return std::move(*this);
}

// Counts distinct texts of the fill field, so rows giving a, b, a count 2. Without a fill
// aesthetic or without rows the result is 0.
std::size_t GrammarExpr::color_category_count_with_data(const Rows& rows) const {
  const Aesthetic* fill = nullptr;
  for (const Aesthetic& a : aesthetics) {
    if (a.kind == Aesthetic::Kind::Fill) {
      // The first Fill wins. The pointer refers into aesthetics, which this const method leaves
      // unchanged.
      fill = &a;
      break;
    }
  }
  if (fill == nullptr || rows.empty()) return 0;
  std::set<std::string> categories;
  for (const nlohmann::json& row : rows) {
    if (!row.is_object()) continue;
    const auto it = row.find(fill->field);
    // A row lacking the field adds no category, whereas a field that is present counts by whatever
    // text category_text gives it.
    if (it == row.end()) continue;
    categories.insert(category_text(*it));
  }
  return categories.size();
}

}  // namespace orvane::compiler
