#pragma once
// The panel of live visualization sessions opened over IPC: a dot in the domain's colour, the
// title, the domain, the number of bindings and how long ago each last changed, sorted by id so
// that entries keep their places from frame to frame.

#include <optional>
#include <string>
#include <vector>

#include "orvane/desktop/ui.hpp"
#include "orvane/viz/shared_state.hpp"

namespace orvane::ui::dashboards {

struct SessionSummary {
  std::string session_id;
  std::string title;
  std::optional<std::string> domain;
  std::uint64_t binding_count = 0;
  float age_secs = 0;
};

/// One summary per session, by session id; empty when the lock is poisoned. The lock is held
/// only while copying.
std::vector<SessionSummary> active_session_summaries(const viz::GuardedState& state);
/// Whether a session changed strictly after `since`; false when the lock is poisoned.
bool has_updates_since(const viz::GuardedState& state, viz::MonotonicInstant since);
/// The order number of the state's latest write to any id (a session, or a grammar, dashboard or
/// submitted scene, which have no session); 0 when none, or when the lock is poisoned.
std::uint64_t latest_change(const viz::GuardedState& state);
void render_sessions_panel(desktop::Ui& ui, const viz::GuardedState& state);
/// The same for summaries already read (one read of the state per frame).
void render_session_summaries(desktop::Ui& ui, const std::vector<SessionSummary>& summaries);

}  // namespace orvane::ui::dashboards
