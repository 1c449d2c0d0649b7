/*
 * Collects timed readings from line-delimited JSON and regroups them into time series. parse and
 * from_file split their input into lines and feed read_line, which appends zero or more events or
 * skips the line. The queries read the event list in arrival order; nothing is sorted by time.
 */
#include "orvane/mesh/telemetry_adapter.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"

namespace orvane::mesh {

namespace {

// The id joins section and observable with a full stop, and the unit is not set here.
types::DataBinding channel(const std::string& section, const std::string& observable, std::vector<double> times,
                           std::vector<double> values) {
  types::DataBinding::TimeSeries ts;
  ts.id = section + "." + observable;
  ts.label = section + " / " + observable;
  ts.x_label = "Time (s)";
  ts.y_label = observable;
  ts.x_values = std::move(times);
  ts.y_values = std::move(values);
  return ts;
}

template <class T> void push_unique(std::vector<T>& out, const T& v) {
  if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
}

}  // namespace

void TelemetryAdapter::read_line(std::string_view raw) {
  const std::string_view line = core::env::trim(raw);
  if (line.empty()) return;
  // A line that does not read (a byte-order mark, too deep, not UTF-8) is passed over.
  core::serial::JsonValue value;
  try {
    value = core::serial::read_json<core::serial::JsonValue>(line);
  } catch (const core::serial::ReadError&) {
    return;
  }
  const nlohmann::json& obj = value.get();
  // find below needs an object; arrays and bare values are skipped here.
  if (!obj.is_object()) return;
  const auto t_it = obj.find("t");
  if (t_it == obj.end() || !t_it->is_number()) return;
  const double t = t_it->get<double>();
  std::string section = "default";
  if (auto s = obj.find("section"); s != obj.end() && s->is_string()) section = s->get<std::string>();

  const auto obs = obj.find("obs");
  const auto val = obj.find("val");
  // Narrow form needs a string "obs" and a numeric "val", and then ignores other members. If
  // either fails, control falls to the wide form, where a numeric "val" becomes an observable
  // itself.
  if (obs != obj.end() && obs->is_string() && val != obj.end() && val->is_number()) {
    events_.push_back({std::move(section), obs->get<std::string>(), t, val->get<double>()});
    return;
  }
  // Wide form: the object's keys are held sorted byte by byte.
  for (const auto& [key, value] : obj.items()) {
    // Strings, nulls and booleans are not numbers and yield no event.
    if (key == "t" || key == "section" || !value.is_number()) continue;
    events_.push_back({section, key, t, value.get<double>()});
  }
}

TelemetryAdapter TelemetryAdapter::parse(std::string_view text) {
  TelemetryAdapter out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    // Without a line feed lf is npos and substr takes the rest, so a last line without a
    // terminator is still read.
    out.read_line(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

TelemetryAdapter TelemetryAdapter::from_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw std::system_error(errno, std::system_category());
  TelemetryAdapter out;
  // getline reallocates this buffer as needed and reuses it. The destructor frees it on each way
  // out, including a throw.
  struct LineBuffer {
    char* data = nullptr;
    std::size_t cap = 0;
    ~LineBuffer() { std::free(data); }
  } buf;
  for (;;) {
    // Cleared before each read so that the value tested after the loop cannot stem from an earlier
    // call.
    errno = 0;
    const ssize_t n = ::getline(&buf.data, &buf.cap, file.get());
    // A negative result means end of file or an error; ferror after the loop tells them apart.
    if (n < 0) break;
    std::string_view line(buf.data, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // Checked line by line, so one badly encoded line does not cost the rest of the file.
    if (!core::env::is_valid_utf8(line)) continue;
    out.read_line(line);
  }
  // A failed read ends with the error rather than with a silently shortened list.
  if (std::ferror(file.get())) throw std::system_error(errno ? errno : EIO, std::system_category());
  return out;
}

// Sections come in order of first appearance, not alphabetically.
std::vector<std::string> TelemetryAdapter::sections() const {
  std::vector<std::string> out;
  for (const auto& e : events_) push_unique(out, e.section);
  return out;
}

std::vector<std::string> TelemetryAdapter::observables(std::string_view section) const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.section == section) push_unique(out, e.observable);
  return out;
}

// Times and values are parallel lists. An unknown name gives two empty ones.
std::pair<std::vector<double>, std::vector<double>> TelemetryAdapter::time_series(std::string_view section,
                                                                                  std::string_view observable) const {
  std::pair<std::vector<double>, std::vector<double>> out;
  for (const auto& e : events_) {
    if (e.section != section || e.observable != observable) continue;
    out.first.push_back(e.t);
    out.second.push_back(e.value);
  }
  return out;
}

std::vector<types::DataBinding> TelemetryAdapter::to_data_bindings() const {
  std::map<std::pair<std::string, std::string>, std::pair<std::vector<double>, std::vector<double>>> groups;
  for (const auto& e : events_) {
    auto& g = groups[{e.section, e.observable}];
    g.first.push_back(e.t);
    g.second.push_back(e.value);
  }
  std::vector<types::DataBinding> out;
  out.reserve(groups.size());
  for (auto& [key, samples] : groups)
    out.push_back(channel(key.first, key.second, std::move(samples.first), std::move(samples.second)));
  // The map orders by section, then observable, which can differ from the order of the joined ids:
  // "b" precedes "b-1", yet "b-1.x" sorts before "b.x". Stability keeps the map's order for equal
  // ids, such as "a" with "b.c" and "a.b" with "c".
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id() < b.id(); });
  return out;
}

// Unlike to_data_bindings, this keeps the observables in order of first appearance. Each one costs
// another pass over the events.
std::vector<types::DataBinding> TelemetryAdapter::section_to_bindings(std::string_view section) const {
  std::vector<types::DataBinding> out;
  const std::string name(section);
  for (const auto& obs : observables(section)) {
    auto [times, values] = time_series(section, obs);
    out.push_back(channel(name, obs, std::move(times), std::move(values)));
  }
  return out;
}

}  // namespace orvane::mesh
