/*
 * Reads telemetry from JSON Lines files and turns it into time series for display. telemetry_dir
 * picks a directory, read_telemetry_dir merges its .jsonl files into one map of section to key to
 * samples, and telemetry_to_bindings makes one binding per key. Unusable lines and files that
 * cannot be opened are skipped, while a failure to list the directory is thrown as a
 * DiscoveryError.
 */
#include "orvane/discovery/jsonl_provider.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::jsonl_provider";

// The error_code overload makes a missing or unreadable path count as "no" instead of throwing.
bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

// Unset, empty and non-UTF-8 values look alike to the caller, which then moves on to its next
// choice.
std::optional<std::string> env_text(const char* name) {
  auto v = core::env::var(name);
  if (!v || v->empty() || !core::env::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

/// The part after the last dot, where a dot that starts the name does not count.
bool has_jsonl_extension(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "jsonl") == 0;
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The line {"t":1.5,"section":"cpu","load":0.7,"host":"a"} adds time 1.5 and value 0.7 to
// out["cpu"]["load"]; "host" is passed over because it is not a number. Lines without a numeric
// "t" and a text "section" are dropped silently.
void add_line(TelemetrySections& out, std::string_view line) {
  core::serial::JsonValue value;
  try {
    value = core::serial::read_json<core::serial::JsonValue>(line);
  } catch (const core::serial::ReadError&) {
    return;
  }
  const nlohmann::json& v = value.get();
  if (!v.is_object()) return;
  auto t = v.find("t");
  auto section = v.find("section");
  if (t == v.end() || !t->is_number() || section == v.end() || !section->is_string()) return;
  const double time = t->get<double>();
  auto& series = out[section->get<std::string>()];
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "t" || it.key() == "section" || !it->is_number()) continue;
    auto& s = series[it.key()];
    // Both vectors grow together, which keeps them the same length for telemetry_to_bindings.
    s.times.push_back(time);
    s.values.push_back(it->get<double>());
  }
}

void read_file(TelemetrySections& out, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const std::error_code ec(errno, std::generic_category());
    core::log::warn(kTarget, "Skipping telemetry file {}: {}", path.string(), ec.message());
    return;
  }
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    // Counted before any check, so blank and rejected lines are included and the warnings give the
    // real position in the file.
    ++number;
    if (!core::env::is_valid_utf8(line)) {
      core::log::warn(kTarget, "Skipping line {} of {}: stream did not contain valid UTF-8", number, path.string());
      continue;
    }
    const auto text = trim(line);
    if (!text.empty()) add_line(out, text);
  }
  if (in.bad()) core::log::warn(kTarget, "Stopped reading telemetry file {} at line {}: read error", path.string(), number);
}
}  // namespace

// The first existing directory wins; a variable that names something else falls through to the
// next choice.
std::optional<std::filesystem::path> telemetry_dir() {
  if (auto d = env_text("ORVANE_TELEMETRY_DIR"); d && is_dir(*d)) return std::filesystem::path(*d);
  if (auto x = env_text("XDG_DATA_HOME")) {
    const auto p = std::filesystem::path(*x) / "orvane" / "telemetry";
    if (is_dir(p)) return p;
  }
  const std::filesystem::path legacy = "/tmp/orvane-telemetry";
  if (is_dir(legacy)) return legacy;
  return std::nullopt;
}

TelemetrySections read_telemetry_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) throw DiscoveryError::io(ec.message(), ec);
  TelemetrySections out;
  // A failed increment turns the iterator into the end iterator, so the check after the loop is
  // what reports it.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw DiscoveryError::io(ec.message(), ec);
    if (has_jsonl_extension(it->path())) read_file(out, it->path());
  }
  if (ec) throw DiscoveryError::io(ec.message(), ec);
  return out;
}

std::vector<types::DataBinding> telemetry_to_bindings(const TelemetrySections& sections) {
  std::vector<types::DataBinding> out;
  for (const auto& [section, series] : sections) {
    for (const auto& [key, s] : series) {
      types::DataBinding::TimeSeries ts;
      ts.id = section + "." + key;
      ts.label = section + " — " + key;
      ts.x_label = "time (s)";
      ts.y_label = key;
      ts.x_values = s.times;
      ts.y_values = s.values;
      out.emplace_back(std::move(ts));
    }
  }
  return out;
}

}  // namespace orvane::discovery
