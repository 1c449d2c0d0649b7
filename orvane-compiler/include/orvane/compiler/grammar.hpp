#pragma once
// A grammar-of-graphics expression: which row fields play which visual roles, the geometry that
// draws them, scales, coordinates, faceting, aesthetics, title and science domain. It holds no
// data; the rows travel beside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::compiler {

/// Data rows: one JSON value per row; only object rows carry fields.
using Rows = std::vector<nlohmann::json>;

enum class VariableRole { X, Y, Z, Color, Size, Shape, Label, Detail };
enum class ScaleType { Linear, Log, Temporal, Categorical, Ordinal, Sqrt };
enum class CoordinateSystem { Cartesian, Polar, Geographic, Perspective3D };
enum class GeometryType { Point, Line, Bar, Area, Ribbon, Tile, Arc, ErrorBar, Mesh3D, Sphere, Cylinder, Text };

struct VariableBinding {
  std::string name;
  std::string field;
  VariableRole role = VariableRole::X;
  bool operator==(const VariableBinding&) const = default;
};

struct ScaleBinding {
  std::string variable;
  ScaleType scale_type = ScaleType::Linear;
  bool operator==(const ScaleBinding&) const = default;
};

struct FacetWrap {
  std::uint64_t columns = 0;
  bool operator==(const FacetWrap&) const = default;
};
struct FacetGrid {
  std::string rows;  // field splitting panels by row
  std::string cols;  // field splitting panels by column
  bool operator==(const FacetGrid&) const = default;
};

struct FacetLayout {
  using Wrap = FacetWrap;
  using Grid = FacetGrid;
  std::variant<Wrap, Grid> value;
  bool operator==(const FacetLayout&) const = default;
};

struct Facet {
  std::string variable;
  FacetLayout layout;
  bool operator==(const Facet&) const = default;
};

/// A row field mapped to a visual channel.
struct Aesthetic {
  enum class Kind { Fill, Stroke, Size, Alpha, Shape, Label };
  Kind kind = Kind::Fill;
  std::string field;
  bool operator==(const Aesthetic&) const = default;
};

struct GrammarExpr {
  std::string data_source;
  std::vector<VariableBinding> variables;
  GeometryType geometry = GeometryType::Point;
  std::vector<ScaleBinding> scales;
  CoordinateSystem coordinate = CoordinateSystem::Cartesian;
  std::optional<Facet> facets;
  std::vector<Aesthetic> aesthetics;
  std::optional<std::string> title;
  std::optional<std::string> domain;

  // Builders: each takes the expression and returns it, so calls chain. Appending never
  // replaces an earlier binding; the compiler uses the first of a role.
  GrammarExpr with_x(std::string_view field) &&;
  GrammarExpr with_y(std::string_view field) &&;
  GrammarExpr with_scale(std::string_view variable, ScaleType type) &&;
  GrammarExpr with_title(std::string title) &&;
  GrammarExpr with_domain(std::string_view domain) &&;

  /// Always 0: without rows there are no categories.
  std::size_t color_category_count() const { return 0; }
  /// Distinct category texts of the first Fill aesthetic's field among the object rows.
  std::size_t color_category_count_with_data(const Rows& rows) const;

  bool operator==(const GrammarExpr&) const = default;
};

std::string_view geometry_name(GeometryType g);

/// Reads an expression from JSON text (parsed into a generic value first, so a repeated key
/// keeps its last value) or from a parsed value. Throws core::serial::ReadError.
GrammarExpr read_grammar_json(std::string_view text);
GrammarExpr read_grammar(const nlohmann::json& value);

void read_value(core::serial::Source& s, VariableRole& v);
void read_value(core::serial::Source& s, ScaleType& v);
void read_value(core::serial::Source& s, CoordinateSystem& v);
void read_value(core::serial::Source& s, GeometryType& v);
void read_value(core::serial::Source& s, VariableBinding& v);
void read_value(core::serial::Source& s, ScaleBinding& v);
void read_value(core::serial::Source& s, FacetLayout& v);
void read_value(core::serial::Source& s, Facet& v);
void read_value(core::serial::Source& s, Aesthetic& v);
void read_value(core::serial::Source& s, GrammarExpr& v);

}  // namespace orvane::compiler
