#pragma once
// Visualizations built in stages: a caller submits a session's stages with their dependencies,
// the registry works out an order in which they can run, and stage reports fill the pipeline in.
// JSON keys are the field names; `StageStatus` is written as its variant name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/types/data_binding.hpp"
#include "orvane/viz/records.hpp"

namespace orvane::viz {

/// Ordered: a stage is finished when its status comes after Running.
enum class StageStatus : std::uint8_t { Pending, Running, Completed };

struct PipelineStage {
  std::string id;
  std::string name;
  std::vector<std::string> depends_on;
  std::vector<types::DataBinding> bindings;
  StageStatus status = StageStatus::Pending;
};

struct PipelineSession {
  std::string title;
  std::vector<PipelineStage> stages;
  std::vector<std::string> execution_order;
  std::optional<std::string> domain;
};

struct PipelineSubmitRequest {
  std::string session_id;
  std::string title;
  std::vector<PipelineStage> stages;
  std::optional<std::string> domain;
};

struct PipelineSubmitResponse {
  std::string session_id;
  std::vector<std::string> execution_order;
  std::uint64_t stage_count = 0;
  bool operator==(const PipelineSubmitResponse&) const = default;
};

struct PipelineStageUpdateRequest {
  std::string session_id;
  std::string stage_id;
  std::vector<types::DataBinding> bindings;
  StageStatus status = StageStatus::Pending;
};

struct PipelineStageUpdateResponse {
  std::string session_id;
  std::string stage_id;
  double progress = 0.0;
  bool updated = false;
  bool operator==(const PipelineStageUpdateResponse&) const = default;
};

template <> StageStatus read_request(const nlohmann::json& params);
template <> PipelineStage read_request(const nlohmann::json& params);
template <> PipelineSubmitRequest read_request(const nlohmann::json& params);
template <> PipelineSubmitResponse read_request(const nlohmann::json& params);
template <> PipelineStageUpdateRequest read_request(const nlohmann::json& params);
template <> PipelineStageUpdateResponse read_request(const nlohmann::json& params);

nlohmann::json to_value(const PipelineSubmitResponse& v);
nlohmann::json to_value(const PipelineStageUpdateResponse& v);
nlohmann::json to_value(const PipelineStage& v);

class PipelineRegistry {
 public:
  /// Stores the pipeline (replacing one of the session) with a breadth-first topological order
  /// of its stages; stages ready together keep submission order. A cycle, an unknown dependency
  /// or a repeated stage id leaves the submission order.
  PipelineSubmitResponse submit(PipelineSubmitRequest request);
  PipelineStageUpdateResponse update_stage(PipelineStageUpdateRequest request);
  const std::vector<std::string>* execution_order(std::string_view session_id) const;
  std::vector<const types::DataBinding*> completed_bindings(std::string_view session_id) const;
  const std::string* title(std::string_view session_id) const;
  const std::string* domain(std::string_view session_id) const;

 private:
  std::unordered_map<std::string, PipelineSession> sessions_;
};

}  // namespace orvane::viz
