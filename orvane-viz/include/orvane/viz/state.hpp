#pragma once
// The in-memory store behind the visualization methods: render sessions with their data
// channels and compiled scenes, the scenes of grammar, dashboard and submitted renders, texture
// slots and declarative scenes. It holds no thread, timer or file and changes only when an
// operation is called.
//
// Everything of one session id lives in one entry: the render session, its bare scene and its
// binding scenes, so ids that contain ":" never reach each other's scenes. At kMaxSessionIds
// the least recently changed id goes whole.
//
// Compiling never happens inside a `store_*` operation: `prepare_*` compiles without the state,
// and the shared-handle functions of shared_state.hpp take the lock only to store. The
// `handle_*` operations do both, for callers that own the state outright.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/compiler/grammar.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/records.hpp"
#include "orvane/viz/texture_registry.hpp"

namespace orvane::viz {

using MonotonicInstant = std::chrono::steady_clock::time_point;
/// The monotonic clock of the stream window; tests pass one they advance by hand.
using MonotonicClock = std::function<MonotonicInstant()>;

struct RenderSession {
  std::string title;
  std::vector<types::DataBinding> bindings;
  std::vector<types::ThresholdRange> thresholds;
  std::optional<std::string> domain;
  std::optional<UiConfig> ui_config;
  /// Instants of the recorded stream updates of the last second, oldest first.
  std::deque<MonotonicInstant> update_times;
  MonotonicInstant last_update{};
  std::optional<MonotonicInstant> backpressure_until;
  std::uint64_t frame_count = 0;
  bool backpressure_active = false;
};

struct CompiledBinding {
  scene::SceneGraph scene;
  /// The scene a stream update replaced; absent after a render.
  std::optional<scene::SceneGraph> previous_scene;
  compiler::GrammarExpr grammar;
  /// The channel the scene came from; absent for grammar, dashboard and submitted scenes.
  std::optional<types::DataBinding> binding;
};

/// What one session id holds.
struct SessionEntry {
  std::optional<RenderSession> session;
  /// The last grammar, dashboard or submitted scene of the id.
  std::optional<CompiledBinding> scene;
  /// The compiled scenes of the session's channels, by binding id.
  std::unordered_map<std::string, CompiledBinding> bindings;
  std::uint64_t changed = 0;  // order of the last change, for eviction
  std::uint64_t bytes = 0;    // what its compiled scenes hold, about, as of the last change
};

/// About how many bytes a compiled scene holds: its nodes, primitives, points and texts.
std::uint64_t scene_bytes(const scene::SceneGraph& graph);

/// A render that would build more than kMaxRenderBytes ("Render budget exceeded: …"), or whose
/// text output is over kMaxOutputBytes ("Output too large: N bytes (at most M)"). Nothing is
/// stored.
class RenderBudgetExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
/// Throws RenderBudgetExceeded when the output is over kMaxOutputBytes, or the scene's bytes and
/// the output's (once there is one) are more than `limit`.
void check_render_budget(std::uint64_t scene_bytes, std::optional<std::uint64_t> output_bytes,
                         std::uint64_t limit = kMaxRenderBytes);

/// A render compiled outside the state: the request and one entry per binding, in order.
struct PreparedRender {
  VisualizationRenderRequest request;
  std::vector<CompiledBinding> compiled;
};
PreparedRender prepare_render(VisualizationRenderRequest request);

/// A grammar or dashboard render compiled outside the state: the answer and the scene to keep.
template <class Response> struct PreparedScene {
  std::string session_id;
  Response response;
  CompiledBinding entry;
};
/// Writes an SVG answer's document where the caller wants it (straight into the answer line),
/// given the response (its output left null) and the scene; returns the document's size.
using SvgAnswerWriter = std::function<std::size_t(const GrammarRenderResponse&, const scene::SceneGraph&)>;
/// With `svg` and the "svg" modality, the document is written by `svg` instead of into the
/// response, before the output's budget is checked.
PreparedScene<GrammarRenderResponse> prepare_grammar_render(GrammarRenderRequest request,
                                                            const SvgAnswerWriter* svg = nullptr);
PreparedScene<DashboardRenderResponse> prepare_dashboard_render(DashboardRenderRequest request);

/// The design check of an expression with its rows; nothing is kept.
ValidateResponse handle_validate(const ValidateRequest& request);

/// What an export compiles, in the state (read while its lock is held, so that a large scene is
/// not copied): the scene to export (none when the id has nothing) and the session's first
/// channel when the scene is that channel's.
struct ExportSource {
  std::string session_id;
  std::string format;
  const scene::SceneGraph* scene = nullptr;
  const types::DataBinding* first_binding = nullptr;
};
ExportResponse compile_export(ExportSource source);

/// Applies one stream operation to a channel in place. False, and the channel unchanged, when
/// the operation does not fit the channel's kind or an append's lists differ in length (logged).
/// Appending keeps at most kMaxStreamedValues values per list, dropping the oldest.
bool apply_operation(types::DataBinding& binding, const StreamOperation& operation);

class VisualizationState {
 public:
  VisualizationState();
  explicit VisualizationState(MonotonicClock clock);

  const std::uint32_t max_updates_per_second = 120;
  const std::uint32_t burst_allowance = 10;
  const std::chrono::nanoseconds backpressure_cooldown = std::chrono::milliseconds(200);
  /// Bytes the compiled scenes of all ids may hold together (kMaxSessionBytes; tests lower it).
  std::uint64_t max_scene_bytes = kMaxSessionBytes;

  // ---- queries ----
  /// Every channel of every session, session after session.
  std::vector<const types::DataBinding*> all_bindings() const;
  const std::vector<types::DataBinding>* session_bindings(std::string_view session_id) const;
  const RenderSession* session(std::string_view session_id) const;
  /// The bare scene of the id (grammar, dashboard or submitted), or null.
  const scene::SceneGraph* grammar_scene(std::string_view session_id) const;
  /// The compiled scene of one channel of a session, or null.
  const scene::SceneGraph* binding_scene(std::string_view session_id, std::string_view binding_id) const;
  const CompiledBinding* compiled_scene(std::string_view session_id) const;
  const CompiledBinding* compiled_binding(std::string_view session_id, std::string_view binding_id) const;
  /// Every session id with what it holds.
  const std::unordered_map<std::string, SessionEntry>& entries() const { return entries_; }
  /// Compiled scenes of every id: the bare ones and the channels' ones.
  std::size_t scene_count() const;

  // ---- operations ----
  VisualizationRenderResponse handle_render(VisualizationRenderRequest request);
  VisualizationRenderResponse store_render(PreparedRender prepared);
  SessionStatusResponse handle_session_status(std::string_view session_id) const;
  DismissResponse handle_dismiss(std::string session_id);
  GrammarRenderResponse handle_grammar_render(GrammarRenderRequest request);
  DashboardRenderResponse handle_dashboard_render(DashboardRenderRequest request);
  template <class Response> Response store_scene_render(PreparedScene<Response> prepared) {
    store_scene(std::move(prepared.session_id), std::move(prepared.entry));
    return std::move(prepared.response);
  }
  /// Keeps a scene under the bare id, replacing the id's grammar, dashboard or submitted scene.
  void store_scene(std::string session_id, CompiledBinding entry);
  ExportSource export_source(ExportRequest request) const;
  ExportResponse handle_export(ExportRequest request) const;
  StreamUpdateResponse handle_stream_update(StreamUpdateRequest request);
  /// Compiles the channel and stores it under the session's binding id, keeping the scene it
  /// replaces as the previous scene. `replaced_id`, when the channel was stored under another id
  /// before, names the entry whose scene becomes the previous one and which is removed.
  void recompile_binding(const std::string& session_id, const std::string& binding_id,
                         const types::DataBinding& binding, const std::optional<std::string>& domain,
                         const std::string* replaced_id = nullptr);

  // ---- declarative scenes and textures ----
  void put_declarative_scene(std::string session_id, DeclarativeScene scene);
  const std::unordered_map<std::string, DeclarativeScene>& declarative_scenes() const { return declarative_; }
  TextureRegistry& textures() { return textures_; }
  const TextureRegistry& textures() const { return textures_; }

  MonotonicInstant now() const { return clock_(); }

 private:
  /// The entry of the id, created (evicting the least recently changed id at the cap) when new,
  /// and marked changed.
  SessionEntry& touch(const std::string& session_id);
  const SessionEntry* find(std::string_view session_id) const;
  /// Counts the id's bytes again after a change, then evicts the least recently changed other
  /// ids while all together hold more than max_scene_bytes.
  void account(const std::string& session_id);

  MonotonicClock clock_;
  std::unordered_map<std::string, SessionEntry> entries_;
  std::uint64_t change_counter_ = 0;
  TextureRegistry textures_;
  std::unordered_map<std::string, DeclarativeScene> declarative_;
  std::deque<std::string> declarative_order_;  // oldest first
};

}  // namespace orvane::viz
