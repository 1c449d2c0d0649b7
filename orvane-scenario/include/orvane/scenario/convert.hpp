#pragma once
// Scenario services as core service descriptions for the topology graph.

#include <vector>

#include "orvane/core/model/veltan_info.hpp"
#include "orvane/scenario/scenario.hpp"

namespace orvane::ui::scenario {

/// One description; `last_seen` is the wall clock now. Never fails.
core::VeltanInfo to_veltan_info(const VeltanDefinition& def);
/// One description per service, in file order; the edges are not touched.
std::vector<core::VeltanInfo> to_veltan_infos(const Scenario& scenario);

}  // namespace orvane::ui::scenario
