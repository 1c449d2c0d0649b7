/*
 * Compiles visualization requests into scenes and keeps the results per session, within limits on
 * scene bytes, session ids and update rate. The prepare functions do the heavy work without
 * touching the state, check its size as they go, and return a bundle that a store method then
 * moves in, so a failed compile leaves the stored sessions as they were. store_render, store_scene
 * and recompile_binding each call touch, which stamps the session's entry with a rising counter,
 * and then account, which measures it again and evicts the sessions changed longest ago. Stream
 * updates edit a stored binding in place and recompile its scene, while exports read what is
 * stored.
 */
#include "orvane/viz/state.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/dashboard.hpp"
#include "orvane/compiler/flat_rows.hpp"
#include "orvane/compiler/describe.hpp"
#include "orvane/compiler/geometry.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/compiler/tufte.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/modality.hpp"

namespace orvane::viz {

namespace {

constexpr std::string_view kStateTarget = "orvane::viz::state";

constexpr std::string_view kStreamTarget = "orvane::viz::stream";

using compiler::TufteConstraintImpl;

// Joins several lambdas into one callable, so that std::visit picks the lambda whose parameter
// matches the alternative held.
template <class... F> struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the braced lambdas, which lets apply_operation write Overloaded{...}
// without template arguments.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// The render's work so far (scene, and output once there is one) against its budget; checked
// before anything is stored, outside the state's lock.
void check_budget(std::uint64_t scene, const ModalityResult* out = nullptr) {
  // Stays empty when there is no output yet, which check_render_budget tells apart from an output
  // of 0 bytes when it words its error.
  std::optional<std::uint64_t> output;
  if (out != nullptr) {
    const nlohmann::json& v = out->output.get();
    // Only text is measured; an output that is a JSON tree adds nothing to the sum.
    output = v.is_string() ? v.get_ref<const std::string&>().size() : 0;
  }
  check_render_budget(scene, output);
}

// One warning per capped scene, with how much of its data it shows; the text, when there is one.
std::optional<std::string> warn_if_capped(const compiler::MarkBudget& budget, const scene::SceneGraph& graph) {
  // A scene that fitted its budget gives no text, so callers can use the result itself as the test
  // for capping.
  if (!budget.exhausted) return std::nullopt;
  std::string text = compiler::capped_warning(budget);
  core::log::warn(kStateTarget, "{}, {} primitives kept", text, graph.total_primitives());
  return text;
}

// Compiles one channel into a scene with no previous scene; recompile_binding fills that in later.
// The capping text is only logged here, so a channel render's response does not carry it.
CompiledBinding compile_channel(const types::DataBinding& binding, const std::optional<std::string>& domain) {
  compiler::MarkBudget budget;
  auto [expr, graph] = compiler::DataBindingCompiler::compile_scene(binding, domain, budget);
  // Reads the primitive count from the graph, so it has to come before the graph is moved into the
  // result.
  warn_if_capped(budget, graph);
  return CompiledBinding{std::move(graph), std::nullopt, std::move(expr), binding};
}

compiler::TufteReport evaluate(const std::vector<TufteConstraintImpl>& rules, const scene::SceneGraph& graph,
                               const compiler::GrammarExpr& grammar, const compiler::Rows& rows) {
  return compiler::TufteReport::evaluate_scene(rules, graph, grammar, &rows);
}

// Rows read column by column become JSON rows only for a rule that reads them.
compiler::TufteReport evaluate(const std::vector<TufteConstraintImpl>& rules, const scene::SceneGraph& graph,
                               const GrammarRenderRequest& request) {
  if (!request.flat_data) return evaluate(rules, graph, request.grammar, request.data);
  const compiler::Rows* rows = compiler::reads_rows(rules) ? &request.flat_data->json() : nullptr;
  return compiler::TufteReport::evaluate_scene(rules, graph, request.grammar, rows);
}

// Builds the report as a JSON tree in memory. A failure to convert is swallowed, so the render
// itself still succeeds and merely lacks its report.
std::optional<JsonValue> report_value(const compiler::TufteReport& report) {
  try {
    core::serial::JsonTreeSink sink;
    write_value(sink, report);
    return JsonValue(sink.take());
  } catch (const std::exception&) {
    return std::nullopt;  // a report that cannot be converted counts as none
  }
}

// Writes compact JSON on one line. With the replace handler, invalid UTF-8 in a string becomes the
// replacement character; the default handler would throw.
std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Turns a list into JSON text. One item that cannot be converted loses the whole list, and the
// text is then the JSON null; an empty list gives [].
template <class T> std::string list_text(const std::vector<T>& items) {
  try {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& item : items) arr.push_back(scene::to_generic_value(item));
    return dump(arr);
  } catch (const std::exception&) {
    return "null";
  }
}

// Keeps at most kMaxStreamedValues values, dropping the oldest.
void trim_front(std::vector<double>& v) {
  // With kMaxStreamedValues + 3 values, the first 3 are erased and the newest kMaxStreamedValues
  // remain.
  if (v.size() > kMaxStreamedValues) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - kMaxStreamedValues));
}

// Appends both lists before trimming either. Each list is trimmed by its own length, so points
// stay paired as long as the two lists enter with equal lengths; apply_operation has already
// refused an append whose own lists differ.
void extend(std::vector<double>& xs, std::vector<double>& ys, const StreamOperation::Append& a) {
  xs.insert(xs.end(), a.x_values.begin(), a.x_values.end());
  ys.insert(ys.end(), a.y_values.begin(), a.y_values.end());
  trim_front(xs);
  trim_front(ys);
}

// Returns false so that a visitor branch can log and refuse in a single return statement.
bool mismatch() {
  core::log::warn(kStreamTarget, "Mismatched stream operation: operation not applicable to this binding type");
  return false;
}

}  // namespace

// ---- compiling outside the state ----

PreparedRender prepare_render(VisualizationRenderRequest request) {
  // compiled[i] belongs to request.bindings[i]. store_render pairs them by index, so neither list
  // may be reordered or filtered on its own.
  PreparedRender p;
  p.compiled.reserve(request.bindings.size());
  std::uint64_t bytes = 0;
  for (const auto& binding : request.bindings) {
    p.compiled.push_back(compile_channel(binding, request.domain));
    // The sum runs over all channels and is checked after each one, so an oversized request stops
    // before the rest is compiled. Scenes of 10, 20 and 30 bytes are checked as 10, 30 and 60.
    bytes += scene_bytes(p.compiled.back().scene);
    check_budget(bytes);
  }
  // Moved only after the loop, which still reads the request's bindings and domain.
  p.request = std::move(request);
  return p;
}

// Compiles the grammar, measures the scene, fills in the response's facts and writes the output
// last, since a given SVG writer is handed the response as it stands. Exceeding the budget throws
// before anything is stored.
PreparedScene<GrammarRenderResponse> prepare_grammar_render(GrammarRenderRequest request, const SvgAnswerWriter* svg) {
  // The scene is drawn for its output: a capped scene's answer still fits a line.
  compiler::MarkBudget budget = compiler::MarkBudget::for_output(output_cost(request.modality));
  scene::SceneGraph graph;
  if (request.grammar.facets) {
    // One small chart per facet value, each under its name.
    graph = request.flat_data ? compiler::GrammarCompiler::compile_faceted(request.grammar, *request.flat_data, budget)
                              : compiler::GrammarCompiler::compile_faceted(request.grammar, request.data, budget);
  } else {
    graph = request.flat_data ? compiler::GrammarCompiler::compile(request.grammar, *request.flat_data, budget)
                              : compiler::GrammarCompiler::compile(request.grammar, request.data, budget);
  }
  GrammarRenderResponse response;
  if (auto capped = warn_if_capped(budget, graph)) response.warnings.push_back(std::move(*capped));
  const std::uint64_t bytes = scene_bytes(graph);
  // Checks the scene alone first, so that no report or output is made for one already over the
  // budget.
  check_budget(bytes);
  response.session_id = request.session_id;
  if (request.validate_tufte)
    response.tufte_report = report_value(evaluate({TufteConstraintImpl::DataInkRatio}, graph, request));
  response.scene_nodes = graph.nodes.size();
  response.total_primitives = graph.total_primitives();
  // The writer gets the response with its warnings, report and counts set, so those must be filled
  // in above. It produces the answer itself: response.output is left alone and only the size it
  // returns is checked. Without a writer, "svg" takes the general path below.
  if (svg != nullptr && request.modality == "svg") {
    response.modality = "svg";
    check_render_budget(bytes, (*svg)(response, graph));
  } else {
    ModalityResult out = compile_modality(graph, request.modality);
    check_budget(bytes, &out);
    response.output = std::move(out.output);
    response.modality = std::string(out.modality);
  }
  // The request's session id and grammar are given away only here; the compile, the report and the
  // response have read them by now.
  return {std::move(request.session_id), std::move(response),
          CompiledBinding{std::move(graph), std::nullopt, std::move(request.grammar), std::nullopt}};
}

// Composes all bindings into one scene with fixed panel sizes, then measures and writes it as a
// grammar render does. The response's counts are read from the composed scene before that scene is
// moved into the result.
PreparedScene<DashboardRenderResponse> prepare_dashboard_render(DashboardRenderRequest request) {
  compiler::DashboardConfig config;
  // A maximum of 0 columns counts as 1, as the layout itself does.
  config.layout.value = compiler::DashboardGrid{std::max<std::uint64_t>(request.max_columns, 1)};
  config.title = request.title;
  config.domain = request.domain;
  config.panel_width = 400.0;
  config.panel_height = 300.0;
  config.gap = 20.0;
  compiler::ComposedDashboard composed =
      compiler::build_dashboard(request.bindings, config, output_cost(request.modality));
  const std::uint64_t bytes = scene_bytes(composed.scene);
  check_budget(bytes);
  DashboardRenderResponse response;
  response.session_id = request.session_id;
  response.panel_count = composed.panel_count;
  response.columns = composed.columns;
  response.rows = composed.rows;
  response.scene_nodes = composed.scene.nodes.size();
  response.total_primitives = composed.scene.total_primitives();
  // The warnings are logged before the next line moves them into the response.
  for (const std::string& w : composed.warnings) core::log::warn(kStateTarget, "{}", w);
  response.warnings = std::move(composed.warnings);
  ModalityResult out = compile_modality(composed.scene, request.modality);
  check_budget(bytes, &out);
  response.output = std::move(out.output);
  response.modality = std::string(out.modality);
  // A stored scene carries a grammar, but a dashboard is made of many charts, so this one only
  // labels the scene.
  compiler::GrammarExpr placeholder;
  placeholder.data_source = "dashboard";
  // The window names the stored scene from its grammar: the dashboard's own title, as its heading reads.
  if (!request.title.empty()) placeholder.title = request.title;
  placeholder.geometry = compiler::GeometryType::Tile;
  placeholder.coordinate = compiler::CoordinateSystem::Cartesian;
  return {std::move(request.session_id), std::move(response),
          CompiledBinding{std::move(composed.scene), std::nullopt, std::move(placeholder), std::nullopt}};
}

// Compiles the grammar just to judge it: the scene is dropped on return and no session is touched.
// It checks one rule more than a render's report does, and passes only with an overall score of at
// least 0.5 and no failing rule.
ValidateResponse handle_validate(const ValidateRequest& request) {
  const scene::SceneGraph graph = compiler::GrammarCompiler::compile(request.grammar, request.data);
  check_budget(scene_bytes(graph));
  const compiler::TufteReport report = evaluate(
      {TufteConstraintImpl::DataInkRatio, TufteConstraintImpl::ChartjunkDetection}, graph, request.grammar, request.data);
  ValidateResponse response;
  response.score = report.overall_score;
  // A report with a failing rule is not passed, whatever its mean score.
  response.passed = report.overall_score >= 0.5;  // false for NaN
  for (const auto& [name, result] : report.results) response.passed = response.passed && result.passed;
  for (const auto& [name, result] : report.results)
    response.constraints.push_back(ConstraintResult{name, result.score, result.passed, result.message});
  return response;
}

// Tries the answers made from the binding's own data first, then falls back to drawing the stored
// scene. A source with no scene gives empty content under the format that was asked for, not an
// error.
ExportResponse compile_export(ExportSource source) {
  ExportResponse response{std::move(source.session_id), std::move(source.format), ""};
  if (!source.scene) return response;
  // This refers to response.format itself, so a branch must finish reading it before assigning the
  // format of the answer.
  const std::string& format = response.format;
  if (source.first_binding) {
    const types::DataBinding& b = *source.first_binding;
    const auto* game = b.get_if<types::DataBinding::GameScene>();
    const auto* sound = b.get_if<types::DataBinding::Soundscape>();
    // Both names get the same text, and the answer reports its format as "description" for either.
    if ((game || sound) && (format == "description" || format == "accessibility")) {
      response.content = compiler::describe_binding(b);
      response.format = "description";
      return response;
    }
    // Only a game scene has its own audio list; a soundscape asked for audio goes on to the
    // general path.
    if (game && format == "audio") {
      response.content = list_text(compiler::sonify_game_scene(game->scene.get()));
      return response;
    }
    if (game && format == "haptic") {
      response.content = list_text(compiler::hapticize_game_scene(game->scene.get()));
      return response;
    }
    if (sound && format == "haptic") {
      response.content = list_text(compiler::hapticize_soundscape(sound->definition.get()));
      return response;
    }
  }
  // A stored scene drawn for another output may not fit this one: refused before it is written.
  check_output_estimate(*source.scene, format);
  ModalityResult out = compile_modality(*source.scene, format);
  // The scene counts as 0 because it is already held by the state and this export adds only the
  // output, which must still keep to the output limit.
  check_budget(0, &out);
  nlohmann::json& value = out.output.get();
  // Text is moved out as it is, without JSON quotes; other output is written as JSON.
  response.content = value.is_string() ? std::move(value.get_ref<std::string&>()) : dump(value);
  response.format = std::string(out.modality);
  return response;
}

// Changes the binding in place and returns true, or logs a warning, leaves it untouched and
// returns false. The caller must recompile the scene after a true result, since only the data
// changes here.
bool apply_operation(types::DataBinding& binding, const StreamOperation& operation) {
  using DB = types::DataBinding;
  return std::visit(
      Overloaded{
          [&](const StreamOperation::Append& a) {
            // This is checked before the binding's type, so unequal lists are refused for every
            // binding.
            if (a.x_values.size() != a.y_values.size()) {
              // Unequal lists would shift every later point against its partner.
              core::log::warn(kStreamTarget, "Mismatched stream operation: x_values and y_values differ in length");
              return false;
            }
            if (auto* ts = binding.get_if<DB::TimeSeries>()) {
              extend(ts->x_values, ts->y_values, a);
              return true;
            }
            if (auto* sp = binding.get_if<DB::Spectrum>()) {
              extend(sp->frequencies, sp->amplitudes, a);
              return true;
            }
            return mismatch();
          },
          [&](const StreamOperation::SetValue& s) {
            if (auto* g = binding.get_if<DB::Gauge>()) {
              g->value = s.value;
              return true;
            }
            return mismatch();
          },
          [&](const StreamOperation::Replace& r) {
            // A replacement fits any binding and may change both its type and its id, so callers
            // must read the id again afterwards.
            binding = r.binding;
            return true;
          },
      },
      operation.value);
}

// ---- the state ----

VisualizationState::VisualizationState() : VisualizationState(MonotonicClock{}) {}
// An empty clock falls back to the steady clock, so clock_ can be called without a check. A
// caller's own clock decides all session ages and cooldowns.
VisualizationState::VisualizationState(MonotonicClock clock)
    : clock_(clock ? std::move(clock) : MonotonicClock([] { return std::chrono::steady_clock::now(); })) {}

// Finds or creates the session's entry and marks it as the latest changed. The count limit matters
// only for a new id: at kMaxSessionIds entries, the one with the lowest stamp goes first, together
// with its session and scenes.
SessionEntry& VisualizationState::touch(const std::string& session_id) {
  auto it = entries_.find(session_id);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxSessionIds) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.changed < b.second.changed; });
      entries_.erase(oldest);
    }
    it = entries_.emplace(session_id, SessionEntry{}).first;
  }
  // A counter orders changes better than a clock would, because two changes can never share a
  // stamp.
  it->second.changed = ++change_counter_;
  return it->second;
}

// Tests the output alone against its own limit, then scene and output together against the budget.
// With a limit of 100, a scene of 70 and an output of 30 make 100 and pass, while an output of 31
// throws.
void check_render_budget(std::uint64_t scene, std::optional<std::uint64_t> output, std::uint64_t limit) {
  if (output && *output > kMaxOutputBytes) {
    throw RenderBudgetExceeded(fmt::format("Output too large: {} bytes (at most {})", *output, kMaxOutputBytes));
  }
  const std::uint64_t total = scene + output.value_or(0);
  if (total <= limit) return;
  throw RenderBudgetExceeded(fmt::format("Render budget exceeded: {} {} bytes (at most {})",
                                         output ? "scene and output of" : "scene of", total, limit));
}

// Estimates the memory a scene takes; it is not an exact count. Vectors and text count by capacity
// where the reserved room matters, and a mark of 10 points adds 10 * 3 * 8 = 240 bytes.
std::uint64_t scene_bytes(const scene::SceneGraph& graph) {
  std::uint64_t n = sizeof(scene::SceneGraph);
  for (const auto& [id, node] : graph.nodes) {
    n += sizeof(node) + 2 * id.str().size() + 64 + node.children.size() * sizeof(scene::NodeId);
    n += node.primitives.capacity() * sizeof(scene::Primitive);
    for (const scene::Primitive& p : node.primitives) {
      n += compiler::mark_points(p) * 3 * sizeof(double);
      if (const auto* t = p.get_if<scene::Primitive::Text>()) n += t->content.capacity();
    }
  }
  return n;
}

namespace {
// Counts previous scenes too, so a channel that has been streamed to weighs about twice its
// current scene. The session's own bindings are not counted.
std::uint64_t entry_bytes(const SessionEntry& e) {
  const auto compiled = [](const CompiledBinding& c) {
    return scene_bytes(c.scene) + (c.previous_scene ? scene_bytes(*c.previous_scene) : 0);
  };
  std::uint64_t n = e.scene ? compiled(*e.scene) : 0;
  for (const auto& [id, c] : e.bindings) n += compiled(c);
  return n;
}
}  // namespace

// Must follow every change to a session's scenes: only the named entry is measured again, and the
// others count with the size stored last time. With a maximum of 100 and entries of 50 (oldest),
// 40 and 30 (named), the sum is 120, so the oldest goes and 70 remain.
void VisualizationState::account(const std::string& session_id) {
  const auto self = entries_.find(session_id);
  if (self != entries_.end()) self->second.bytes = entry_bytes(self->second);
  std::uint64_t total = 0;
  for (const auto& [id, e] : entries_) total += e.bytes;
  // The last entry stays even when it alone is over the maximum.
  while (total > max_scene_bytes && entries_.size() > 1) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // The named session is never chosen, so references its caller holds into that entry outlive
      // this call.
      if (it->first != session_id && (oldest == entries_.end() || it->second.changed < oldest->second.changed)) oldest = it;
    }
    if (oldest == entries_.end()) break;
    core::log::info(kStateTarget, "Scenes of all sessions over {} bytes: evicted session {} ({} bytes)", max_scene_bytes,
                    oldest->first, oldest->second.bytes);
    // Subtracted before the erase, which destroys the stored size.
    total -= oldest->second.bytes;
    entries_.erase(oldest);
  }
}

const SessionEntry* VisualizationState::find(std::string_view session_id) const {
  const auto it = entries_.find(std::string(session_id));
  return it == entries_.end() ? nullptr : &it->second;
}

// The pointers lead into the stored sessions, so they are good only while the state is neither
// changed nor unlocked.
std::vector<const types::DataBinding*> VisualizationState::all_bindings() const {
  std::vector<const types::DataBinding*> out;
  for (const auto& [id, e] : entries_)
    if (e.session)
      for (const auto& b : e.session->bindings) out.push_back(&b);
  return out;
}

const std::vector<types::DataBinding>* VisualizationState::session_bindings(std::string_view session_id) const {
  const RenderSession* s = session(session_id);
  return s ? &s->bindings : nullptr;
}

// Null for an unknown id, and also for an entry that holds only a scene from a grammar or
// dashboard render.
const RenderSession* VisualizationState::session(std::string_view session_id) const {
  const SessionEntry* e = find(session_id);
  return e && e->session ? &*e->session : nullptr;
}

const CompiledBinding* VisualizationState::compiled_scene(std::string_view session_id) const {
  const SessionEntry* e = find(session_id);
  return e && e->scene ? &*e->scene : nullptr;
}

const CompiledBinding* VisualizationState::compiled_binding(std::string_view session_id,
                                                            std::string_view binding_id) const {
  const SessionEntry* e = find(session_id);
  if (!e) return nullptr;
  const auto it = e->bindings.find(std::string(binding_id));
  return it == e->bindings.end() ? nullptr : &it->second;
}

const scene::SceneGraph* VisualizationState::grammar_scene(std::string_view session_id) const {
  const CompiledBinding* c = compiled_scene(session_id);
  return c ? &c->scene : nullptr;
}

const scene::SceneGraph* VisualizationState::binding_scene(std::string_view session_id,
                                                           std::string_view binding_id) const {
  const CompiledBinding* c = compiled_binding(session_id, binding_id);
  return c ? &c->scene : nullptr;
}

// Previous scenes kept by recompile_binding are left out of this count, though entry_bytes charges
// for them.
std::size_t VisualizationState::scene_count() const {
  std::size_t n = 0;
  for (const auto& [id, e] : entries_) n += (e.scene ? 1 : 0) + e.bindings.size();
  return n;
}

// Compiles and stores in one call, so a caller holding the write lock would hold it through the
// compile. The free function render prepares first and locks only for store_render.
VisualizationRenderResponse VisualizationState::handle_render(VisualizationRenderRequest request) {
  return store_render(prepare_render(std::move(request)));
}

// Replaces the session and its channel scenes with the prepared ones. A scene stored by
// store_scene under the same id is kept.
VisualizationRenderResponse VisualizationState::store_render(PreparedRender prepared) {
  VisualizationRenderRequest& req = prepared.request;
  SessionEntry& e = touch(req.session_id);
  // A render starts the session afresh: scenes of channels the new render lacks go too.
  e.bindings.clear();
  // A new session object also drops the old frame count, update times and backpressure.
  RenderSession s;
  s.title = std::move(req.title);
  s.thresholds = std::move(req.thresholds);
  s.domain = std::move(req.domain);
  s.ui_config = std::move(req.ui_config);
  s.last_update = clock_();
  // Counts the bindings as sent, repeated ids included, and must be read before the list is moved
  // away.
  const std::uint64_t accepted = req.bindings.size();
  for (std::size_t i = 0; i < prepared.compiled.size(); ++i)
    e.bindings.insert_or_assign(req.bindings[i].id(), std::move(prepared.compiled[i]));  // the later of equal ids wins
  // Moved after the loop above, which takes the ids from this list.
  s.bindings = std::move(req.bindings);
  e.session = std::move(s);
  account(req.session_id);
  return {std::move(req.session_id), accepted, "rendering"};
}

// Gives the seconds since the last accepted change, not a point in time. Without a session only
// the id is set and the other fields keep their defaults.
SessionStatusResponse VisualizationState::handle_session_status(std::string_view session_id) const {
  SessionStatusResponse r;
  r.session_id = std::string(session_id);
  const RenderSession* s = session(session_id);
  if (!s) return r;
  r.exists = true;
  r.frame_count = s->frame_count;
  r.last_update_secs = std::chrono::duration<double>(clock_() - s->last_update).count();
  r.backpressure_active = s->backpressure_active;
  r.binding_count = s->bindings.size();
  r.domain = s->domain;
  return r;
}

DismissResponse VisualizationState::handle_dismiss(std::string session_id) {
  const auto it = entries_.find(session_id);
  bool dismissed = false;
  if (it != entries_.end()) {
    const SessionEntry& e = it->second;
    // Worked out before the erase, since e refers into the entry. An entry with nothing in it is
    // removed too, but reported as not dismissed.
    dismissed = e.session || e.scene || !e.bindings.empty();
    entries_.erase(it);
  }
  return {std::move(session_id), dismissed};
}

GrammarRenderResponse VisualizationState::handle_grammar_render(GrammarRenderRequest request) {
  return store_scene_render(prepare_grammar_render(std::move(request)));
}

DashboardRenderResponse VisualizationState::handle_dashboard_render(DashboardRenderRequest request) {
  return store_scene_render(prepare_dashboard_render(std::move(request)));
}

// Replaces only the entry's own scene; a session with channels under the same id stays beside it.
// The id is still needed by account, so it is not moved.
void VisualizationState::store_scene(std::string session_id, CompiledBinding entry) {
  touch(session_id).scene = std::move(entry);
  account(session_id);
}

// Picks what to export without copying it: the scene of the session's first channel if there is
// one, otherwise the entry's own scene. The result points into the state, so it must be used under
// the same lock.
ExportSource VisualizationState::export_source(ExportRequest request) const {
  ExportSource src{std::move(request.session_id), std::move(request.format), nullptr, nullptr};
  const SessionEntry* e = find(src.session_id);
  if (!e) return src;
  if (e->session && !e->session->bindings.empty()) {
    const types::DataBinding& first = e->session->bindings.front();
    if (const auto it = e->bindings.find(first.id()); it != e->bindings.end()) {
      src.scene = &it->second.scene;
      src.first_binding = &first;
      return src;
    }
  }
  if (e->scene) src.scene = &e->scene->scene;
  return src;
}

ExportResponse VisualizationState::handle_export(ExportRequest request) const {
  return compile_export(export_source(std::move(request)));
}

// Applies one operation and tells the sender whether to slow down. Backpressure is advice only: an
// update that arrives during it is still applied, and accepted reports just whether the operation
// fitted.
StreamUpdateResponse VisualizationState::handle_stream_update(StreamUpdateRequest request) {
  StreamUpdateResponse response{request.session_id, request.binding_id, false, false};
  const auto entry = entries_.find(request.session_id);
  if (entry == entries_.end() || !entry->second.session) return response;
  RenderSession& s = *entry->second.session;
  const MonotonicInstant now = clock_();

  const auto apply = [&]() -> bool {
    const auto b = std::find_if(s.bindings.begin(), s.bindings.end(),
                                [&](const types::DataBinding& d) { return d.id() == request.binding_id; });
    // An unknown binding or a refused operation leaves the time, the frame count and the scene as
    // they were.
    if (b == s.bindings.end() || !apply_operation(*b, request.operation)) return false;
    s.last_update = now;
    ++s.frame_count;
    // A replacement may carry another id: its scene moves to the new id's entry.
    const std::string key = b->id();
    // This can evict other sessions but not the present one, so s remains valid for the lines that
    // read it after apply.
    recompile_binding(request.session_id, key, *b, s.domain, key != request.binding_id ? &request.binding_id : nullptr);
    return true;
  };

  // Updates during the cooldown skip the window below and are not recorded in update_times. The
  // first one after it clears the flag and is measured as usual.
  if (s.backpressure_until) {
    if (now < *s.backpressure_until) {
      response.accepted = apply();
      response.backpressure_active = true;
      return response;
    }
    s.backpressure_until.reset();
    s.backpressure_active = false;
  }
  const auto window = std::chrono::seconds(1);
  // A clock less than a second past its epoch has no full second to go back, so the cutoff is then
  // the present moment.
  const MonotonicInstant cutoff = now.time_since_epoch() >= window ? now - window : now;
  while (!s.update_times.empty() && s.update_times.front() < cutoff) s.update_times.pop_front();
  // Added in 64 bits and then capped, so large settings cannot wrap round to a tiny limit:
  // 4294967295 + 10 gives 4294967295.
  const std::uint64_t limit = std::min<std::uint64_t>(std::uint64_t{max_updates_per_second} + burst_allowance,
                                                      std::numeric_limits<std::uint32_t>::max());
  // The present update is not yet in the list: with a limit of 3, the fourth update within a
  // second starts the cooldown, and is itself still applied.
  if (s.update_times.size() >= limit && !s.backpressure_active) {
    s.backpressure_active = true;
    s.backpressure_until = now + backpressure_cooldown;
  }
  s.update_times.push_back(now);
  response.accepted = apply();
  response.backpressure_active = s.backpressure_active;
  return response;
}

// Compiles the changed binding and keeps the scene it replaces as the previous one. Only one step
// back is kept, since the older scene's own predecessor is not carried over.
void VisualizationState::recompile_binding(const std::string& session_id, const std::string& binding_id,
                                           const types::DataBinding& binding, const std::optional<std::string>& domain,
                                           const std::string* replaced_id) {
  // Compiled before any entry is touched, so if this throws the old scene is still in place.
  CompiledBinding compiled = compile_channel(binding, domain);
  SessionEntry& e = touch(session_id);
  // After a replacement that changes the id from "a" to "b", the old scene is found under "a",
  // becomes the previous scene of "b", and the entry "a" is erased.
  if (const auto it = e.bindings.find(replaced_id ? *replaced_id : binding_id); it != e.bindings.end()) {
    compiled.previous_scene = std::move(it->second.scene);
    if (replaced_id) e.bindings.erase(it);
  }
  e.bindings.insert_or_assign(binding_id, std::move(compiled));
  account(session_id);
}

// Stores a scene by session id, at most kMaxDeclarativeScenes of them. declarative_order_ lists
// each stored id once, oldest first; storing an id again moves it to the back and evicts nothing.
void VisualizationState::put_declarative_scene(std::string session_id, DeclarativeScene scene) {
  if (declarative_.contains(session_id)) {
    declarative_order_.erase(std::find(declarative_order_.begin(), declarative_order_.end(), session_id));
  } else if (declarative_.size() >= kMaxDeclarativeScenes) {
    // The id is read from the front of the list, so the map entry goes before the list entry.
    declarative_.erase(declarative_order_.front());
    declarative_order_.pop_front();
  }
  // The id is copied here before the next line moves it into the map.
  declarative_order_.push_back(session_id);
  declarative_.insert_or_assign(std::move(session_id), std::move(scene));
}

}  // namespace orvane::viz
