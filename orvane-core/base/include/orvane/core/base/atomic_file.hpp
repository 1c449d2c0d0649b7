#pragma once
// Replacing a file so that readers see the old content or the new, never a mix: a unique
// temporary file beside the target, written whole and synced, renamed over it, the directory
// synced. A failure removes the temporary file and leaves the target as it was.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::core::detail {

enum class AtomicStep { Write, Rename };

struct AtomicWriteError {
  AtomicStep step;
  std::error_code code;
};

/// Whether the replacement must outlive a crash of the machine: `Unsynced` skips both syncs,
/// for files that describe a running process and mean nothing after a restart. Readers on the
/// running machine see the old content or the new either way.
enum class Durability { Synced, Unsynced };

/// `temp_prefix` is the start of the temporary file's name (a unique suffix is added).
bool write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& temp_prefix,
                       std::string_view text, AtomicWriteError& error, Durability durability = Durability::Synced);

/// Removes what saves killed before their rename left behind: files named `temp_prefix`, a dot
/// and the six-character unique suffix, last modified at least `min_age` ago. Writers that hold
/// the file's lock pass zero; the others pass a margin, so that a save running in another
/// process keeps its file. Best effort: a file that cannot be removed stays. Returns how many
/// files went.
std::size_t remove_stale_temp_files(const std::filesystem::path& temp_prefix, std::chrono::seconds min_age);

/// The margin for callers that do not hold the writers' lock.
inline constexpr std::chrono::seconds kStaleTempAge{120};

/// An exclusive advisory lock (flock) on `path`, held until destruction. Files that are replaced
/// by rename change their inode, so writers lock a separate, stable path: a lock file beside the
/// data (created 0600 when missing) or the data's directory.
class FileLock {
 public:
  /// Blocks until the lock is held; on failure `ok()` is false and `error()` says why.
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool ok() const noexcept { return fd_ >= 0; }
  std::error_code error() const noexcept { return error_; }

 private:
  int fd_ = -1;
  std::error_code error_;
};

}  // namespace orvane::core::detail
