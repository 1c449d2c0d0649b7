#pragma once
// Line telemetry (one JSON object per line: a time stamp and named measurements) read into a
// flat list of samples, and those samples as time-series data channels, one per section and
// observable.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/types/data_binding.hpp"

namespace orvane::mesh {

/// One sample.
struct TelemetryEvent {
  std::string section;  // "default" when the line names none
  std::string observable;
  double t = 0.0;
  double value = 0.0;
  bool operator==(const TelemetryEvent&) const = default;
};

class TelemetryAdapter {
 public:
  /// Reads a file line by line; lines that cannot be used (not UTF-8, not a JSON object, no
  /// numeric "t") are skipped. Throws std::system_error when the file cannot be opened or a read
  /// fails.
  static TelemetryAdapter from_file(const std::filesystem::path& path);
  /// Reads text by the same rules; never fails.
  static TelemetryAdapter parse(std::string_view text);

  const std::vector<TelemetryEvent>& events() const noexcept { return events_; }

  /// Each section once, in order of first appearance.
  std::vector<std::string> sections() const;
  /// The observables of one section, each once, in order of first appearance.
  std::vector<std::string> observables(std::string_view section) const;
  /// Times and values of one pair, in reading order.
  std::pair<std::vector<double>, std::vector<double>> time_series(std::string_view section,
                                                                  std::string_view observable) const;
  /// One channel per (section, observable), sorted by id byte by byte.
  std::vector<types::DataBinding> to_data_bindings() const;
  /// One channel per observable of the section, in `observables` order.
  std::vector<types::DataBinding> section_to_bindings(std::string_view section) const;

 private:
  void read_line(std::string_view line);
  std::vector<TelemetryEvent> events_;
};

}  // namespace orvane::mesh
