/*
 * Summarises the sessions held in the guarded visualization state and draws them as a list. Each
 * query takes its own read guard and answers as if there were nothing when the lock is poisoned.
 * The panel first collects the summaries and only then draws, so the guard is not held during
 * drawing.
 */
#include "orvane/ui/dashboards/live_sessions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/sessions/live_sessions.hpp"

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
using desktop::Color32;

std::vector<SessionSummary> active_session_summaries(const viz::GuardedState& state) {
  std::vector<SessionSummary> out;
  auto g = state.read();
  if (g.poisoned()) return out;
  viz::MonotonicInstant now = g->now();
  for (const auto& [id, entry] : g->entries()) {
    if (!entry.session) continue;
    const viz::RenderSession& s = *entry.session;
    // A last update later than now counts as age 0 rather than a negative age.
    float age = s.last_update > now ? 0.0f : std::chrono::duration<float>(now - s.last_update).count();
    out.push_back({id, s.title, s.domain, s.bindings.size(), age});
  }
  // Sorting by id keeps the rows in place from frame to frame, whatever order the entries are
  // walked in.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  return out;
}

// The comparison is strict: an update exactly at since does not count.
bool has_updates_since(const viz::GuardedState& state, viz::MonotonicInstant since) {
  auto g = state.read();
  if (g.poisoned()) return false;
  for (const auto& [id, entry] : g->entries())
    if (entry.session && entry.session->last_update > since) return true;
  return false;
}

// Entries without a session count here too, unlike in the two functions above.
std::uint64_t latest_change(const viz::GuardedState& state) {
  auto g = state.read();
  if (g.poisoned()) return 0;
  std::uint64_t latest = 0;
  for (const auto& [id, entry] : g->entries()) latest = std::max(latest, entry.changed);
  return latest;
}

void render_sessions_panel(desktop::Ui& ui, const viz::GuardedState& state) {
  render_session_summaries(ui, active_session_summaries(state));
}

void render_session_summaries(desktop::Ui& ui, const std::vector<SessionSummary>& summaries) {
  const Color32 grey{160, 160, 160, 255};
  if (summaries.empty()) {
    w::text(ui, "No active IPC sessions", 12, grey);
    return;
  }
  w::text(ui, fmt::format("{} active session(s)", summaries.size()), 13, std::nullopt, true);
  w::separator(ui);
  for (const auto& s : summaries) {
    // A session without a domain passes nullopt for its colour and is labelled "general".
    auto rgb = sessions::domain_color_rgb(s.domain ? std::optional<std::string_view>(*s.domain) : std::nullopt);
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, "●", w::kBodySize, Color32::rgb(rgb[0], rgb[1], rgb[2]));
      w::text(ui, s.title, w::kBodySize, std::nullopt, true);
      w::text(ui, fmt::format("[{}]", s.domain.value_or("general")), 11, grey);
    });
    w::text(ui, fmt::format("  {} binding(s) • {}", s.binding_count, sessions::format_session_age(s.age_secs)), 11, grey);
    w::space(ui, 4);
  }
}

}  // namespace orvane::ui::dashboards
