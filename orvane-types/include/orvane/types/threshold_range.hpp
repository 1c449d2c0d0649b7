#pragma once
// A labelled band of values with a status word; lists of them travel beside data channels.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::types {

struct ThresholdRange {
  std::string label;
  double min = 0.0;
  double max = 0.0;
  std::string status;  // "normal", "warning", "critical" or any other word

  bool operator==(const ThresholdRange&) const = default;
};

// Object {label, min, max, status} or the array of the four; a null bound reads as NaN (the
// writer's form of a non-finite bound). Failures throw core::serial::ReadError.
void read_value(core::serial::Source& s, ThresholdRange& v);
void write_value(core::serial::Sink& s, const ThresholdRange& v);

ThresholdRange read_threshold_range_json(std::string_view text);
std::vector<ThresholdRange> read_threshold_ranges_json(std::string_view text);
ThresholdRange read_threshold_range(const nlohmann::json& value);
std::vector<ThresholdRange> read_threshold_ranges(const nlohmann::json& value);

void append_json(std::string& out, const ThresholdRange& v);
std::string write_json(const ThresholdRange& v);
std::string write_json(const std::vector<ThresholdRange>& list);
nlohmann::json to_value(const ThresholdRange& v);

}  // namespace orvane::types
