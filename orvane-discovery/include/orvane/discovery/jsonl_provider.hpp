#pragma once
// Telemetry written by other services as JSON Lines files (one object per line with a time "t",
// a "section" and further keys) turned into one time series per section and numeric key, and
// those into data channels. Plain blocking functions; nothing is kept between calls.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/discovery/error.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::discovery {

/// The points of one key within one section, in reading order; both lists of equal length.
struct TimeSeries {
  std::vector<double> times;
  std::vector<double> values;
  bool operator==(const TimeSeries&) const = default;
};

/// Section name to key to series (sorted by name).
using TelemetrySections = std::map<std::string, std::map<std::string, TimeSeries>>;

/// ORVANE_TELEMETRY_DIR, else $XDG_DATA_HOME/orvane/telemetry, else /tmp/orvane-telemetry: the
/// first that is an existing directory.
std::optional<std::filesystem::path> telemetry_dir();

/// Every "*.jsonl" file of `dir` (not recursive). A directory that cannot be listed fails with
/// DiscoveryError "I/O error"; a file that cannot be read, or a line that cannot (not UTF-8), is
/// skipped with a WARN and the rest is kept; lines that are not telemetry events are skipped.
TelemetrySections read_telemetry_dir(const std::filesystem::path& dir);

/// One "timeseries" binding per section and key: id "{section}.{key}", label "{section} — {key}".
std::vector<types::DataBinding> telemetry_to_bindings(const TelemetrySections& sections);

}  // namespace orvane::discovery
