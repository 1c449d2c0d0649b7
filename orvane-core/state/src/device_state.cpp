/*
 * Keeps one JSON file per device and the latest record in memory. The Record field table drives
 * reading and writing, with dates and device types converted by their own functions, and failures
 * there surface as OrvaneError. LocalStatePersistence derives each path from the device id,
 * replaces files atomically under a lock on the directory, and loads without taking that lock.
 * StateSync saves through its store first and then publishes the record as a shared constant
 * snapshot, from which UI values are read.
 */
#include "orvane/core/state/device_state.hpp"

#include <array>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/serial/json_pretty.hpp"
#include "orvane/core/base/error.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/base/text_file.hpp"

namespace orvane::core {

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

// The order must match the DeviceType enumerators: to_string indexes this table with the enum
// value and read_value casts the found index back. "Watch" sits at index 2, for example, so it
// reads as static_cast<DeviceType>(2).
constexpr std::array<std::string_view, 7> kDeviceTypeNames = {"Desktop", "Phone", "Watch", "Tablet", "TV", "CLI", "Unknown"};

// ---- RFC 3339 ----

class TextCursor {
 public:
  explicit TextCursor(std::string_view t) : t_(t) {}
  // Reads exactly n digits, so "7" fails where two are wanted and "07" gives 0 * 10 + 7 = 7. There
  // is no overflow check; the callers here ask for at most four digits.
  int digits(std::size_t n, const char* what) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ >= t_.size() || t_[pos_] < '0' || t_[pos_] > '9') throw std::invalid_argument(fmt::format("invalid {}", what));
      v = v * 10 + (t_[pos_++] - '0');
    }
    return v;
  }
  // Consumes one character out of the set any_of, and throws at the end of input as well as on a
  // mismatch.
  void expect(std::string_view any_of, const char* what) {
    if (pos_ >= t_.size() || any_of.find(t_[pos_]) == std::string_view::npos) {
      throw std::invalid_argument(fmt::format("expected {}", what));
    }
    ++pos_;
  }
  bool accept(char c) {
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool at_digit() const { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; }
  // Gives '\0' at the end of input instead of throwing; parse_rfc3339 then reports a missing
  // offset through its ordinary error branch.
  char next() { return pos_ < t_.size() ? t_[pos_++] : '\0'; }
  bool done() const { return pos_ == t_.size(); }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

// ---- files ----

// A device id names one file in the state directory: nothing that could leave it.
void check_device_id(std::string_view id) {
  // A slash or a dot name could point outside the directory, and an embedded NUL would cut the
  // path short in system calls. Checked in device_file, so load, save and remove all pass through
  // it.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    throw OrvaneError::io(std::make_error_code(std::errc::invalid_argument),
                          fmt::format("Invalid device id: {:?}", std::string(id)));
  }
}

// A status error counts as absent, so load returns nullopt and remove does nothing in that case
// too.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

fs::path device_file(const fs::path& dir, std::string_view device_id) {
  check_device_id(device_id);
  return dir / fmt::format("{}.json", device_id);
}

}  // namespace

// ---- DeviceType ----

std::string_view to_string(DeviceType t) noexcept { return kDeviceTypeNames[static_cast<std::size_t>(t)]; }

// Matches the name exactly, including case, by a linear search; an index equal to the table size
// means no match, and the failure lists the accepted names.
void read_value(serial::Source& s, DeviceType& v) {
  const std::string name = s.enum_variant("enum DeviceType");
  std::size_t i = 0;
  while (i < kDeviceTypeNames.size() && kDeviceTypeNames[i] != name) ++i;
  if (i == kDeviceTypeNames.size()) {
    s.fail_unknown_variant(name, serial::one_of({kDeviceTypeNames[0], kDeviceTypeNames[1], kDeviceTypeNames[2],
                                                 kDeviceTypeNames[3], kDeviceTypeNames[4], kDeviceTypeNames[5],
                                                 kDeviceTypeNames[6]}));
  }
  s.enum_unit();
  v = static_cast<DeviceType>(i);
}

void write_value(serial::Sink& s, DeviceType v) { s.unit_variant(to_string(v)); }

// ---- UtcDateTime ----

UtcDateTime UtcDateTime::now() {
  const auto t = chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now());
  // floor rounds towards the past, which keeps the nanosecond part non-negative even before 1970:
  // -0.5 s becomes second -1 plus 500,000,000 ns.
  const auto secs = chr::floor<chr::seconds>(t);
  return {secs, static_cast<std::uint32_t>((t - secs).count())};
}

// Walks the text once from left to right, checking its shape first and the value ranges at the
// end, and throws std::invalid_argument on failure. The result is in UTC:
// "2024-01-01T00:30:00+01:00" becomes 2023-12-31 23:30:00.
UtcDateTime UtcDateTime::parse_rfc3339(std::string_view text) {
  TextCursor c(text);
  const int y = c.digits(4, "year");
  c.expect("-", "'-'");
  const int mo = c.digits(2, "month");
  c.expect("-", "'-'");
  const int d = c.digits(2, "day");
  c.expect("Tt ", "'T'");
  const int h = c.digits(2, "hour");
  c.expect(":", "':'");
  const int mi = c.digits(2, "minute");
  c.expect(":", "':'");
  int sec = c.digits(2, "second");
  std::uint32_t nanos = 0;
  if (c.accept('.')) {
    if (!c.at_digit()) throw std::invalid_argument("invalid fraction");
    // Weight of the first fraction digit in nanoseconds: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000, giving 250,000,000. After nine digits the integer division leaves 0, so further
    // digits add nothing.
    std::uint32_t scale = 100'000'000;
    while (c.at_digit()) {  // digits past the ninth are dropped
      const int digit = c.next() - '0';
      nanos += static_cast<std::uint32_t>(digit) * scale;
      scale /= 10;
    }
  }
  int offset = 0;  // seconds east of UTC
  const char z = c.next();
  if (z == '+' || z == '-') {
    const int oh = c.digits(2, "offset");
    c.expect(":", "':'");
    const int om = c.digits(2, "offset");
    if (oh > 23 || om > 59) throw std::invalid_argument("offset out of range");
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800. The offset is subtracted from the local time
    // below, so a negative one moves the result later.
    offset = (z == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else if (z != 'Z' && z != 'z') {
    throw std::invalid_argument("expected an offset");
  }
  if (!c.done()) throw std::invalid_argument("trailing input");
  const chr::year_month_day ymd{chr::year{y}, chr::month{static_cast<unsigned>(mo)}, chr::day{static_cast<unsigned>(d)}};
  // ymd.ok() must be checked before the conversion to sys_days, which would roll 2023-02-30 over
  // to 2 March instead of refusing it.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) throw std::invalid_argument("date or time out of range");
  // A leap second (:60) reads as the first instant of the next second.
  const chr::sys_seconds local = chr::sys_days(ymd) + chr::hours(h) + chr::minutes(mi) + chr::seconds(sec);
  return {local - chr::seconds(offset), nanos};
}

std::string UtcDateTime::to_rfc3339() const {
  const chr::sys_days day = chr::floor<chr::days>(seconds);
  const chr::year_month_day ymd(day);
  const int y = static_cast<int>(ymd.year());
  // Four digits are all the format has for a year. The exception reaches device_state_to_json
  // through write_value and becomes a JSON error there.
  if (y < 0 || y > 9999) throw std::invalid_argument(fmt::format("year {} out of the RFC 3339 range", y));
  const chr::hh_mm_ss<chr::seconds> tod(seconds - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), tod.hours().count(), tod.minutes().count(),
                                tod.seconds().count());
  if (nanos != 0) {
    // Uses the shortest of three, six or nine digits that loses nothing: 500,000,000 gives ".500",
    // 1,500,000 gives ".001500" and 1,500 gives ".000001500". Whole seconds get no fraction.
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  out.push_back('Z');
  return out;
}

void read_value(serial::Source& s, UtcDateTime& v) {
  const std::string text = s.string("an RFC 3339 formatted date and time string");
  try {
    v = UtcDateTime::parse_rfc3339(text);
  } catch (const std::invalid_argument& e) {
    // Reported through the source because device_state_from_json catches ReadError; a plain
    // std::invalid_argument would pass it by.
    s.fail(fmt::format("invalid date-time {:?}: {}", text, e.what()));
  }
}

void write_value(serial::Sink& s, const UtcDateTime& v) { s.string(v.to_rfc3339()); }

}  // namespace orvane::core

namespace orvane::core::serial {

// The strings are the keys in the saved files, so renaming one changes the file format even when
// the member keeps its name.
template <> struct Record<DeviceState> {
  static constexpr std::string_view name = "DeviceState";
  static constexpr auto fields = std::make_tuple(
      field("device_id", &DeviceState::device_id),
      field("device_type", &DeviceState::device_type),
      field("ui_state", &DeviceState::ui_state),
      field("preferences", &DeviceState::preferences),
      field("last_updated", &DeviceState::last_updated),
      field("metadata", &DeviceState::metadata));
};

}  // namespace orvane::core::serial

namespace orvane::core {

void read_value(serial::Source& s, DeviceState& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const DeviceState& v) { serial::write_record(s, v); }

// ---- DeviceState ----

const DynamicValue* DeviceState::get_ui_state(std::string_view key) const {
  // The returned pointer refers into the map, so it lasts no longer than the entry does.
  auto it = ui_state.find(std::string(key));
  return it == ui_state.end() ? nullptr : &it->second;
}

const DynamicValue* DeviceState::get_preference(std::string_view key) const {
  auto it = preferences.find(std::string(key));
  return it == preferences.end() ? nullptr : &it->second;
}

void DeviceState::merge(const DeviceState& other) {
  // UI state follows the newer record, key by key, and keys that exist just here survive. Equal
  // timestamps leave it untouched. Preferences are taken from the other record whatever its age;
  // device id, type and metadata stay as they are.
  if (other.last_updated > last_updated) {
    for (const auto& [k, v] : other.ui_state) ui_state.insert_or_assign(k, v);
    last_updated = other.last_updated;
  }
  for (const auto& [k, v] : other.preferences) preferences.insert_or_assign(k, v);
}

std::string device_state_to_json(const DeviceState& state) {
  try {
    return detail::pretty_json(serial::write_json(state));
  } catch (const std::invalid_argument& e) {
    throw OrvaneError::json(fmt::format("Failed to serialize state: {}", e.what()));
  }
}

DeviceState device_state_from_json(std::string_view text) {
  try {
    return serial::read_json<DeviceState>(text);
  } catch (const serial::ReadError& e) {
    throw OrvaneError::json(fmt::format("Failed to deserialize state: {}", e.what()));
  }
}

// ---- LocalStatePersistence ----

namespace {
fs::path default_state_dir() {
  try {
    return platform_dirs::data_dir() / "orvane" / "state";
  } catch (const DirError& e) {
    throw OrvaneError::config_dir(e.message());
  }
}
}  // namespace

LocalStatePersistence::LocalStatePersistence() : LocalStatePersistence(default_state_dir()) {}

// Creates missing parents too; a directory that already exists is not an error.
LocalStatePersistence::LocalStatePersistence(fs::path state_dir) : state_dir_(std::move(state_dir)) {
  std::error_code ec;
  fs::create_directories(state_dir_, ec);
  if (ec) {
    throw OrvaneError::io(ec, fmt::format("Failed to create state directory: {}: {}", state_dir_.string(), ec.message()));
  }
}

std::optional<DeviceState> LocalStatePersistence::load(std::string_view device_id) const {
  const fs::path path = device_file(state_dir_, device_id);
  fs::path temp = path;
  temp += ".tmp";
  // No lock is held here, so a save may be running: the age limit spares its temporary file, where
  // save itself can clear them at any age.
  detail::remove_stale_temp_files(temp, detail::kStaleTempAge);
  if (!metadata_readable(path)) return std::nullopt;
  std::string text;
  detail::TextFileError err;
  if (!detail::read_text_file(path, text, err, detail::kConfigFileCap)) throw OrvaneError::io(err.code, err.text);
  return device_state_from_json(text);
}

void LocalStatePersistence::save(const DeviceState& state) {
  const fs::path path = device_file(state_dir_, state.device_id);
  // Serialized before any file is touched, so a record that cannot be written leaves the existing
  // file as it was.
  const std::string text = device_state_to_json(state);
  // The directory is the lock: device files are replaced by rename, so their inodes change.
  detail::FileLock lock(state_dir_);
  if (!lock.ok()) throw OrvaneError::io(lock.error());
  fs::path temp = path;
  temp += ".tmp";
  // Under the lock no other save is running: every temporary file of this name is left over.
  detail::remove_stale_temp_files(temp, std::chrono::seconds(0));
  detail::AtomicWriteError err{};
  if (!detail::write_file_atomic(path, temp, text, err)) throw OrvaneError::io(err.code);
}

void LocalStatePersistence::remove(std::string_view device_id) {
  const fs::path path = device_file(state_dir_, device_id);
  if (!metadata_readable(path)) return;
  detail::FileLock lock(state_dir_);
  if (!lock.ok()) throw OrvaneError::io(lock.error());
  // The file may vanish between the check above and the lock; fs::remove then returns false
  // without setting ec, so that is no error.
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) throw OrvaneError::io(ec);
}

// ---- StatePersistenceImpl, StateSync ----

std::optional<DeviceState> StatePersistenceImpl::load(std::string_view device_id) const {
  // Each alternative of the variant has to offer load, save and remove with these signatures, or
  // the visitor does not compile.
  return std::visit([&](const auto& s) { return s.load(device_id); }, store_);
}
void StatePersistenceImpl::save(const DeviceState& state) {
  std::visit([&](auto& s) { s.save(state); }, store_);
}
void StatePersistenceImpl::remove(std::string_view device_id) {
  std::visit([&](auto& s) { s.remove(device_id); }, store_);
}

StateSync::StateSync() : store_(LocalStatePersistence()) {}

void StateSync::update(DeviceState state) {
  // Saving comes first: if it throws, local_ still holds the previous record. The snapshot is
  // replaced whole and not edited, so holders of the old pointer keep a consistent record.
  store_.save(state);
  local_ = std::make_shared<const DeviceState>(std::move(state));
}

std::optional<DynamicValue> StateSync::get_ui_state(std::string_view key) const {
  // A missing record and a missing key give the same nullopt. The value is returned as a copy,
  // since a later update can free the snapshot.
  if (!local_) return std::nullopt;
  const DynamicValue* v = local_->get_ui_state(key);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace orvane::core
