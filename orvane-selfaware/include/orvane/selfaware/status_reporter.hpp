#pragma once
// The status reporter: keeps the interface's own condition and writes it as the status file, a
// pretty JSON snapshot that outside tools and agents read. The file is replaced whole (temporary
// file and rename, mode 0600), so a reader never meets half a file; changes are written at most
// once a second, and only when something besides the snapshot's time differs from the file
// (`force_write` always writes): the timestamp says when the file last changed. Safe to call
// from several threads.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/selfaware/status_types.hpp"

namespace orvane::ui::selfaware {

/// Events kept by the reporter, and entries kept in each growing list of the status.
inline constexpr std::size_t kStatusListCap = 100;
/// Events copied into a snapshot, newest first.
inline constexpr std::size_t kSnapshotEvents = 10;

class StatusReporter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit StatusReporter(Clock clock = [] { return std::chrono::system_clock::now(); });

  /// `ORVANE_STATUS_FILE`, else "$XDG_RUNTIME_DIR/orvane/orvane_status.json" (runtime directory
  /// by getuid when unset).
  static std::filesystem::path default_status_path();
  /// Sets the file to write (nothing written yet). The parent directory is not created.
  void enable_status_file(std::filesystem::path path);
  /// `enable_status_file(default_status_path())`; the default directory is created 0700, an
  /// existing one of ours is tightened to 0700. A runtime directory or default directory that
  /// is a symbolic link, belongs to another user or is open to others' writes is refused with
  /// one WARN, and no status file is written.
  void enable_default_status_file();
  std::optional<std::filesystem::path> status_file() const;

  void update_health(std::string health);
  /// One of "visual2d", "audio", "animation", "text_description", "haptic", "vr3d"; another
  /// name changes no state (WARN) but its event is still recorded.
  void update_modality(std::string_view name, bool available, bool tested, std::string reason);
  void update_audio_system(std::string current_provider, std::vector<AudioProviderInfo> providers,
                           std::vector<std::string> system_players);
  void report_audio_event(std::string sound_name, std::string provider, bool success,
                          std::optional<std::string> error);
  /// The interface's current state (window, frame rate, view); callers keep it current.
  void update_ui(UIStatus ui);

  /// A copy with the current time and the newest events, newest first.
  SystemStatus get_status() const;
  /// The snapshot as the file's text.
  std::string get_status_json() const;
  bool is_healthy() const;
  /// Issues of severity exactly "critical" or "error", in order.
  std::vector<Issue> get_critical_issues() const;

  /// Writes a change that the rate limit held back once its second has passed; otherwise the
  /// seconds left until then (none: nothing waits). What keeps the file true when no frame
  /// follows the change.
  std::optional<double> flush_held_back();
  /// Writes now, whatever the time since the last write.
  void force_write();
  /// Writes now; failures are logged, never thrown.
  void write_status_file();

 private:
  /// Writes the snapshot; unless `always`, only when it differs from the file's beyond its time.
  void write(bool always);
  std::string now_text() const;
  void record_event_locked(std::string category, std::string severity, std::string message);
  /// Writes when a change waits and a second has passed since the last write.
  void changed();

  Clock clock_;
  mutable std::mutex status_mutex_;
  SystemStatus status_;
  mutable std::mutex events_mutex_;
  std::deque<StatusEvent> events_;
  mutable std::mutex file_mutex_;
  std::optional<std::filesystem::path> file_;
  bool refused_ = false;  // the default directory was refused: writes are skipped in silence
  bool pending_ = false;
  std::optional<std::chrono::system_clock::time_point> last_write_;
  std::optional<SystemStatus> written_;  // what the file holds, without its time
};

}  // namespace orvane::ui::selfaware
