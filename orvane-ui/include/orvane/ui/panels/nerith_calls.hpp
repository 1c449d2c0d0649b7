#pragma once
// The coordination service's calls that the window's panels poll, each written once. Each is task
// work: the call runs on the process's runtime, bounded by the task's time-out.

#include <functional>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "orvane/desktop/tasks.hpp"
#include "orvane/interaction/proprioception.hpp"

namespace orvane::core {
class Runtime;
}
namespace orvane::discovery {
class NerithApiProvider;
}

namespace orvane::ui::panels {

using NerithProvider = std::shared_ptr<const discovery::NerithApiProvider>;

/// "nerith_api.get_metrics" of `provider`: its result as sent.
std::function<nlohmann::json(const desktop::TaskContext&)> metrics_call(core::Runtime& runtime, NerithProvider provider);

/// "nerith_api.get_proprioception" of `provider`, or of the service found first when none is given.
std::function<interaction::proprioception::ProprioceptionData(const desktop::TaskContext&)> proprioception_call(
    core::Runtime& runtime, NerithProvider provider = nullptr);

}  // namespace orvane::ui::panels
