#pragma once
// The state and the registries as shared handles behind a poisonable lock, and the entry points
// that keep compiling outside the state's lock: renders compile first and take the write lock
// only to store; an export copies its scene under the read lock and compiles after. A lock left
// poisoned by an earlier holder is used as it is.

#include <memory>
#include <string>
#include <string_view>

#include "orvane/core/runtime/guarded.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/sensor_stream.hpp"
#include "orvane/viz/state.hpp"

namespace orvane::viz {

using GuardedState = core::Guarded<VisualizationState>;
using SharedVisualizationState = std::shared_ptr<GuardedState>;
using SharedInteractionSubscribers = std::shared_ptr<core::Guarded<InteractionSubscriberRegistry>>;
using SharedSensorStream = std::shared_ptr<core::Guarded<SensorStreamRegistry>>;

SharedVisualizationState make_shared_state(MonotonicClock clock = {});
SharedInteractionSubscribers make_shared_interaction_subscribers();
SharedSensorStream make_shared_sensor_stream();

VisualizationRenderResponse render(GuardedState& state, VisualizationRenderRequest request);
GrammarRenderResponse render_grammar(GuardedState& state, GrammarRenderRequest request);
/// The same with an SVG answer's document written by `svg` (see prepare_grammar_render); the scene
/// is kept once it has been written.
GrammarRenderResponse render_grammar(GuardedState& state, GrammarRenderRequest request, const SvgAnswerWriter& svg);
DashboardRenderResponse render_dashboard(GuardedState& state, DashboardRenderRequest request);
ExportResponse export_session(const GuardedState& state, ExportRequest request);
/// Runs under the write lock whole: the update may recompile its one channel.
StreamUpdateResponse stream_update(GuardedState& state, StreamUpdateRequest request);
SessionStatusResponse session_status(const GuardedState& state, std::string_view session_id);
DismissResponse dismiss(GuardedState& state, std::string session_id);

}  // namespace orvane::viz
