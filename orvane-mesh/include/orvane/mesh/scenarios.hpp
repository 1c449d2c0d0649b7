/*
 * Declares eight final ScenarioBuilder subclasses from one macro, so they share the same five
 * overrides and hold no data of their own; the macro is undefined again at the end so that it does
 * not reach files that include this one.
 */
#pragma once
// The built-in Welmoor (agriculture) and Istrelle (measurement) scenario builders.

#include "orvane/mesh/scenario_builder.hpp"

namespace orvane::mesh {

// A change to a signature here changes it in each class at once. The trailing backslashes join the
// lines into one definition, so nothing may follow them.
#define ORVANE_MESH_SCENARIO(Type)                                                   \
  class Type final : public ScenarioBuilder {                                        \
   public:                                                                           \
    std::string_view id() const override;                                            \
    std::string_view name() const override;                                          \
    std::string_view domain() const override;                                        \
    std::vector<std::string> available_scenes() const override;                      \
    std::optional<VisualizationScene> build_scene(std::string_view) const override;  \
  };

ORVANE_MESH_SCENARIO(WelmoorET0Scenario)
ORVANE_MESH_SCENARIO(WelmoorRichardsPDEScenario)
ORVANE_MESH_SCENARIO(WelmoorCropCoefficientScenario)
ORVANE_MESH_SCENARIO(WelmoorDroughtIndexScenario)
ORVANE_MESH_SCENARIO(IstrelleSeismicScenario)
ORVANE_MESH_SCENARIO(IstrelleAndersonLocalizationScenario)
ORVANE_MESH_SCENARIO(IstrelleSensorDriftScenario)
ORVANE_MESH_SCENARIO(IstrelleSpectralReconstructionScenario)

#undef ORVANE_MESH_SCENARIO

}  // namespace orvane::mesh
