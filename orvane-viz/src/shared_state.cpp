#include "orvane/viz/shared_state.hpp"

#include <malloc.h>

namespace orvane::viz {

SharedVisualizationState make_shared_state(MonotonicClock clock) {
  return std::make_shared<GuardedState>(std::move(clock));
}
SharedInteractionSubscribers make_shared_interaction_subscribers() {
  return std::make_shared<core::Guarded<InteractionSubscriberRegistry>>();
}
SharedSensorStream make_shared_sensor_stream() { return std::make_shared<core::Guarded<SensorStreamRegistry>>(); }

// Poisoned locks are used as they are: the state holds no invariant a failed writer can break
// beyond the one entry it was changing.

VisualizationRenderResponse render(GuardedState& state, VisualizationRenderRequest request) {
  PreparedRender prepared = prepare_render(std::move(request));
  auto w = state.write().into_inner();
  return w->store_render(std::move(prepared));
}

GrammarRenderResponse render_grammar(GuardedState& state, GrammarRenderRequest request) {
  auto prepared = prepare_grammar_render(std::move(request));
  auto w = state.write().into_inner();
  return w->store_scene_render(std::move(prepared));
}

GrammarRenderResponse render_grammar(GuardedState& state, GrammarRenderRequest request, const SvgAnswerWriter& svg) {
  auto prepared = prepare_grammar_render(std::move(request), &svg);
  auto w = state.write().into_inner();
  return w->store_scene_render(std::move(prepared));
}

DashboardRenderResponse render_dashboard(GuardedState& state, DashboardRenderRequest request) {
  auto prepared = prepare_dashboard_render(std::move(request));
  auto w = state.write().into_inner();
  return w->store_scene_render(std::move(prepared));
}

// Compiled under the read lock, from the stored scene itself: a copy would take as much again.
ExportResponse export_session(const GuardedState& state, ExportRequest request) {
  auto r = state.read().into_inner();
  return r->handle_export(std::move(request));
}

StreamUpdateResponse stream_update(GuardedState& state, StreamUpdateRequest request) {
  auto w = state.write().into_inner();
  return w->handle_stream_update(std::move(request));
}

SessionStatusResponse session_status(const GuardedState& state, std::string_view session_id) {
  auto r = state.read().into_inner();
  return r->handle_session_status(session_id);
}

DismissResponse dismiss(GuardedState& state, std::string session_id) {
  DismissResponse r = state.write().into_inner()->handle_dismiss(std::move(session_id));
  // A session's scenes may have taken hundreds of megabytes in small blocks, which the
  // allocator would keep for the process: hand the free pages back once the lock is released.
  if (r.dismissed) malloc_trim(0);
  return r;
}

}  // namespace orvane::viz
