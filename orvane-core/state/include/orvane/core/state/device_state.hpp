#pragma once
// Per-device interface state: a `DeviceState` per device, merged by its timestamp rule and stored
// as one pretty JSON file per device, <data dir>/orvane/state/<device_id>.json. Files are
// replaced atomically under an advisory lock on the state directory, so a crash or a second
// writer never leaves a half-written file. Failures are thrown as `OrvaneError`.

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "orvane/core/model/dynamic_schema.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

/// The kind of a device. JSON: the variant name as a string.
enum class DeviceType : std::uint8_t { Desktop, Phone, Watch, Tablet, TV, CLI, Unknown };

std::string_view to_string(DeviceType t) noexcept;
void read_value(serial::Source& s, DeviceType& v);
void write_value(serial::Sink& s, DeviceType v);

/// A date and time in UTC to the nanosecond. JSON: RFC 3339 text with "Z" (the fraction left out
/// when zero, else 3, 6 or 9 digits); any RFC 3339 offset is read and converted to UTC.
struct UtcDateTime {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;  // 0 .. 999'999'999

  static UtcDateTime now();
  /// Throws std::invalid_argument with the reason when `text` is no RFC 3339 date-time.
  static UtcDateTime parse_rfc3339(std::string_view text);
  std::string to_rfc3339() const;

  auto operator<=>(const UtcDateTime&) const = default;
  bool operator==(const UtcDateTime&) const = default;
};

void read_value(serial::Source& s, UtcDateTime& v);
void write_value(serial::Sink& s, const UtcDateTime& v);

struct DeviceState {
  std::string device_id;
  DeviceType device_type = DeviceType::Unknown;
  std::unordered_map<std::string, DynamicValue> ui_state;
  std::unordered_map<std::string, DynamicValue> preferences;
  UtcDateTime last_updated;
  std::unordered_map<std::string, std::string> metadata;

  const DynamicValue* get_ui_state(std::string_view key) const;
  const DynamicValue* get_preference(std::string_view key) const;
  /// A strictly later `other.last_updated` brings its ui_state entries and time; preferences
  /// are always taken over. Nothing is removed; id, type and metadata never change.
  void merge(const DeviceState& other);

  bool operator==(const DeviceState&) const = default;
};

void read_value(serial::Source& s, DeviceState& v);
void write_value(serial::Sink& s, const DeviceState& v);

/// The pretty JSON text of a state (two-space indentation, no final line break).
std::string device_state_to_json(const DeviceState& state);
/// Throws OrvaneError (Json) "Failed to deserialize state: {}".
DeviceState device_state_from_json(std::string_view text);

/// The interface of a device-state store.
class StatePersistence {
 public:
  virtual ~StatePersistence() = default;
  virtual std::optional<DeviceState> load(std::string_view device_id) const = 0;
  virtual void save(const DeviceState& state) = 0;
  virtual void remove(std::string_view device_id) = 0;  // `delete`
};

/// One JSON file per device in a directory. A device id must be one file-name component.
class LocalStatePersistence final : public StatePersistence {
 public:
  /// <data dir>/orvane/state, created with its parents.
  LocalStatePersistence();
  /// The given directory, created with its parents.
  explicit LocalStatePersistence(std::filesystem::path state_dir);

  std::optional<DeviceState> load(std::string_view device_id) const override;
  void save(const DeviceState& state) override;
  void remove(std::string_view device_id) override;

  const std::filesystem::path& state_dir() const noexcept { return state_dir_; }

 private:
  std::filesystem::path state_dir_;
};

/// The stores the state sync can use.
class StatePersistenceImpl {
 public:
  explicit StatePersistenceImpl(LocalStatePersistence local) : store_(std::move(local)) {}
  std::optional<DeviceState> load(std::string_view device_id) const;
  void save(const DeviceState& state);
  void remove(std::string_view device_id);

 private:
  std::variant<LocalStatePersistence> store_;
};

/// The local device's current state, stored on every update.
class StateSync {
 public:
  /// A local store on the default directory; no state is read.
  StateSync();
  explicit StateSync(StatePersistenceImpl store) : store_(std::move(store)) {}

  /// Saves, and only then makes `state` the local state. Earlier handles stay valid.
  void update(DeviceState state);
  std::optional<DynamicValue> get_ui_state(std::string_view key) const;
  std::shared_ptr<const DeviceState> local_state() const { return local_; }

 private:
  StatePersistenceImpl store_;
  std::shared_ptr<const DeviceState> local_;
};

}  // namespace orvane::core
