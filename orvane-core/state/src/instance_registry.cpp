/*
 * Tracks running instances in one RON file shared between processes. An Instance works out its own
 * session and socket paths and creates their directories; the registry stores it and judges it
 * alive by its last heartbeat. Changes go through modify, which locks, rereads the file, applies
 * the change and writes the result back, so that processes do not lose each other's records.
 * Lookups use the copy in memory and do not reread the file.
 */
#include "orvane/core/state/instance_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/ron.hpp"
#include "orvane/core/base/text_file.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRegistryTarget = "orvane_core::instance::registry";
constexpr std::string_view kLifecycleTarget = "orvane_core::instance::lifecycle";

InstanceError io_error(std::string_view what, const std::string& why) {
  return InstanceError(InstanceError::Kind::Io, fmt::format("{}: {}", what, why));
}

// Paths are written as strings; one that is not UTF-8 cannot be.
void read_path(serial::Source& s, fs::path& p) { p = fs::path(s.string("a path string")); }
// The native bytes are written unchanged, so read_path rebuilds the same path. write_locked turns
// the RonWriteError into a Serialize error.
void write_path(serial::Sink& s, const fs::path& p) {
  if (!env::is_valid_utf8(p.native())) throw serial::RonWriteError("path contains invalid UTF-8 characters");
  s.string(p.native());
}

// The file's form of the registry: both fields required.
struct RegistryFile {
  // The records keyed by instance id; load_from and modify move the map out rather than copy it.
  InstanceRegistry::Map instances;
  std::uint64_t last_gc = 0;
};

}  // namespace

}  // namespace orvane::core

namespace orvane::core::serial {

// These names are the keys in the file. The two paths carry their own codec, which adds the UTF-8
// check on writing.
template <> struct Record<Instance> {
  static constexpr std::string_view name = "Instance";
  static constexpr auto fields = std::make_tuple(
      field("id", &Instance::id),
      field("pid", &Instance::pid),
      field("window_id", &Instance::window_id),
      field("created_at", &Instance::created_at),
      field("last_heartbeat", &Instance::last_heartbeat),
      field("state_path", &Instance::state_path).with_codec(&orvane::core::read_path, &orvane::core::write_path),
      field("socket_path", &Instance::socket_path).with_codec(&orvane::core::read_path, &orvane::core::write_path),
      field("name", &Instance::name),
      field("metadata", &Instance::metadata));
};

// The name given here is InstanceRegistry, not the C++ type's name, because the file describes the
// registry as a whole.
template <> struct Record<orvane::core::RegistryFile> {
  static constexpr std::string_view name = "InstanceRegistry";
  static constexpr auto fields = std::make_tuple(
      field("instances", &orvane::core::RegistryFile::instances),
      field("last_gc", &orvane::core::RegistryFile::last_gc));
};

}  // namespace orvane::core::serial

namespace orvane::core {

void read_value(serial::Source& s, Instance& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Instance& v) { serial::write_record(s, v); }

namespace {

void read_value(serial::Source& s, RegistryFile& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const RegistryFile& v) { serial::write_record(s, v); }

// The lock lives beside the registry, as in instances.ron.lock. The registry file itself is
// replaced on each write, so a lock held on it would stay with the replaced file.
fs::path lock_path(const fs::path& path) {
  fs::path p = path;
  p += ".lock";
  return p;
}

void create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name has no parent, and create_directories fails on an empty path.
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw io_error("Failed to create registry directory", ec.message());
}

// The registry's file: none when it does not exist.
std::optional<RegistryFile> read_file(const fs::path& path) {
  fs::path temp = path;
  temp += ".tmp";
  // load_from gets here without the lock, so just files past the age limit are removed; a fresh
  // one may belong to a save in progress.
  detail::remove_stale_temp_files(temp, detail::kStaleTempAge);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  std::string text;
  detail::TextFileError err;
  if (!detail::read_text_file(path, text, err, detail::kConfigFileCap)) throw io_error("Failed to read registry", err.text);
  try {
    return serial::read_ron<RegistryFile>(text);
  } catch (const serial::ReadError& e) {
    throw InstanceError(InstanceError::Kind::Parse, fmt::format("Failed to parse registry: {}", e.what()));
  }
}

// Creates the directory and its missing parents; a directory made here is private to the user.
std::error_code create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return ec;
  }
  // mkdir sets mode 0700 at creation, leaving no moment with wider access as a later chmod would.
  // EEXIST is accepted because another process can create the directory after the check above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

}  // namespace

// ---- lifecycle ----

namespace instance::lifecycle {

// Translates DirError so that callers in this module deal with InstanceError alone.
fs::path get_base_dir() {
  try {
    return platform_dirs::data_dir() / "orvane";
  } catch (const DirError& e) {
    throw InstanceError(InstanceError::Kind::Directory, fmt::format("Could not determine data directory: {}", e.what()));
  }
}

fs::path get_socket_dir() {
  // `UID` is only honoured when it names this process's user: another user's runtime
  // directory is no place for our socket.
  if (const char* uid = std::getenv("UID"); uid != nullptr && env::is_valid_utf8(uid)) {
    // Compared as text, so "01000" does not match user 1000. Shells such as bash set UID without
    // exporting it, so it is often absent and the fallback below applies.
    if (std::to_string(::getuid()) == uid) {
      const fs::path parent = fs::path("/run/user") / uid;
      std::error_code ec;
      // The per-user directory must already exist; it is not created here. For user 1000 the
      // result is /run/user/1000/orvane, whose last part the Instance constructor creates.
      if (fs::exists(parent, ec)) return parent / "orvane";
    }
  }
  return constants::network::resolve_quenmar_socket_dir() / "orvane";
}

// Whole seconds, rounded down. On the 0 returned for a clock before the epoch, is_alive_at
// computes age 0 and age_seconds gives 0.
std::uint64_t current_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    log::warn(kLifecycleTarget, "System clock went backwards during timestamp generation");
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

fs::path get_registry_path() { return get_base_dir() / "instances.ron"; }

}  // namespace instance::lifecycle

// ---- Instance ----

Instance::Instance(InstanceId instance_id, std::optional<std::string> instance_name)
    : id(instance_id), name(std::move(instance_name)) {
  // Building an instance creates directories and can throw, but it makes neither the session file
  // nor the socket and does not register anything.
  pid = static_cast<std::uint32_t>(::getpid());
  const std::uint64_t now = instance::lifecycle::current_timestamp();
  const fs::path base = instance::lifecycle::get_base_dir();
  const fs::path sessions = base / "sessions";
  std::error_code ec;
  fs::create_directories(sessions, ec);
  if (ec) throw io_error("Failed to create state directory", ec.message());
  state_path = sessions / fmt::format("{}.ron", id.as_str());
  const fs::path sockets = instance::lifecycle::get_socket_dir();
  ec = create_private_dir(sockets);
  if (ec) throw io_error("Failed to create socket directory", ec.message());
  socket_path = sockets / fmt::format("{}.sock", id.as_str());
  // Both times come from the single reading above, so a new instance starts with exactly equal
  // values.
  created_at = now;
  last_heartbeat = now;
}

bool Instance::is_alive_at(std::uint64_t now) const {
  // Unsigned subtraction would wrap for a heartbeat in the future, so that counts as age 0 and
  // alive. The limit is exclusive: an age equal to kInstanceTimeoutSecs is already dead.
  const std::uint64_t age = now > last_heartbeat ? now - last_heartbeat : 0;
  return age < kInstanceTimeoutSecs;
}

bool Instance::is_alive() const { return is_alive_at(instance::lifecycle::current_timestamp()); }

void Instance::heartbeat() { last_heartbeat = instance::lifecycle::current_timestamp(); }

// Clamped like the heartbeat age: created at 100 with the clock now at 90 gives 0, not a huge
// wrapped number.
std::uint64_t Instance::age_seconds() const {
  const std::uint64_t now = instance::lifecycle::current_timestamp();
  return now > created_at ? now - created_at : 0;
}

// ---- InstanceRegistry ----

InstanceRegistry::InstanceRegistry(Clock clock) : clock_(std::move(clock)) { last_gc_ = clock_(); }

// Clears the path after loading, so file_path works out the default location afresh on each use. A
// registry from load_from stays tied to the path it was given.
InstanceRegistry InstanceRegistry::load(Clock clock) {
  InstanceRegistry r = load_from(instance::lifecycle::get_registry_path(), std::move(clock));
  r.path_.reset();
  return r;
}

InstanceRegistry InstanceRegistry::load_from(const fs::path& path, Clock clock) {
  InstanceRegistry r(std::move(clock));
  r.path_ = path;
  // With no file the registry starts empty and keeps the last_gc_ that the constructor took from
  // the clock. A file that cannot be read or parsed throws instead.
  if (std::optional<RegistryFile> file = read_file(path)) {
    r.instances_ = std::move(file->instances);
    r.last_gc_ = file->last_gc;
  }
  return r;
}

fs::path InstanceRegistry::file_path() const { return path_ ? *path_ : instance::lifecycle::get_registry_path(); }

// The caller must hold the lock for this path. The text is complete before the disk is touched, so
// a serialization failure leaves the old file in place.
void InstanceRegistry::write_locked(const fs::path& path, const Map& instances) const {
  std::string text;
  try {
    RegistryFile file{instances, last_gc_};
    text = serial::write_ron(file);
  } catch (const serial::RonWriteError& e) {
    throw InstanceError(InstanceError::Kind::Serialize, fmt::format("Failed to serialize: {}", e.what()));
  }
  fs::path temp = path;
  temp += ".tmp";
  // Callers hold the lock, so no other save is running: every temporary file is left over.
  detail::remove_stale_temp_files(temp, std::chrono::seconds(0));
  detail::AtomicWriteError err{};
  if (!detail::write_file_atomic(path, temp, text, err)) throw io_error("Failed to write registry", err.code.message());
}

void InstanceRegistry::save() const { save_to(file_path()); }

// Writes the records in memory as they stand, without rereading the file as modify does. This
// carries edits made through get_mut to disk, and it replaces whatever other processes wrote since
// the load.
void InstanceRegistry::save_to(const fs::path& path) const {
  create_parent(path);
  detail::FileLock lock(lock_path(path));
  if (!lock.ok()) throw io_error("Failed to lock registry", lock.error().message());
  write_locked(path, instances_);
}

// Under the lock: the file's current records, changed by `change` (which returns false to
// leave everything as it was), are written back and become this registry's records.
template <class F> bool InstanceRegistry::modify(F&& change) {
  const fs::path path = file_path();
  create_parent(path);
  // Held until return, so it covers reading, changing and writing. Without it two processes could
  // read the same map at once, and the later write would drop the record the other had just added.
  detail::FileLock lock(lock_path(path));
  if (!lock.ok()) throw io_error("Failed to lock registry", lock.error().message());
  std::optional<RegistryFile> file = read_file(path);
  // A missing file counts as an empty map, so the first registration creates it.
  Map current = file ? std::move(file->instances) : Map{};
  // Returning here skips the write and leaves instances_ alone, unless the callback has assigned
  // it itself, as gc does.
  if (!change(current)) return false;
  instances_ = std::move(current);
  write_locked(path, instances_);
  return true;
}

void InstanceRegistry::register_instance(Instance instance) {
  log::info(kRegistryTarget, "Registering instance: {} (PID: {})", instance.id.as_str(), instance.pid);
  modify([&](Map& m) {
    // Copied first so that the key does not refer into the object being moved from. An existing
    // record with this id is replaced.
    const InstanceId id = instance.id;
    m.insert_or_assign(id, std::move(instance));
    return true;
  });
}

// An unknown id is not an error: erase does nothing and the file is written again with the same
// records.
void InstanceRegistry::unregister(const InstanceId& id) {
  log::info(kRegistryTarget, "Unregistering instance: {}", id.as_str());
  modify([&](Map& m) {
    m.erase(id);
    return true;
  });
}

void InstanceRegistry::update(Instance instance) {
  // Taken before the lambda moves the instance away, since the error below still needs it.
  const InstanceId id = instance.id;
  const bool found = modify([&](Map& m) {
    auto it = m.find(id);
    // Unlike register_instance, this does not insert: an id missing from the file leaves memory
    // and disk unchanged and ends in NotFound.
    if (it == m.end()) return false;
    it->second = std::move(instance);
    return true;
  });
  if (!found) throw InstanceError(InstanceError::Kind::NotFound, id.as_str());
}

// The pointer refers into instances_. Registering, unregistering, updating or collecting can
// replace that map, so fetch it again afterwards; the same holds for list and the find methods.
const Instance* InstanceRegistry::get(const InstanceId& id) const {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : &it->second;
}

// Edits made through this pointer stay in memory until save. A modify that succeeds first reloads
// the records from the file and discards them.
Instance* InstanceRegistry::get_mut(const InstanceId& id) {
  auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : &it->second;
}

std::vector<const Instance*> InstanceRegistry::list() const {
  std::vector<const Instance*> out;
  out.reserve(instances_.size());
  for (const auto& [id, inst] : instances_) out.push_back(&inst);
  return out;
}

std::vector<const Instance*> InstanceRegistry::list_alive() const {
  std::vector<const Instance*> out;
  for (const auto& [id, inst] : instances_) {
    if (inst.is_alive_at(clock_())) out.push_back(&inst);
  }
  return out;
}

std::size_t InstanceRegistry::count_alive() const {
  std::size_t n = 0;
  for (const auto& [id, inst] : instances_) n += inst.is_alive_at(clock_()) ? 1 : 0;
  return n;
}

// Returns the first match in map order, dead records included. The system reuses process ids, so
// check is_alive when it matters.
const Instance* InstanceRegistry::find_by_pid(std::uint32_t pid) const {
  for (const auto& [id, inst] : instances_) {
    if (inst.pid == pid) return &inst;
  }
  return nullptr;
}

// Unnamed instances are skipped, and names need not be unique: the first match wins.
const Instance* InstanceRegistry::find_by_name(std::string_view name) const {
  for (const auto& [id, inst] : instances_) {
    if (inst.name && *inst.name == name) return &inst;
  }
  return nullptr;
}

const Instance* InstanceRegistry::find_by_window(std::uint64_t window_id) const {
  for (const auto& [id, inst] : instances_) {
    if (inst.window_id && *inst.window_id == window_id) return &inst;
  }
  return nullptr;
}

// Judges the records read from the file under the lock, so a heartbeat another process has saved
// since our load counts.
std::size_t InstanceRegistry::gc() {
  std::size_t removed = 0;
  modify([&](Map& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (it->second.is_alive_at(clock_())) {
        ++it;
      } else {
        // erase returns the next iterator, so the loop advances in one branch or the other and no
        // record is skipped.
        it = m.erase(it);
        ++removed;
      }
    }
    if (removed == 0) {
      instances_ = std::move(m);  // nothing to write, but the file's records are the current ones
      return false;
    }
    log::info(kRegistryTarget, "Garbage collected {} dead instances", removed);
    return true;
  });
  // Set whether or not anything was removed; an exception from modify skips it.
  last_gc_ = clock_();
  return removed;
}

}  // namespace orvane::core
