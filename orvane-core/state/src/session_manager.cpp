/*
 * Keeps one session in memory and moves it to and from a RON file. SessionManager holds the
 * current state, the path it is saved to and a dirty flag; its methods go through the free
 * functions save_session and load_session, which report trouble as SessionError. Saving turns the
 * state into text and then replaces the file atomically, while loading checks presence, content
 * and version in that order. A state has to be set by load_or_create, update_state or
 * import_session before force_save, export_session or merge_session can work; without one they
 * throw NoCurrentState.
 */
#include "orvane/core/state/session_manager.hpp"

#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/serial/ron.hpp"
#include "orvane/core/base/text_file.hpp"

namespace orvane::core::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPersistence = "orvane_core::session::persistence";
constexpr std::string_view kManager = "orvane_core::session::manager";
// Sessions hold whole graphs and histories: a larger cap than settings files.
constexpr std::size_t kSessionFileCap = std::size_t{64} << 20;

// A bare file name such as main.ron has an empty parent and needs no directory. Directories that
// already exist are no error for create_directories; a real failure becomes an Io error whose text
// starts with what.
void create_parent(const fs::path& path, std::string_view what) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw SessionError::io(fmt::format("{}: {}", what, ec.message()));
}

// Whether the path's metadata can be read; a path that cannot be inspected counts as missing.
bool session_metadata_readable(const fs::path& path) {
  // status follows symbolic links, so a dangling link counts as missing, while a directory at this
  // path counts as present.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

}  // namespace

// display becomes the what() message including its prefix, and text keeps the bare detail. found
// and expected matter only for VersionMismatch, which in turn leaves text empty.
SessionError::SessionError(Kind kind, std::string display, std::string text, std::uint32_t found, std::uint32_t expected)
    : std::runtime_error(std::move(display)), kind_(kind), text_(std::move(text)), found_(found), expected_(expected) {}

SessionError SessionError::not_found(std::string p) { return {Kind::NotFound, "Session not found: " + p, p}; }
SessionError SessionError::io(std::string t) { return {Kind::Io, "IO error: " + t, t}; }
SessionError SessionError::parse(std::string t) { return {Kind::Parse, "Parse error: " + t, t}; }
SessionError SessionError::serialize(std::string t) { return {Kind::Serialize, "Serialize error: " + t, t}; }
SessionError SessionError::version_mismatch(std::uint32_t found, std::uint32_t expected) {
  return {Kind::VersionMismatch, fmt::format("Version mismatch: found {}, expected {}", found, expected), {}, found, expected};
}
SessionError SessionError::no_current_state() { return {Kind::NoCurrentState, "No current session state", {}}; }
SessionError SessionError::directory(std::string t) { return {Kind::Directory, "Directory error: " + t, t}; }

// Creates the sessions directory as a side effect but not the file itself, so load_or_create can
// still recognise a new session by its missing file.
fs::path get_session_path(const InstanceId& id) {
  fs::path base;
  try {
    base = platform_dirs::data_dir();
  } catch (const DirError& e) {
    throw SessionError::directory(fmt::format("Could not determine data directory: {}", e.what()));
  }
  const fs::path dir = base / "orvane" / "sessions";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw SessionError::io(fmt::format("Failed to create sessions directory: {}", ec.message()));
  return dir / fmt::format("{}.ron", id.as_str());
}

// Only RonWriteError is translated into a SessionError; other exceptions pass through unchanged.
// session_from_text does the same with ReadError.
std::string session_to_text(const SessionState& state) {
  try {
    return serial::write_ron(state);
  } catch (const serial::RonWriteError& e) {
    throw SessionError::serialize(fmt::format("Failed to serialize: {}", e.what()));
  }
}

SessionState session_from_text(std::string_view text) {
  try {
    return serial::read_ron<SessionState>(text);
  } catch (const serial::ReadError& e) {
    throw SessionError::parse(fmt::format("Failed to parse: {}", e.what()));
  }
}

void save_session(const SessionState& state, const fs::path& path) {
  create_parent(path, "Failed to create directory");
  // The text is complete before the target is touched, so a state that cannot be serialised leaves
  // the previous file as it was.
  const std::string text = session_to_text(state);
  // A unique temporary name per save: two saves at once never share (and clobber) one file.
  fs::path temp = path;
  // For x/main.ron this gives x/main.ron.tmp, next to the target, so the rename stays within one
  // directory. load_session derives the same name, and both clear out stale leftovers under it.
  temp.replace_extension("ron.tmp");
  detail::remove_stale_temp_files(temp, detail::kStaleTempAge);
  detail::AtomicWriteError err{};
  if (!detail::write_file_atomic(path, temp, text, err)) {
    const std::string_view what = err.step == detail::AtomicStep::Write ? "Failed to write temp file" : "Failed to rename file";
    throw SessionError::io(fmt::format("{}: {}", what, err.code.message()));
  }
  log::debug(kPersistence, "Session saved to: {}", path.string());
}

// Refuses only states newer than kSessionVersion; an older version passes and is not converted
// here. The check needs a parsed state, so a newer file that no longer parses is reported as a
// Parse error instead.
void validation::validate_version_trait(const SessionState& state) {
  if (state.version > kSessionVersion) throw SessionError::version_mismatch(state.version, kSessionVersion);
}

// A missing file gives NotFound, an unreadable one Io, bad syntax Parse and a newer format
// VersionMismatch. The state is returned only after the last check, so callers can assign the
// result directly without risking a half-loaded session.
SessionState load_session(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension("ron.tmp");
  detail::remove_stale_temp_files(temp, detail::kStaleTempAge);
  if (!session_metadata_readable(path)) throw SessionError::not_found(path.string());
  std::string text;
  detail::TextFileError terr;
  if (!detail::read_text_file(path, text, terr, kSessionFileCap)) throw SessionError::io(fmt::format("Failed to read file: {}", terr.text));
  SessionState state = session_from_text(text);
  validation::validate_version_trait(state);
  log::debug(kPersistence, "Session loaded from: {}", path.string());
  return state;
}

}  // namespace orvane::core::session

namespace orvane::core {

SessionState SessionState::load(const std::filesystem::path& path) { return session::load_session(path); }
void SessionState::save(const std::filesystem::path& path) const { session::save_session(*this, path); }

}  // namespace orvane::core

namespace orvane::core::session {

// The unnamed int is ignored; it only marks this overload, to which the other constructor and
// with_session_path pass 0. Members are initialised in declaration order, so clock_ has to be
// declared before last_save_, which calls it.
SessionManager::SessionManager(fs::path path, Clock clock, int)
    : session_path_(std::move(path)), clock_(std::move(clock)), last_save_(clock_()) {}

SessionManager::SessionManager(const InstanceId& id, Clock clock) : SessionManager(get_session_path(id), std::move(clock), 0) {}

SessionManager SessionManager::with_session_path(fs::path path, Clock clock) {
  create_parent(path, "Failed to create session directory");
  return SessionManager(std::move(path), std::move(clock), 0);
}

// The id is used only for a new session; a restored one keeps the id stored in its file. A file
// that exists but fails to load throws instead of being replaced by an empty session. The returned
// reference points into current_state_, so later updates show through it.
const SessionState& SessionManager::load_or_create(const InstanceId& id) {
  if (session_metadata_readable(session_path_)) {
    log::info(kManager, "Restoring session from: {}", session_path_.string());
    current_state_ = load_session(session_path_);
  } else {
    log::info(kManager, "Creating new session");
    current_state_ = SessionState(id);
    dirty_ = true;
  }
  return *current_state_;
}

void SessionManager::update_state(SessionState state) {
  current_state_ = std::move(state);
  dirty_ = true;
}

// Returns true only if a file was written. When save_session throws, dirty_ and last_save_ keep
// their values, so the next call tries again at once.
bool SessionManager::auto_save_if_needed() {
  if (!auto_save_enabled_ || !dirty_) return false;
  const std::uint64_t now = clock_();
  // A clock that was set back gives 0 instead of wrapping round to a huge unsigned number. With
  // last_save_ 100 and an interval of 30, a call at 129 does nothing and a call at 130 saves.
  const std::uint64_t elapsed = now > last_save_ ? now - last_save_ : 0;
  if (elapsed < auto_save_interval_) return false;
  if (!current_state_) throw SessionError::no_current_state();
  save_session(*current_state_, session_path_);
  last_save_ = clock_();
  dirty_ = false;
  log::debug(kManager, "Auto-saved session");
  return true;
}

// Zero is raised to 1, since an interval of 0 would make each dirty call write the file.
void SessionManager::set_auto_save_interval(std::uint64_t seconds) { auto_save_interval_ = seconds == 0 ? 1 : seconds; }

// Ignores the enabled flag, the interval and dirty_, and restarts the auto-save interval.
void SessionManager::force_save() {
  if (!current_state_) throw SessionError::no_current_state();
  save_session(*current_state_, session_path_);
  last_save_ = clock_();
  dirty_ = false;
}

// Leaves dirty_ and last_save_ alone, because a copy written elsewhere does not bring the
// session's own file up to date.
void SessionManager::export_session(const fs::path& path) const {
  if (!current_state_) throw SessionError::no_current_state();
  save_session(*current_state_, path);
}

// A failed load throws before the assignment and keeps the current state. session_path_ does not
// change, so the imported content reaches the session's own file with the next save.
void SessionManager::import_session(const fs::path& path) {
  current_state_ = load_session(path);
  dirty_ = true;
}

// On a clash the current nodes and edges win, whereas positions from the other file replace ours;
// open panels are united, and the remaining fields stay as they are. The file is loaded first, so
// a bad file is reported even when there is no current state.
void SessionManager::merge_session(const fs::path& path) {
  SessionState other = load_session(path);
  if (!current_state_) throw SessionError::no_current_state();
  SessionState& cur = *current_state_;
  std::unordered_set<std::string> ids;
  for (const VeltanInfo& n : cur.nodes) ids.insert(n.id.as_string());
  for (VeltanInfo& n : other.nodes) {
    if (!ids.contains(n.id.as_string())) cur.nodes.push_back(std::move(n));
  }
  std::unordered_set<std::string> pairs;
  // The length of `from` in the key keeps every (from, to) pair distinct whatever the ids hold.
  const auto pair_key = [](const TopologyEdge& e) {
    // Edge type is not part of the key. For from "a", to "b\nc" the key starts with 1:, and for
    // from "a\nb", to "c" it starts with 3:; without the length both would read the same.
    return fmt::format("{}:{}\n{}", e.from.str().size(), e.from.str(), e.to.str());
  };
  for (const TopologyEdge& e : cur.edges) pairs.insert(pair_key(e));
  for (TopologyEdge& e : other.edges) {
    if (!pairs.contains(pair_key(e))) cur.edges.push_back(std::move(e));
  }
  for (auto& [id, pos] : other.node_positions) cur.node_positions.insert_or_assign(id, pos);
  for (const std::string& p : other.panels_open) cur.panels_open.insert(p);
  dirty_ = true;
}

}  // namespace orvane::core::session
