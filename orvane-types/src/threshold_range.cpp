/*
 * Reads and writes threshold records as JSON, from text or from a parsed value, with one
 * read_value and one write_value behind the public functions. A record may come as an object with
 * its members in any order or as an array of exactly four elements; it is written as an object.
 * Both input forms go through read_field, which takes a position in kKeys, so that list ties
 * names, array positions and members together.
 */
#include "orvane/types/threshold_range.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"

namespace orvane::types {

namespace serial = core::serial;

namespace {
// The order must match the cases of read_field and is also the order of the array form.
constexpr std::array<std::string_view, 4> kKeys = {"label", "min", "max", "status"};
constexpr std::string_view kShort = "struct ThresholdRange with 4 elements";

void read_field(serial::Source& s, ThresholdRange& v, std::size_t i) {
  switch (i) {
    case 0: v.label = s.string("a string"); break;
    case 1: v.min = s.number("f64", /*allow_null=*/true); break;  // null: the writer's non-finite bound
    case 2: v.max = s.number("f64", true); break;
    // Index 3; callers pass only positions within kKeys.
    default: v.status = s.string("a string"); break;
  }
}
}  // namespace

void read_value(serial::Source& s, ThresholdRange& v) {
  // Read in one pass, straight from the input.
  if (s.struct_begin("ThresholdRange", "struct ThresholdRange") == serial::StructForm::Map) {
    // Tracks the keys by position, so a repeat is refused before its value is read and a gap is
    // found once the object ends.
    std::array<bool, 4> seen{};
    std::string_view key;
    while (s.struct_key(key)) {
      std::size_t i = 0;
      while (i < kKeys.size() && kKeys[i] != key) ++i;
      // An unknown key is ignored, but its value has to be skipped to reach the next one.
      if (i == kKeys.size()) {
        s.skip();
        continue;
      }
      if (seen[i]) s.fail_duplicate_field(kKeys[i]);
      seen[i] = true;
      read_field(s, v, i);
    }
    // The first absent key in kKeys order is reported, wherever the others stood.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!seen[i]) s.fail_missing_field(kKeys[i]);
    }
    return;
  }
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // An array of two elements fails at i = 2 and reports length 2.
    if (!s.seq_next()) s.fail_invalid_length(i, kShort);
    read_field(s, v, i);
  }
  if (dynamic_cast<serial::JsonTreeSource*>(&s) != nullptr) {
    // A parsed array names its whole length against "fewer elements in array".
    std::size_t extra = 0;
    while (s.seq_next()) {
      s.skip();
      ++extra;
    }
    // Six elements leave extra at 2 and report 6.
    if (extra > 0) s.fail_invalid_length(kKeys.size() + extra, "fewer elements in array");
    return;
  }
  s.seq_end_fixed(kKeys.size(), "fewer elements in array");  // text: "trailing characters"
}

// The names are spelled out here apart from kKeys, so a renamed key must change in both places. An
// infinite bound is written as null and comes back as NaN.
void write_value(serial::Sink& s, const ThresholdRange& v) {
  s.struct_begin("ThresholdRange");
  s.field("label");
  s.string(v.label);
  s.field("min");
  s.f64(v.min);
  s.field("max");
  s.f64(v.max);
  s.field("status");
  s.string(v.status);
  s.struct_end();
}

ThresholdRange read_threshold_range_json(std::string_view text) { return serial::read_json<ThresholdRange>(text); }
std::vector<ThresholdRange> read_threshold_ranges_json(std::string_view text) {
  return serial::read_json<std::vector<ThresholdRange>>(text);
}
ThresholdRange read_threshold_range(const nlohmann::json& value) { return serial::from_value<ThresholdRange>(value); }
std::vector<ThresholdRange> read_threshold_ranges(const nlohmann::json& value) {
  return serial::from_value<std::vector<ThresholdRange>>(value);
}

// Qualified, as an unqualified call would pick this same overload.
void append_json(std::string& out, const ThresholdRange& v) { serial::append_json(out, v); }
std::string write_json(const ThresholdRange& v) { return serial::write_json(v); }
std::string write_json(const std::vector<ThresholdRange>& list) { return serial::write_json(list); }
nlohmann::json to_value(const ThresholdRange& v) { return serial::to_value(v); }

}  // namespace orvane::types
