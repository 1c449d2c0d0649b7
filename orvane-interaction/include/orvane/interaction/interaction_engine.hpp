#pragma once
// Turns a batch of sensor events into interaction results on perspectives: adapters translate,
// inverse pipelines resolve targets, perspectives take the change. Not synchronised: one owner.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orvane/interaction/input_adapter.hpp"
#include "orvane/interaction/inverse_pipeline.hpp"
#include "orvane/interaction/perspective.hpp"
#include "orvane/interaction/result.hpp"

namespace orvane::interaction {

class InteractionEngine {
 public:
  explicit InteractionEngine(MonoClock clock = system_mono_clock());

  void register_adapter(InputAdapterImpl adapter);
  /// Replaces a pipeline already serving the same modality.
  void register_inverse(InversePipelineImpl pipeline);
  /// Stores the perspective under the next id (the first is 1) and returns that id.
  std::uint64_t add_perspective(Perspective perspective);
  const Perspective* perspective(std::uint64_t id) const;
  std::vector<const Perspective*> perspectives() const;
  /// The pipeline serving a modality, for the renderer to register its targets with.
  InversePipelineImpl* inverse_pipeline(OutputModality m);
  const std::vector<InputAdapterImpl>& adapters() const { return adapters_; }

  std::vector<InteractionResult> process_events(const std::vector<sensor::SensorEvent>& events,
                                                const InteractionContext& ctx);
  /// Applies a peer's selection or focus to the sharing perspectives and queues a result for
  /// the next batch.
  void inject_ipc_event(InteractionEvent event);
  std::size_t pending_ipc_results() const { return pending_ipc_results_.size(); }

  static constexpr std::size_t kMaxPendingIpcResults = 1024;
  static constexpr std::size_t kMaxInjectedTargets = 1024;

 private:
  std::vector<DataObjectId> resolve_targets(const InteractionIntent& intent, const sensor::SensorEvent& e,
                                            const InteractionContext& ctx) const;
  void apply(const InteractionIntent& intent, const std::vector<DataObjectId>& resolved, std::uint64_t perspective_id,
             std::vector<StateChange>& changes);
  void share_selection(std::uint64_t from);

  std::vector<InputAdapterImpl> adapters_;
  std::deque<InteractionResult> pending_ipc_results_;
  InteractionClock clock_;
  std::map<OutputModality, InversePipelineImpl> inverse_pipelines_;
  std::unordered_map<std::uint64_t, Perspective> perspectives_;
  std::uint64_t next_perspective_id_ = 1;
};

}  // namespace orvane::interaction
