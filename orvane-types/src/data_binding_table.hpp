/*
 * Describes each channel kind as a tuple of fields, each joining a JSON name, a record member, a
 * pair of codec functions and flags, so that one reader and one writer serve all kinds. Reading
 * starts after the caller has resolved the tag to a kind: read_fields walks that kind's Table,
 * lets each codec fill its member from the source, then runs the table's check if it has one.
 * write_fields walks the same tuple and puts the tag first. Tuple order is part of the format,
 * since it fixes the positions of the sequence form and the order of the written members.
 */
#pragma once
// The field tables of the fourteen channel kinds, and the one body reader and writer that walk
// them for every input form and sink.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "orvane/core/serial/record.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::types::detail {

namespace serial = core::serial;
using DB = DataBinding;

// Shared by the tag stage, read_fields and write_fields, so the member that is searched for,
// passed over and written is the same one.
inline constexpr std::string_view kTagKey = "channel_type";
inline constexpr std::string_view kEnumExpected = "internally tagged enum DataBinding";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// ---- value codecs ----

void read_text(serial::Source& s, std::string& v);
// Accepts null as well as a number and stores NaN for it; the list, range and colour readers treat
// their numbers the same way.
void read_f64(serial::Source& s, double& v);
// The list readers append to what they are given, so the target must start empty.
void read_f64_list(serial::Source& s, std::vector<double>& v);
void read_text_list(serial::Source& s, std::vector<std::string>& v);
// Takes exactly two elements; fewer or more is an invalid length.
void read_range(serial::Source& s, DB::Range& v);
// Each colour is an array of exactly four numbers, narrowed to single precision.
void read_color_list(serial::Source& s, std::vector<DB::Color>& v);
void read_count(serial::Source& s, std::uint64_t& v);
void read_json(serial::Source& s, JsonValue& v);
void read_json_list(serial::Source& s, std::vector<JsonValue>& v);

void write_text(serial::Sink& s, const std::string& v);
void write_f64(serial::Sink& s, const double& v);
void write_f64_list(serial::Sink& s, const std::vector<double>& v);
void write_text_list(serial::Sink& s, const std::vector<std::string>& v);
void write_range(serial::Sink& s, const DB::Range& v);
void write_color_list(serial::Sink& s, const std::vector<DB::Color>& v);
void write_count(serial::Sink& s, const std::uint64_t& v);
void write_json(serial::Sink& s, const JsonValue& v);
void write_json_list(serial::Sink& s, const std::vector<JsonValue>& v);

/// Refuses a grid whose cell count overflows or exceeds kMaxGridCells.
void check_grid(serial::Source& s, std::uint64_t cols, std::uint64_t rows);

// M is deduced from the member and from both codec functions, so a codec of another value type
// fails to compile instead of misreading the member. Flags default to required.
template <class V, class M>
constexpr auto make_field(std::string_view name, M V::*member, void (*r)(serial::Source&, M&),
                          void (*w)(serial::Sink&, const M&), unsigned flags = serial::kRequired) {
  return serial::field(name, member, flags).with_codec(r, w);
}
template <class V> constexpr auto text(std::string_view n, std::string V::*m, unsigned f = serial::kRequired) {
  return make_field(n, m, &read_text, &write_text, f);
}
template <class V> constexpr auto f64(std::string_view n, double V::*m, unsigned f = serial::kRequired) {
  return make_field(n, m, &read_f64, &write_f64, f);
}
// Takes no flags, so a list made here is always required; the same goes for the range, count and
// json helpers below.
template <class V> constexpr auto f64_list(std::string_view n, std::vector<double> V::*m) {
  return make_field(n, m, &read_f64_list, &write_f64_list);
}
template <class V>
constexpr auto text_list(std::string_view n, std::vector<std::string> V::*m, unsigned f = serial::kRequired) {
  return make_field(n, m, &read_text_list, &write_text_list, f);
}
template <class V> constexpr auto range(std::string_view n, DB::Range V::*m) {
  return make_field(n, m, &read_range, &write_range);
}
template <class V> constexpr auto count(std::string_view n, std::uint64_t V::*m) {
  return make_field(n, m, &read_count, &write_count);
}
template <class V> constexpr auto json(std::string_view n, JsonValue V::*m) {
  return make_field(n, m, &read_json, &write_json);
}
template <class V> constexpr auto json_list(std::string_view n, std::vector<JsonValue> V::*m) {
  return make_field(n, m, &read_json_list, &write_json_list);
}

// Defaulted fields keep the value the kind's constructor gives them (empty, or 1.0 for
// reveal_fraction); `kSkipEmpty` leaves point_labels out of the JSON when empty.
inline constexpr unsigned kDefaulted = serial::kDefault;
// Both flags are needed together: a field the writer may leave out must also be allowed to be
// absent, or the reader would refuse the writer's own output.
inline constexpr unsigned kDefaultedSkipEmpty = serial::kDefault | serial::kSkipEmpty;

// Left undefined on purpose of the lookup: a kind without a specialization stops the build where
// its reader or writer is instantiated. A specialization supplies `fields` and `short_expected`,
// and may add `check`.
template <class V> struct Table;

template <> struct Table<DB::TimeSeries> {
  using V = DB::TimeSeries;
  // Used when the sequence form ends too early. The number is the count of fields without the tag,
  // and as plain text it must be kept in step with the tuple by hand.
  static constexpr std::string_view short_expected = "struct variant DataBinding::TimeSeries with 7 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), text("x_label", &V::x_label),
                      text("y_label", &V::y_label), text("unit", &V::unit), f64_list("x_values", &V::x_values),
                      f64_list("y_values", &V::y_values));
};
template <> struct Table<DB::Distribution> {
  using V = DB::Distribution;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Distribution with 7 elements";
  // `comparison_value` is also read under its alias, but written only under its own name. Both
  // spellings share one field index, so a channel holding both fails as a duplicate of
  // `comparison_value`.
  static constexpr auto fields = std::make_tuple(
      text("id", &V::id), text("label", &V::label), text("unit", &V::unit), f64_list("values", &V::values),
      f64("mean", &V::mean), f64("std", &V::std),
      f64("comparison_value", &V::comparison_value).with_alias("patient_value"));
};
template <> struct Table<DB::Bar> {
  using V = DB::Bar;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Bar with 5 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), text_list("categories", &V::categories),
                      f64_list("values", &V::values), text("unit", &V::unit));
};
template <> struct Table<DB::Gauge> {
  using V = DB::Gauge;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Gauge with 8 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), f64("value", &V::value), f64("min", &V::min),
                      f64("max", &V::max), text("unit", &V::unit), range("normal_range", &V::normal_range),
                      range("warning_range", &V::warning_range));
};
template <> struct Table<DB::Heatmap> {
  using V = DB::Heatmap;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Heatmap with 6 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), text_list("x_labels", &V::x_labels),
                      text_list("y_labels", &V::y_labels), f64_list("values", &V::values), text("unit", &V::unit));
  // The grid size comes from the label counts, so 3 x labels and 2 y labels make a grid of 6 cells
  // for the limit.
  static void check(serial::Source& s, const V& v) { check_grid(s, v.x_labels.size(), v.y_labels.size()); }
};
template <> struct Table<DB::Scatter3D> {
  using V = DB::Scatter3D;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Scatter3D with 10 elements";
  // The optional fields stand before the required `unit`, so an array of this kind must still
  // carry a value for each of them to reach it; only the map form can leave them out.
  static constexpr auto fields = std::make_tuple(
      text("id", &V::id), text("label", &V::label), f64_list("x", &V::x), f64_list("y", &V::y),
      f64_list("z", &V::z), text_list("point_labels", &V::point_labels, kDefaultedSkipEmpty),
      text("x_label", &V::x_label, kDefaulted), text("y_label", &V::y_label, kDefaulted),
      text("z_label", &V::z_label, kDefaulted), text("unit", &V::unit));
};
template <> struct Table<DB::Scatter> {
  using V = DB::Scatter;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Scatter with 8 elements";
  static constexpr auto fields = std::make_tuple(
      text("id", &V::id), text("label", &V::label), f64_list("x", &V::x), f64_list("y", &V::y),
      text_list("point_labels", &V::point_labels, kDefaultedSkipEmpty), text("x_label", &V::x_label, kDefaulted),
      text("y_label", &V::y_label, kDefaulted), text("unit", &V::unit));
};
template <> struct Table<DB::FieldMap> {
  using V = DB::FieldMap;
  static constexpr std::string_view short_expected = "struct variant DataBinding::FieldMap with 6 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), f64_list("grid_x", &V::grid_x),
                      f64_list("grid_y", &V::grid_y), f64_list("values", &V::values), text("unit", &V::unit));
  // Here the sides are the lengths of the two coordinate lists.
  static void check(serial::Source& s, const V& v) { check_grid(s, v.grid_x.size(), v.grid_y.size()); }
};
template <> struct Table<DB::GameScene> {
  using V = DB::GameScene;
  static constexpr std::string_view short_expected = "struct variant DataBinding::GameScene with 3 elements";
  // `scene` is held as a general JSON value, so its inner structure is not examined by this table.
  static constexpr auto fields = std::make_tuple(text("id", &V::id), text("label", &V::label), json("scene", &V::scene));
};
template <> struct Table<DB::Soundscape> {
  using V = DB::Soundscape;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Soundscape with 3 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), json("definition", &V::definition));
};
template <> struct Table<DB::Spectrum> {
  using V = DB::Spectrum;
  static constexpr std::string_view short_expected = "struct variant DataBinding::Spectrum with 5 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), f64_list("frequencies", &V::frequencies),
                      f64_list("amplitudes", &V::amplitudes), text("unit", &V::unit));
};
template <> struct Table<DB::GenomeTrack> {
  using V = DB::GenomeTrack;
  static constexpr std::string_view short_expected = "struct variant DataBinding::GenomeTrack with 6 elements";
  // `segments` is a list of general JSON values: the outer sequence is required, the shape of its
  // elements is left open.
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), f64("sequence_length", &V::sequence_length),
                      text_list("tracks", &V::tracks), json_list("segments", &V::segments), text("unit", &V::unit));
};
template <> struct Table<DB::CircularMap> {
  using V = DB::CircularMap;
  static constexpr std::string_view short_expected = "struct variant DataBinding::CircularMap with 6 elements";
  static constexpr auto fields =
      std::make_tuple(text("id", &V::id), text("label", &V::label), f64("sequence_length", &V::sequence_length),
                      text_list("rings", &V::rings), json_list("arcs", &V::arcs), text("unit", &V::unit));
};
template <> struct Table<DB::ColorGrid> {
  using V = DB::ColorGrid;
  static constexpr std::string_view short_expected = "struct variant DataBinding::ColorGrid with 6 elements";
  // `reveal_fraction` is last and defaulted, so an array that stops after `colors` is complete and
  // keeps 1.0.
  static constexpr auto fields = std::make_tuple(
      text("id", &V::id), text("label", &V::label), count("cols", &V::cols), count("rows", &V::rows),
      make_field("colors", &V::colors, &read_color_list, &write_color_list),
      f64("reveal_fraction", &V::reveal_fraction, kDefaulted));
  // The sides are numbers stated in the input rather than lengths of lists already read, so even a
  // very short channel can claim a huge grid; the overflow test in check_grid matters most here.
  static void check(serial::Source& s, const V& v) { check_grid(s, v.cols, v.rows); }
};

// Calls `f` for each field in tuple order, as the comma fold runs left to right. The index arrives
// as an integral_constant so that the callback can use it in constant expressions. There is no
// early stop: a callback that is finished has to return at once for the remaining fields.
template <class Tuple, class F> constexpr void for_each_field(const Tuple& t, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

/// Reads the body of one channel whose tag has been resolved to V. `s` stands inside the
/// record (after struct_begin): in the map form the tag member is skipped (a second one is a
/// duplicate), in the sequence form the first element is the tag.
template <class V> void read_fields(serial::Source& s, serial::StructForm form, V& out) {
  constexpr auto& fields = Table<V>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  if (form == serial::StructForm::Map) {
    // One bit per field index, which limits a table to 64 fields; the longest here has 10.
    std::uint64_t seen = 0;
    bool tag_seen = false;
    std::string_view key;
    while (s.struct_key(key)) {
      if (key == kTagKey) {
        // Only a repeated tag is refused. Its absence is accepted, because the buffering reader
        // removes the tag before handing over the members.
        if (tag_seen) s.fail_duplicate_field(kTagKey);
        tag_seen = true;
        s.skip();
        continue;
      }
      bool matched = false;
      for_each_field(fields, [&](const auto& f, auto idx) {
        // Once a field has matched, the later ones return before looking at `key`, so the key is
        // not compared again after the value has been read from the source. An empty alias means
        // none, so it must not match an empty key.
        if (matched || (key != f.name && (f.alias.empty() || key != f.alias))) return;
        matched = true;
        constexpr std::uint64_t bit = std::uint64_t{1} << decltype(idx)::value;
        if (seen & bit) s.fail_duplicate_field(f.name);  // decided before the value is looked at
        seen |= bit;
        f.read(s, out.*(f.member));
      });
      // Unknown members are passed over, and their values must be skipped for the source to stand
      // at the next key.
      if (!matched) s.skip();
    }
    // Runs after the last member because members may come in any order. With several required
    // fields absent, the first in table order is the one named.
    for_each_field(fields, [&](const auto& f, auto idx) {
      constexpr std::uint64_t bit = std::uint64_t{1} << decltype(idx)::value;
      if (!(seen & bit) && !(f.flags & serial::kDefault)) s.fail_missing_field(f.name);
    });
  } else {
    // The result needs no test: the tag stage has already found a first element, or put a null in
    // its place.
    s.seq_next();  // the tag, already resolved
    s.skip();
    bool ended = false;
    for_each_field(fields, [&](const auto& f, auto idx) {
      // Once the sequence has ended, `ended` keeps it from being asked for another element, while
      // the walk goes on to find a required field among the rest.
      if (!ended && !s.seq_next()) ended = true;
      if (!ended) {
        f.read(s, out.*(f.member));
      } else if (!(f.flags & serial::kDefault)) {
        // The missing field's position, which counts the defaulted fields passed over.
        s.fail_invalid_length(decltype(idx)::value, Table<V>::short_expected);
      }
    });
    // Reached with `ended` false only if each field took an element. Lengths leave out the tag: a
    // Bar with seven values after it has extra 2 and reports 7 against 5.
    if (!ended) {
      std::size_t extra = 0;
      while (s.seq_next()) {
        s.skip();
        ++extra;
      }
      if (extra > 0) s.fail_invalid_length(n + extra, fmt::format("{} elements in sequence", n));
    }
  }
  // Comes last because the check needs several members, which may arrive in any order. Tables
  // without a `check` skip this at compile time.
  if constexpr (requires { Table<V>::check(s, out); }) Table<V>::check(s, out);
}

template <class V> void write_fields(serial::Sink& s, std::string_view tag, const V& v) {
  s.struct_begin("DataBinding");
  // With the tag as first member, the reader's first scan of the text can stop without skipping
  // over the fields.
  s.field(kTagKey);
  s.string(tag);
  for_each_field(Table<V>::fields, [&](const auto& f, auto) {
    const auto& m = v.*(f.member);
    // Numbers have no empty(), so the test is compiled only for members that do. An empty member
    // without the flag is still written, since the reader requires it.
    if constexpr (requires { m.empty(); }) {
      if ((f.flags & serial::kSkipEmpty) && m.empty()) return;
    }
    s.field(f.name);
    f.write(s, m);
  });
  s.struct_end();
}

}  // namespace orvane::types::detail
