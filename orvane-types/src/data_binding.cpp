// The records' value codecs and the writer.

#include <cfloat>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "data_binding_table.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::types {

namespace detail {

namespace {
constexpr std::string_view kF64 = "f64";
constexpr std::string_view kF32 = "f32";
constexpr std::string_view kString = "a string";
constexpr std::string_view kSequence = "a sequence";

// Double to single precision: beyond the single range an infinity of the same sign (a plain
// cast would be undefined there), otherwise round to nearest.
float narrow(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
  // Ties round to even, so the halfway point itself already becomes infinity, hence `>=`: 3.5e38
  // gives infinity and -3.5e38 its negative. NaN fails all four comparisons and reaches the cast,
  // which keeps it NaN.
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  // Between FLT_MAX and the halfway point the nearest single is still FLT_MAX, but such a value
  // lies outside the range the cast is defined for, so it is clamped first.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

// Exactly `n` numbers; a short array names its length, a long one is counted to its end.
template <std::size_t N, class F> void read_fixed(serial::Source& s, std::string_view expected, F&& element) {
  s.seq_begin(expected);
  for (std::size_t i = 0; i < N; ++i) {
    // The length reported is the number of elements already read: `[5]` for a pair fails at i = 1
    // with length 1.
    if (!s.seq_next()) s.fail_invalid_length(i, expected);
    element(i);
  }
  // Surplus elements are skipped, not converted, so their types do not matter and the error can
  // give the full length: `[1,2,3,4]` for a pair leaves extra at 2 and reports 4.
  std::size_t extra = 0;
  while (s.seq_next()) {
    s.skip();
    ++extra;
  }
  if (extra > 0) s.fail_invalid_length(N + extra, fmt::format("{} elements in sequence", N));
}
}  // namespace

void read_text(serial::Source& s, std::string& v) { v = s.string(kString); }

// The writer puts null for a non-finite number; reading it back as NaN keeps stored channels
// readable.
void read_f64(serial::Source& s, double& v) { v = s.number(kF64, /*allow_null=*/true); }

void read_f64_list(serial::Source& s, std::vector<double>& v) {
  // Elements are appended without clearing `v`, so the caller must pass an empty list; the body
  // readers do, since they fill a freshly constructed record.
  s.seq_begin(kSequence);
  while (s.seq_next()) v.push_back(s.number(kF64, true));
}

void read_text_list(serial::Source& s, std::vector<std::string>& v) {
  s.seq_begin(kSequence);
  while (s.seq_next()) v.push_back(s.string(kString));
}

void read_range(serial::Source& s, DB::Range& v) {
  read_fixed<2>(s, "an array of length 2", [&](std::size_t i) {
    (i == 0 ? v.first : v.second) = s.number(kF64, true);
  });
}

void read_color_list(serial::Source& s, std::vector<DB::Color>& v) {
  s.seq_begin(kSequence);
  while (s.seq_next()) {
    // The reference stays valid while the four components are read because nothing else is
    // appended to `v` until they are done.
    DB::Color& c = v.emplace_back();
    read_fixed<4>(s, "an array of length 4", [&](std::size_t i) { c[i] = narrow(s.number(kF32, true)); });
  }
}

void read_count(serial::Source& s, std::uint64_t& v) {
  v = s.unsigned_int("usize", std::numeric_limits<std::uint64_t>::max());
}

void read_json(serial::Source& s, JsonValue& v) { read_value(s, v); }

void read_json_list(serial::Source& s, std::vector<JsonValue>& v) {
  s.seq_begin(kSequence);
  while (s.seq_next()) read_value(s, v.emplace_back());
}

void check_grid(serial::Source& s, std::uint64_t cols, std::uint64_t rows) {
  std::uint64_t cells = 0;
  // The overflow test has to stand beside the limit: 2^33 columns by 2^31 rows wrap to 0 cells,
  // which the comparison alone would accept. A side of zero gives zero cells and passes.
  if (__builtin_mul_overflow(cols, rows, &cells) || cells > kMaxGridCells) {
    s.fail_invalid_value(fmt::format("grid of {} x {} cells", cols, rows),
                         fmt::format("at most {} cells", kMaxGridCells));
  }
}

void write_text(serial::Sink& s, const std::string& v) { s.string(v); }
void write_f64(serial::Sink& s, const double& v) { s.f64(v); }
void write_f64_list(serial::Sink& s, const std::vector<double>& v) {
  s.seq_begin();
  for (double d : v) s.f64(d);
  s.seq_end();
}
void write_text_list(serial::Sink& s, const std::vector<std::string>& v) {
  s.seq_begin();
  for (const auto& t : v) s.string(t);
  s.seq_end();
}
void write_range(serial::Sink& s, const DB::Range& v) {
  s.seq_begin();
  s.f64(v.first);
  s.f64(v.second);
  s.seq_end();
}
void write_color_list(serial::Sink& s, const std::vector<DB::Color>& v) {
  // The generic value holds 64-bit numbers: a component is widened as it is (0.1f becomes
  // 0.10000000149011612); text gets the shortest single-precision form.
  const bool widen = dynamic_cast<serial::JsonTreeSink*>(&s) != nullptr;
  s.seq_begin();
  for (const auto& c : v) {
    s.seq_begin();
    for (float f : c) {
      if (widen) s.f64(static_cast<double>(f));
      else s.f32(f);
    }
    s.seq_end();
  }
  s.seq_end();
}
void write_count(serial::Sink& s, const std::uint64_t& v) { s.unsigned_int(v); }
void write_json(serial::Sink& s, const JsonValue& v) { write_value(s, v); }
void write_json_list(serial::Sink& s, const std::vector<JsonValue>& v) {
  s.seq_begin();
  for (const auto& j : v) write_value(s, j);
  s.seq_end();
}

}  // namespace detail

const std::array<std::string_view, DataBinding::kVariantCount>& data_binding_tags() {
  // The order must follow the alternatives of DataBinding::Variant, since channel_type() indexes
  // this list by the active alternative and the reader turns a matched position into its body
  // reader. Too few entries would still compile, leaving empty tags at the end.
  static constexpr std::array<std::string_view, DataBinding::kVariantCount> kTags = {
      "timeseries", "distribution", "bar",        "gauge",       "heatmap",      "scatter3d",  "scatter",
      "fieldmap",   "game_scene",   "soundscape", "spectrum",    "genome_track", "circular_map", "color_grid"};
  return kTags;
}

std::string_view DataBinding::channel_type() const { return data_binding_tags()[variant.index()]; }

const std::string& DataBinding::id() const {
  // The explicit return type keeps the result a reference into the active record instead of a
  // copy; it is good only until the variant is assigned again or destroyed. Each kind must
  // therefore have an `id` of type std::string.
  return std::visit([](const auto& v) -> const std::string& { return v.id; }, variant);
}
const std::string& DataBinding::label() const {
  return std::visit([](const auto& v) -> const std::string& { return v.label; }, variant);
}

void write_value(core::serial::Sink& s, const DataBinding& v) {
  // The tag is taken from the variant before the visit, because inside it only the record's own
  // type is known and the records carry no tag.
  const std::string_view tag = v.channel_type();
  std::visit([&](const auto& kind) { detail::write_fields(s, tag, kind); }, v.variant);
}

// The qualified names matter here and in the next three functions: an unqualified call with the
// same arguments would choose the function itself and recurse.
void append_json(std::string& out, const DataBinding& v) { core::serial::append_json(out, v); }
std::string write_json(const DataBinding& v) { return core::serial::write_json(v); }
std::string write_json(const std::vector<DataBinding>& list) { return core::serial::write_json(list); }
nlohmann::json to_value(const DataBinding& v) { return core::serial::to_value(v); }

}  // namespace orvane::types
