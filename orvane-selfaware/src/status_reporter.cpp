// The status reporter and its file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_pretty.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/interaction/result.hpp"
#include "orvane/selfaware/status_reporter.hpp"

namespace orvane::ui::selfaware {
namespace {

constexpr std::string_view kTarget = "orvane_ui::status_reporter::reporter";

// The path is written as a JSON string, so a quote or line break in a file name is escaped and the
// log entry stays on one line.
std::string quoted(const std::filesystem::path& p) {
  std::string out;
  core::serial::append_json_string(out, p.string());
  return out;
}

// Takes the errno value as an argument, so callers must read errno before another call can change
// it.
std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Our directory under the runtime directory, created 0700 where missing. Another user who owns
// either directory, may write to the runtime directory's entries, or put a symbolic link in
// their place could read or replace the status file: refused, with the reason. Others' access
// to a directory of ours is taken away.
std::optional<std::string> private_status_dir(const std::filesystem::path& dir) {
  const uid_t me = ::getuid();
  const auto runtime = dir.parent_path();
  struct stat st {};
  // lstat describes the entry itself. stat would follow a symbolic link, and the link test below
  // could never be true.
  if (::lstat(runtime.c_str(), &st) != 0) return fmt::format("(runtime directory: {})", os_text(errno));
  if (S_ISLNK(st.st_mode)) return std::string("(the runtime directory is a symbolic link)");
  if (!S_ISDIR(st.st_mode)) return std::string("(the runtime directory is not a directory)");
  // Root is accepted as owner beside the current user, as system directories such as /tmp belong
  // to it.
  if (st.st_uid != me && st.st_uid != 0) return fmt::format("(the runtime directory belongs to uid {})", st.st_uid);
  // Write access for others is tolerated only with the sticky bit, which keeps users from renaming
  // or deleting entries they do not own. So 1777 passes, 0775 is refused and 0755 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return std::string("(other users may write to the runtime directory)");
  // An existing entry is no error here, whatever it is; the open and fstat below decide whether it
  // will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fmt::format("(cannot create it: {})", os_text(errno));
  // From here the checks and the mode change go through the descriptor, so they concern one and
  // the same directory even if the name is pointed elsewhere meanwhile. O_NOFOLLOW makes the open
  // fail when the last part of the path is a link.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link can be reported with either code when both flags are set, so the two share one
    // message.
    return errno == ELOOP || errno == ENOTDIR ? std::string("(a symbolic link or no directory)")
                                              : fmt::format("({})", os_text(errno));
  }
  std::optional<std::string> refusal;
  if (::fstat(fd, &st) != 0) {
    refusal = fmt::format("({})", os_text(errno));
  } else if (st.st_uid != me) {
    refusal = fmt::format("(belongs to uid {})", st.st_uid);
  } else if ((st.st_mode & 077) != 0) {
    // mkdir applies the umask, and an older start may have left it open: ours, so made private.
    if (::fchmod(fd, 0700) != 0) {
      refusal = fmt::format("(mode {:o} cannot be tightened: {})", st.st_mode & 0777, os_text(errno));
    } else {
      // st was filled before fchmod, so this prints the old mode: a directory found at 0755 has
      // 055 in common with 077 and is changed to 0700.
      core::log::warn(kTarget, "⚠️  Status directory {} was mode {:o}, now 0700", quoted(dir), st.st_mode & 0777);
    }
  }
  ::close(fd);
  // Reached on every path once the open has succeeded, after the descriptor is closed. The error
  // texts are already built, so close cannot disturb errno for them.
  return refusal;
}

// Drops entries from the front, where the oldest are, because new ones are appended. A list two
// over the cap loses its first two; one at or under the cap is untouched.
template <class T> void keep_newest(std::vector<T>& list) {
  if (list.size() > kStatusListCap) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kStatusListCap));
}

}  // namespace

StatusReporter::StatusReporter(Clock clock) : clock_(std::move(clock)) { status_.timestamp = now_text(); }

// Splits the time into whole seconds and a remainder. floor rounds towards the past, so the
// remainder is never negative, even before 1970: -0.25 s becomes -1 s and 750000000 ns.
std::string StatusReporter::now_text() const {
  const auto t = clock_();
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  core::UtcDateTime dt{std::chrono::sys_seconds(secs.time_since_epoch()),
                       static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count())};
  return interaction::rfc3339_utc_offset(dt);
}

// The environment variable wins and is used as given, with no check that its directory exists.
std::filesystem::path StatusReporter::default_status_path() {
  if (auto v = core::env::var("ORVANE_STATUS_FILE")) return *v;
  return core::platform_dirs::runtime_dir() / "orvane" / "orvane_status.json";
}

void StatusReporter::enable_status_file(std::filesystem::path path) {
  core::log::info(kTarget, "📊 Status reporter will write to: {}", quoted(path));
  std::lock_guard lock(file_mutex_);
  file_ = std::move(path);
}

// The directory check applies only to the default location; a path from ORVANE_STATUS_FILE is
// taken over unchecked. On refusal the path is cleared and refused_ is set, which makes later
// writes return without a further warning.
void StatusReporter::enable_default_status_file() {
  auto path = default_status_path();
  if (!core::env::var("ORVANE_STATUS_FILE")) {
    const auto dir = path.parent_path();
    if (auto refusal = private_status_dir(dir)) {
      core::log::warn(kTarget, "⚠️  Status file not written: {} {}", quoted(dir), *refusal);
      std::lock_guard lock(file_mutex_);
      file_.reset();
      refused_ = true;
      return;
    }
  }
  enable_status_file(std::move(path));
}

std::optional<std::filesystem::path> StatusReporter::status_file() const {
  std::lock_guard lock(file_mutex_);
  return file_;
}

// The caller holds status_mutex_, and this takes events_mutex_ inside it. Taking the two in the
// opposite order elsewhere could deadlock. Beyond the cap the oldest events fall out.
void StatusReporter::record_event_locked(std::string category, std::string severity, std::string message) {
  StatusEvent e{now_text(), std::move(category), std::move(severity), std::move(message)};
  std::lock_guard lock(events_mutex_);
  events_.push_back(std::move(e));
  while (events_.size() > kStatusListCap) events_.pop_front();
}

void StatusReporter::update_health(std::string health) {
  {
    std::lock_guard lock(status_mutex_);
    status_.health = std::move(health);
  }
  // Called after the status lock is released, because a write takes a snapshot through get_status,
  // which locks status_mutex_ itself.
  changed();
}

// The time is stored only for an available modality; reporting it unavailable clears the earlier
// one. An unknown name changes no modality and is logged, yet its event is still recorded.
void StatusReporter::update_modality(std::string_view name, bool available, bool tested, std::string reason) {
  {
    std::lock_guard lock(status_mutex_);
    auto& m = status_.modalities;
    ModalityState* state = name == "visual2d"           ? &m.visual2d
                           : name == "audio"            ? &m.audio
                           : name == "animation"        ? &m.animation
                           : name == "text_description" ? &m.text_description
                           : name == "haptic"           ? &m.haptic
                           : name == "vr3d"             ? &m.vr3d
                                                        : nullptr;
    if (state) {
      *state = ModalityState{available, tested, std::move(reason),
                             available ? std::optional<std::string>(now_text()) : std::nullopt};
    } else {
      core::log::warn(kTarget, "Unknown modality: {}", name);
    }
  }
  {
    std::lock_guard lock(status_mutex_);  // status before events, as everywhere
    record_event_locked("modality", "info",
                        std::string(name) + " modality: " + (available ? "available" : "unavailable"));
  }
  changed();
}

void StatusReporter::update_audio_system(std::string current_provider, std::vector<AudioProviderInfo> providers,
                                         std::vector<std::string> system_players) {
  {
    std::lock_guard lock(status_mutex_);
    auto& a = status_.audio;
    a.initialized = true;
    a.current_provider = std::move(current_provider);
    a.available_providers = std::move(providers);
    a.system_players = std::move(system_players);
    // Trimmed after the move, so the stored lists obey the cap whatever length the caller passes.
    keep_newest(a.available_providers);
    keep_newest(a.system_players);
    record_event_locked("audio", "info", "Audio system initialized");
  }
  changed();
}

// Success leaves one event and the last sound. A failure also adds its message to the recent
// failures and to the issues, each trimmed to the cap, and the missing error text reads "unknown".
void StatusReporter::report_audio_event(std::string sound_name, std::string provider, bool success,
                                        std::optional<std::string> error) {
  {
    std::lock_guard lock(status_mutex_);
    const auto now = now_text();
    // The strings are copied, not moved, because the messages below still need them.
    AudioEvent event{sound_name, provider, now, success, error};
    if (success) {
      record_event_locked("audio", "info", "Played '" + sound_name + "' with " + provider);
    } else {
      const std::string message = "Failed to play '" + sound_name + "': " + (error ? *error : std::string("unknown"));
      status_.audio.recent_failures.push_back(message);
      keep_newest(status_.audio.recent_failures);
      status_.issues.push_back(
          Issue{"error", "audio", message, "Check audio system availability. Install mpv or aplay.", now});
      keep_newest(status_.issues);
      record_event_locked("audio", "error", message);
    }
    status_.audio.last_sound = std::move(event);
  }
  changed();
}

void StatusReporter::update_ui(UIStatus ui) {
  bool same = false;
  {
    std::lock_guard lock(status_mutex_);
    // Trim before comparing: the stored list is already trimmed, so an overlong one would
    // otherwise differ on every call and count as a change.
    keep_newest(ui.accessibility_features);
    same = status_.ui == ui;
    if (!same) status_.ui = std::move(ui);
  }
  if (same) {
    // Nothing new, but a change held back by the rate limit may now be due.
    std::lock_guard lock(file_mutex_);
    // This lock ends with the block, before changed() takes file_mutex_ again.
    if (!pending_) return;
  }
  changed();
}

// The two locks are taken one after the other, never together, so the events may include one newer
// than the copied status.
SystemStatus StatusReporter::get_status() const {
  SystemStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    copy = status_;
  }
  copy.timestamp = now_text();
  std::lock_guard lock(events_mutex_);
  const std::size_t n = std::min(events_.size(), kSnapshotEvents);
  // Reverse iterators put the newest event first: a, b, c are returned as c, b, a, cut to n
  // entries.
  copy.recent_events.assign(events_.rbegin(), events_.rbegin() + static_cast<std::ptrdiff_t>(n));
  return copy;
}

std::string StatusReporter::get_status_json() const {
  return core::detail::pretty_json(core::serial::write_json(get_status()));
}

bool StatusReporter::is_healthy() const {
  std::lock_guard lock(status_mutex_);
  return status_.health == "healthy";
}

std::vector<Issue> StatusReporter::get_critical_issues() const {
  std::lock_guard lock(status_mutex_);
  std::vector<Issue> out;
  for (const auto& i : status_.issues) {
    if (i.severity == "critical" || i.severity == "error") out.push_back(i);
  }
  return out;
}

// Marks the change as pending, then writes unless the last write was under a second ago. A change
// held back stays pending until flush_held_back, a later change or a forced write picks it up.
void StatusReporter::changed() {
  {
    std::lock_guard lock(file_mutex_);
    pending_ = true;
    if (last_write_ && clock_() - *last_write_ < std::chrono::seconds(1)) return;
  }
  write(false);
}

// Returns the seconds still to wait, or nothing when no change is pending or a write was just
// attempted. With the last write 0.3 s ago the answer is 0.7.
std::optional<double> StatusReporter::flush_held_back() {
  {
    std::lock_guard lock(file_mutex_);
    if (!pending_) return std::nullopt;
    if (last_write_) {
      const auto since = clock_() - *last_write_;
      if (since < std::chrono::seconds(1)) return std::chrono::duration<double>(std::chrono::seconds(1) - since).count();
    }
  }
  write(false);
  return std::nullopt;
}

void StatusReporter::force_write() {
  core::log::info(kTarget, "🔄 Forcing status file write...");
  write_status_file();
}

void StatusReporter::write_status_file() { write(true); }

// With always false, a snapshot equal to the last one written is skipped; with true it is written
// regardless and synced. file_mutex_ is taken in short stretches and is not held during
// serialization or disk access.
void StatusReporter::write(bool always) {
  const auto path = status_file();
  if (!path) {
    {
      std::lock_guard lock(file_mutex_);
      if (refused_) return;  // said once, when the directory was refused
    }
    core::log::warn(kTarget, "⚠️  Status file path not set - cannot write status file");
    return;
  }
  // The time of the snapshot alone is no change. The frame's figures change every second and
  // mean nothing after a restart: a rewrite for them alone is not synced to the disk.
  SystemStatus status = get_status();
  // The timestamp is taken out for the comparison, put back only for the text, and cleared again
  // before the snapshot is kept in written_, so both sides of a later comparison lack it.
  const std::string stamp = std::exchange(status.timestamp, std::string());
  auto durability = core::detail::Durability::Synced;
  {
    std::lock_guard lock(file_mutex_);
    if (written_ && !always) {
      if (*written_ == status) {
        pending_ = false;
        return;
      }
      // Borrow the last written ui part: if the copies now match, only ui differed. A frame rate
      // going from 59 to 60 alone is thus written unsynced, while a new event makes the write
      // synced.
      SystemStatus same_ui = status;
      same_ui.ui = written_->ui;
      if (same_ui == *written_) durability = core::detail::Durability::Unsynced;
    }
  }
  std::string text;
  status.timestamp = stamp;
  try {
    text = core::detail::pretty_json(core::serial::write_json(status));
  } catch (const std::exception& e) {
    core::log::error(kTarget, "❌ Failed to serialize status: {}", e.what());
    return;
  }
  status.timestamp.clear();
  {
    std::lock_guard lock(file_mutex_);
    pending_ = false;
    // Set before the disk access and whatever its outcome, so failed attempts are held to the same
    // one second limit.
    last_write_ = clock_();
  }
  core::detail::AtomicWriteError error{};
  auto prefix = *path;
  prefix += ".tmp";
  const bool ok = core::detail::write_file_atomic(*path, prefix, text, error, durability);
  {
    std::lock_guard lock(file_mutex_);
    // After a failure the content on disk is not relied on: with written_ empty, the next write
    // skips the comparison and is synced.
    if (ok) written_ = std::move(status);
    else written_.reset();
  }
  if (!ok) {
    core::log::error(kTarget, "❌ Failed to write status file to {}: {}", quoted(*path), error.code.message());
    return;
  }
  core::log::info(kTarget, "✅ Status file written to: {}", quoted(*path));
}

}  // namespace orvane::ui::selfaware
