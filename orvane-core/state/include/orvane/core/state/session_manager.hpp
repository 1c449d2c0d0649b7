#pragma once
// Session files (pretty RON under <data dir>/orvane/sessions/<instance id>.ron) and the manager
// that owns an instance's current session: restore or create, auto-save, export, import, merge.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvane/core/model/instance_id.hpp"
#include "orvane/core/state/session_state.hpp"

namespace orvane::core::session {

class SessionError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { NotFound, Io, Parse, Serialize, VersionMismatch, NoCurrentState, Directory };

  static SessionError not_found(std::string path);   // "Session not found: {}"
  static SessionError io(std::string text);          // "IO error: {}"
  static SessionError parse(std::string text);       // "Parse error: {}"
  static SessionError serialize(std::string text);   // "Serialize error: {}"
  static SessionError version_mismatch(std::uint32_t found, std::uint32_t expected);
  static SessionError no_current_state();            // "No current session state"
  static SessionError directory(std::string text);   // "Directory error: {}"

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  std::uint32_t found() const noexcept { return found_; }
  std::uint32_t expected() const noexcept { return expected_; }

 private:
  SessionError(Kind kind, std::string display, std::string text, std::uint32_t found = 0, std::uint32_t expected = 0);
  Kind kind_;
  std::string text_;
  std::uint32_t found_;
  std::uint32_t expected_;
};

/// The highest session format version this build reads.
inline constexpr std::uint32_t kSessionVersion = 1;

/// <data dir>/orvane/sessions/<id>.ron; creates the directory. Throws SessionError.
std::filesystem::path get_session_path(const InstanceId& id);
/// The session as the file's text (pretty RON).
std::string session_to_text(const SessionState& state);
/// Reads session text; throws SessionError (Parse) "Failed to parse: {}".
SessionState session_from_text(std::string_view text);
/// Atomic write (unique temporary file, sync, rename, directory sync). Throws SessionError.
void save_session(const SessionState& state, const std::filesystem::path& path);
/// Throws SessionError (NotFound, Io, Parse, VersionMismatch).
SessionState load_session(const std::filesystem::path& path);
namespace validation {
/// Refuses a version above `kSessionVersion` (VersionMismatch); the rule `load_session` applies.
void validate_version_trait(const SessionState& state);
}  // namespace validation

class SessionManager {
 public:
  using Clock = std::function<std::uint64_t()>;

  /// Path from `get_session_path`.
  explicit SessionManager(const InstanceId& id, Clock clock = current_timestamp);
  /// Creates the path's parent directory.
  static SessionManager with_session_path(std::filesystem::path path, Clock clock = current_timestamp);

  const SessionState& load_or_create(const InstanceId& id);
  void update_state(SessionState state);
  bool auto_save_if_needed();
  void set_auto_save_interval(std::uint64_t seconds);
  void force_save();
  void save() { force_save(); }
  void export_session(const std::filesystem::path& path) const;
  void import_session(const std::filesystem::path& path);
  void merge_session(const std::filesystem::path& path);

  const std::optional<SessionState>& current_state() const noexcept { return current_state_; }
  const std::filesystem::path& session_path() const noexcept { return session_path_; }
  bool is_dirty() const noexcept { return dirty_; }
  std::uint64_t last_save() const noexcept { return last_save_; }
  std::uint64_t auto_save_interval() const noexcept { return auto_save_interval_; }

 private:
  SessionManager(std::filesystem::path path, Clock clock, int);
  std::filesystem::path session_path_;
  Clock clock_;
  std::optional<SessionState> current_state_;
  std::uint64_t last_save_;
  std::uint64_t auto_save_interval_ = 30;
  bool auto_save_enabled_ = true;
  bool dirty_ = false;
};

}  // namespace orvane::core::session
