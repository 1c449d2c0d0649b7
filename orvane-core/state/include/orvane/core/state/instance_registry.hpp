#pragma once
// The registry of running instances: one pretty RON file, <data dir>/orvane/instances.ron,
// holding each instance's process, window, session file, socket and heartbeat. Records whose
// heartbeat is 30 seconds old or older are dead and collected by `gc`.
//
// Several processes share the file. Every change (`register_instance`, `unregister`, `update`,
// `gc`) holds an advisory lock on "instances.ron.lock" while it re-reads the file, applies the
// change to what the file holds and replaces the file atomically, so no writer loses another's
// records and a crash leaves the previous file intact. The registry adopts the file's records.
// Failures are thrown as `InstanceError`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/core/model/instance_id.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

namespace instance::lifecycle {

/// <data dir>/orvane; creates nothing. Throws InstanceError (Directory).
std::filesystem::path get_base_dir();
/// /run/user/<UID>/orvane when `UID` holds this process's user id and /run/user/<UID> exists;
/// else the ecosystem's socket directory joined with "orvane". Creates nothing.
std::filesystem::path get_socket_dir();
/// Whole seconds since the Unix epoch; 0 (with a WARN line) when the clock is before the epoch.
std::uint64_t current_timestamp();
/// <base>/instances.ron.
std::filesystem::path get_registry_path();

}  // namespace instance::lifecycle

/// A heartbeat this many seconds old or older marks a dead instance.
inline constexpr std::uint64_t kInstanceTimeoutSecs = 30;

struct Instance {
  InstanceId id;
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> window_id;
  std::uint64_t created_at = 0;
  std::uint64_t last_heartbeat = 0;
  std::filesystem::path state_path;
  std::filesystem::path socket_path;
  std::optional<std::string> name;
  std::unordered_map<std::string, std::string> metadata;

  /// A record as a reader fills it.
  Instance() = default;
  /// The calling process's record, created now: state path <base>/sessions/<id>.ron and socket
  /// path <socket dir>/<id>.sock, both directories created. Throws InstanceError (Directory, Io).
  Instance(InstanceId id, std::optional<std::string> name);

  bool is_alive() const;
  /// The alive rule at `now`: a heartbeat in the future counts as 0 seconds old.
  bool is_alive_at(std::uint64_t now) const;
  void heartbeat();
  /// Now minus `created_at`, 0 when `created_at` is later.
  std::uint64_t age_seconds() const;

  bool operator==(const Instance&) const = default;
};

void read_value(serial::Source& s, Instance& v);
void write_value(serial::Sink& s, const Instance& v);

class InstanceRegistry {
 public:
  using Clock = std::function<std::uint64_t()>;
  using Map = std::unordered_map<InstanceId, Instance>;

  /// An empty registry on the default file, `last_gc` = now.
  explicit InstanceRegistry(Clock clock = instance::lifecycle::current_timestamp);

  /// Reads the default file (an empty registry when there is none).
  static InstanceRegistry load(Clock clock = instance::lifecycle::current_timestamp);
  /// Reads `path` (an empty registry when it does not exist; nothing is created). The registry
  /// stays bound to `path`: its changes are written there.
  static InstanceRegistry load_from(const std::filesystem::path& path,
                                    Clock clock = instance::lifecycle::current_timestamp);

  /// Writes the whole registry to its file, replacing what the file holds.
  void save() const;
  void save_to(const std::filesystem::path& path) const;

  /// Inserts (or replaces) the record under its id and writes the file.
  void register_instance(Instance instance);
  /// Removes the record if there is one and writes the file; an unknown id is no error.
  void unregister(const InstanceId& id);
  /// Replaces an existing record and writes the file; throws NotFound when there is none.
  void update(Instance instance);

  const Instance* get(const InstanceId& id) const;
  /// Changes stay in memory until the next write.
  Instance* get_mut(const InstanceId& id);
  std::vector<const Instance*> list() const;
  std::vector<const Instance*> list_alive() const;
  std::size_t count_alive() const;
  const Instance* find_by_pid(std::uint32_t pid) const;
  const Instance* find_by_name(std::string_view name) const;
  const Instance* find_by_window(std::uint64_t window_id) const;

  /// Removes the dead records (writing the file when any went) and sets `last_gc` to now.
  /// Returns the number removed.
  std::size_t gc();

  const Map& instances() const noexcept { return instances_; }
  std::uint64_t last_gc() const noexcept { return last_gc_; }
  /// The file this registry reads and writes.
  std::filesystem::path file_path() const;

 private:
  template <class F> bool modify(F&& change);
  void write_locked(const std::filesystem::path& path, const Map& instances) const;

  Map instances_;
  std::uint64_t last_gc_ = 0;
  std::optional<std::filesystem::path> path_;  // none: the default file
  Clock clock_;
};

}  // namespace orvane::core
