/*
 * Keeps submitted pipelines by session id and tracks how far their stages have come. Submitting
 * works out an execution order from the stages' dependencies once and stores it; later stage
 * updates change status and bindings but leave that order alone. Progress is computed afresh from
 * the stored stages at each update. The queries hand out pointers into the stored sessions, so a
 * later submit or update can change or invalidate what they point to.
 */
#include "orvane/viz/pipeline.hpp"

#include <algorithm>
#include <deque>

namespace orvane::viz {

namespace {

std::vector<std::string> submission_order(const std::vector<PipelineStage>& stages) {
  std::vector<std::string> ids;
  for (const auto& s : stages) ids.push_back(s.id);
  return ids;
}

// Takes stages whose dependencies are all done, one by one, from a queue. With A depending on B,
// then B and C, the queue starts as B, C; finishing B frees A behind C, giving B, C, A.
std::vector<std::string> topological_order(const std::vector<PipelineStage>& stages) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < stages.size(); ++i) index.emplace(stages[i].id, i);
  if (index.size() != stages.size()) return submission_order(stages);  // repeated stage ids
  std::vector<std::size_t> in_degree(stages.size(), 0);
  std::vector<std::vector<std::size_t>> dependents(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    for (const auto& dep : stages[i].depends_on) {
      // A dependency listed twice is recorded twice and counted twice, so the two stay in balance.
      if (auto it = index.find(dep); it != index.end()) dependents[it->second].push_back(i);
      ++in_degree[i];  // a dependency on an unknown id is never satisfied
    }
  }
  // Ready stages enter the queue in submission order.
  std::deque<std::size_t> queue;
  for (std::size_t i = 0; i < stages.size(); ++i)
    if (in_degree[i] == 0) queue.push_back(i);
  std::vector<std::string> order;
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    order.push_back(stages[i].id);
    for (std::size_t d : dependents[i]) {
      if (in_degree[d] == 0) continue;
      if (--in_degree[d] == 0) queue.push_back(d);
    }
  }
  // A cycle or an unknown dependency leaves stages out of the order; the whole list then falls
  // back to submission order, not just the stages concerned.
  return order.size() >= stages.size() ? order : submission_order(stages);
}

// Relies on the declaration order of StageStatus: values after Running count as finished. One
// finished stage of four gives 0.25, and an empty pipeline counts as done, which also avoids
// dividing by zero.
double progress_of(const PipelineSession& p) {
  if (p.stages.empty()) return 1.0;
  const auto finished = std::count_if(p.stages.begin(), p.stages.end(),
                                      [](const PipelineStage& s) { return s.status > StageStatus::Running; });
  return static_cast<double>(finished) / static_cast<double>(p.stages.size());
}

}  // namespace

PipelineSubmitResponse PipelineRegistry::submit(PipelineSubmitRequest request) {
  std::vector<std::string> order = topological_order(request.stages);
  // Built before the request's fields are moved into the store. Submitting a known session id
  // replaces its whole pipeline, earlier stage updates included.
  PipelineSubmitResponse response{request.session_id, order, request.stages.size()};
  sessions_.insert_or_assign(std::move(request.session_id),
                             PipelineSession{std::move(request.title), std::move(request.stages), std::move(order),
                                             std::move(request.domain)});
  return response;
}

// An unknown session answers progress 0.0, an unknown stage the session's real progress; both
// leave updated false. The bindings sent replace the stage's earlier ones.
PipelineStageUpdateResponse PipelineRegistry::update_stage(PipelineStageUpdateRequest request) {
  PipelineStageUpdateResponse response{request.session_id, request.stage_id, 0.0, false};
  const auto it = sessions_.find(request.session_id);
  if (it == sessions_.end()) return response;
  auto& stages = it->second.stages;
  const auto stage =
      std::find_if(stages.begin(), stages.end(), [&](const PipelineStage& s) { return s.id == request.stage_id; });
  if (stage != stages.end()) {
    stage->status = request.status;
    stage->bindings = std::move(request.bindings);
    response.updated = true;
  }
  response.progress = progress_of(it->second);
  return response;
}

const std::vector<std::string>* PipelineRegistry::execution_order(std::string_view session_id) const {
  const auto it = sessions_.find(std::string(session_id));
  return it == sessions_.end() ? nullptr : &it->second.execution_order;
}

// Follows submission order, not execution order. The pointers hold until the stage's bindings are
// updated or the session is submitted again.
std::vector<const types::DataBinding*> PipelineRegistry::completed_bindings(std::string_view session_id) const {
  std::vector<const types::DataBinding*> out;
  const auto it = sessions_.find(std::string(session_id));
  if (it == sessions_.end()) return out;
  for (const auto& stage : it->second.stages)
    if (stage.status == StageStatus::Completed)
      for (const auto& b : stage.bindings) out.push_back(&b);
  return out;
}

const std::string* PipelineRegistry::title(std::string_view session_id) const {
  const auto it = sessions_.find(std::string(session_id));
  return it == sessions_.end() ? nullptr : &it->second.title;
}

// Null means either an unknown session or one submitted without a domain.
const std::string* PipelineRegistry::domain(std::string_view session_id) const {
  const auto it = sessions_.find(std::string(session_id));
  return it == sessions_.end() || !it->second.domain ? nullptr : &*it->second.domain;
}

}  // namespace orvane::viz
