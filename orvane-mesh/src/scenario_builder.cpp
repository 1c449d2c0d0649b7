/*
 * Turns scenario builders into visualization scenes and serialises a scene as indented JSON.
 * build_all asks a builder for each id that the builder itself lists, so available_scenes and
 * build_scene have to agree on their ids. builtin_scenarios supplies the concrete builders in a
 * fixed order, owned by the caller.
 */
#include "orvane/mesh/scenario_builder.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orvane/mesh/scenarios.hpp"

namespace orvane::mesh {

std::string VisualizationScene::to_json() const {
  nlohmann::json bindings_json = nlohmann::json::array();
  for (const auto& b : bindings) bindings_json.push_back(types::to_value(b));
  nlohmann::json thresholds_json = nlohmann::json::array();
  for (const auto& t : thresholds) thresholds_json.push_back(types::to_value(t));
  nlohmann::json v = nlohmann::json::object();
  v["title"] = metadata.title;
  v["description"] = metadata.description;
  v["version"] = metadata.version;
  v["domain"] = metadata.domain;
  v["bindings"] = std::move(bindings_json);
  v["thresholds"] = std::move(thresholds_json);
  try {
    // dump throws when a string is not valid UTF-8, so bad text in a title or label surfaces here
    // and reaches the caller as a runtime_error.
    return v.dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

std::vector<VisualizationScene> ScenarioBuilder::build_all() const {
  std::vector<VisualizationScene> out;
  for (const auto& id : available_scenes()) {
    // An id for which the builder returns nullopt is dropped without an error, so the result can
    // be shorter than the id list.
    if (auto scene = build_scene(id)) {
      // Reserving only once a scene exists keeps a builder without scenes from allocating.
      if (out.empty()) out.reserve(4);
      out.push_back(std::move(*scene));
    }
  }
  return out;
}

std::vector<std::unique_ptr<ScenarioBuilder>> builtin_scenarios() {
  std::vector<std::unique_ptr<ScenarioBuilder>> v;
  v.push_back(std::make_unique<WelmoorET0Scenario>());
  v.push_back(std::make_unique<WelmoorRichardsPDEScenario>());
  v.push_back(std::make_unique<WelmoorCropCoefficientScenario>());
  v.push_back(std::make_unique<WelmoorDroughtIndexScenario>());
  v.push_back(std::make_unique<IstrelleSeismicScenario>());
  v.push_back(std::make_unique<IstrelleAndersonLocalizationScenario>());
  v.push_back(std::make_unique<IstrelleSensorDriftScenario>());
  v.push_back(std::make_unique<IstrelleSpectralReconstructionScenario>());
  return v;
}

}  // namespace orvane::mesh
