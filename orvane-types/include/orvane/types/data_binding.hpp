#pragma once
// Typed data channels: one named set of values that a peer wants shown, heard or felt, tagged in
// JSON by "channel_type". Fourteen kinds, in their declared order (the order of the variant
// index and of the unknown-variant message).
//
// Reading accepts JSON text, a parsed generic JSON value and buffered content with one set of
// rules and messages; failures throw core::serial::ReadError. Writing is compact JSON with
// "channel_type" first, then the fields in declared order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/types/json_value.hpp"

namespace orvane::core::serial {
class Content;
}  // namespace orvane::core::serial

namespace orvane::types {

/// Grid channels multiply their axes into cells; more cells than this are refused on reading.
inline constexpr std::uint64_t kMaxGridCells = std::uint64_t{16} * 1024 * 1024;

struct DataBinding {
  using Range = std::pair<double, double>;  // low, high
  using Color = std::array<float, 4>;       // red, green, blue, alpha

  struct TimeSeries {
    std::string id, label, x_label, y_label, unit;
    std::vector<double> x_values, y_values;
    bool operator==(const TimeSeries&) const = default;
  };
  struct Distribution {
    std::string id, label, unit;
    std::vector<double> values;
    double mean = 0.0;
    double std = 0.0;
    double comparison_value = 0.0;  // also read under "patient_value"
    bool operator==(const Distribution&) const = default;
  };
  struct Bar {
    std::string id, label;
    std::vector<std::string> categories;
    std::vector<double> values;
    std::string unit;
    bool operator==(const Bar&) const = default;
  };
  struct Gauge {
    std::string id, label;
    double value = 0.0, min = 0.0, max = 0.0;
    std::string unit;
    Range normal_range{}, warning_range{};
    bool operator==(const Gauge&) const = default;
  };
  struct Heatmap {
    std::string id, label;
    std::vector<std::string> x_labels, y_labels;
    std::vector<double> values;  // row by row: row r, column c at r * x_labels.size() + c
    std::string unit;
    bool operator==(const Heatmap&) const = default;
  };
  struct Scatter3D {
    std::string id, label;
    std::vector<double> x, y, z;
    std::vector<std::string> point_labels;  // left out of the JSON when empty
    std::string x_label, y_label, z_label, unit;
    bool operator==(const Scatter3D&) const = default;
  };
  struct Scatter {
    std::string id, label;
    std::vector<double> x, y;
    std::vector<std::string> point_labels;  // left out of the JSON when empty
    std::string x_label, y_label, unit;
    bool operator==(const Scatter&) const = default;
  };
  struct FieldMap {
    std::string id, label;
    std::vector<double> grid_x, grid_y;
    std::vector<double> values;  // row by row: row r, column c at r * grid_x.size() + c
    std::string unit;
    bool operator==(const FieldMap&) const = default;
  };
  struct GameScene {
    std::string id, label;
    JsonValue scene;
    bool operator==(const GameScene&) const = default;
  };
  struct Soundscape {
    std::string id, label;
    JsonValue definition;
    bool operator==(const Soundscape&) const = default;
  };
  struct Spectrum {
    std::string id, label;
    std::vector<double> frequencies, amplitudes;
    std::string unit;
    bool operator==(const Spectrum&) const = default;
  };
  struct GenomeTrack {
    std::string id, label;
    double sequence_length = 0.0;
    std::vector<std::string> tracks;
    std::vector<JsonValue> segments;
    std::string unit;
    bool operator==(const GenomeTrack&) const = default;
  };
  struct CircularMap {
    std::string id, label;
    double sequence_length = 0.0;
    std::vector<std::string> rings;
    std::vector<JsonValue> arcs;
    std::string unit;
    bool operator==(const CircularMap&) const = default;
  };
  struct ColorGrid {
    std::string id, label;
    std::uint64_t cols = 0, rows = 0;
    std::vector<Color> colors;  // row by row: row r, column c at r * cols + c
    double reveal_fraction = 1.0;
    bool operator==(const ColorGrid&) const = default;
  };

  using Variant = std::variant<TimeSeries, Distribution, Bar, Gauge, Heatmap, Scatter3D, Scatter, FieldMap,
                               GameScene, Soundscape, Spectrum, GenomeTrack, CircularMap, ColorGrid>;
  static constexpr std::size_t kVariantCount = std::variant_size_v<Variant>;

  Variant variant;

  DataBinding() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, DataBinding>)
  DataBinding(T&& v) : variant(std::forward<T>(v)) {}

  std::size_t index() const { return variant.index(); }
  /// The "channel_type" tag of this binding's kind.
  std::string_view channel_type() const;
  const std::string& id() const;
  const std::string& label() const;

  template <class T> bool is() const { return std::holds_alternative<T>(variant); }
  template <class T> const T* get_if() const { return std::get_if<T>(&variant); }
  template <class T> T* get_if() { return std::get_if<T>(&variant); }

  bool operator==(const DataBinding&) const = default;
};

/// The tags in declared order: "timeseries", "distribution", ..., "color_grid".
const std::array<std::string_view, DataBinding::kVariantCount>& data_binding_tags();

// ---- reading ----

/// One channel that is the whole text (white space may surround it). Faults of the fields carry
/// no position; faults found while scanning the text carry " at line L column C".
DataBinding read_data_binding_json(std::string_view text);
/// A JSON array of channels; every fault carries the position reached.
std::vector<DataBinding> read_data_bindings_json(std::string_view text);
/// An already parsed value (members in key order, each key once).
DataBinding read_data_binding(const nlohmann::json& value);
std::vector<DataBinding> read_data_bindings(const nlohmann::json& value);
/// Buffered content of an enclosing record; here the tag may also be the variant index.
DataBinding read_data_binding(const core::serial::Content& content);

/// For record tables of other records. The input form decides the rules: buffered content
/// accepts a numeric tag, other sources do not.
void read_value(core::serial::Source& s, DataBinding& v);

// ---- writing ----

void write_value(core::serial::Sink& s, const DataBinding& v);
void append_json(std::string& out, const DataBinding& v);
std::string write_json(const DataBinding& v);
std::string write_json(const std::vector<DataBinding>& list);
/// The generic-value form: the same entries in an object sorted by key, 32-bit colour
/// components widened to 64 bits.
nlohmann::json to_value(const DataBinding& v);

}  // namespace orvane::types
