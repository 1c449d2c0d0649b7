#pragma once
// Metrics, the topology, the service list and proprioception drawn at five levels of richness,
// the level following what the machine can show and sense: plain lines for a poor machine,
// headings, grids and bars for a rich one, placeholders for the three-dimensional views.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/metrics.hpp"
#include "orvane/interaction/proprioception.hpp"
#include "orvane/interaction/sensory_capabilities.hpp"

namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::selfaware {

namespace sensory = interaction::sensory;
using sensory::UIComplexity;

namespace formatting {
std::string format_cpu_metrics(double cpu);
std::string format_memory_metrics(double memory);
std::string format_cpu_memory_combined(double cpu, double memory);
std::string format_topology_nodes(std::size_t nodes);
std::string format_topology_edges(std::size_t edges);
std::string format_topology_summary(std::size_t nodes, std::size_t edges);
std::string format_avg_degree(float degree);
std::string format_health_confidence(float health, float confidence);
std::string format_capabilities_count(std::size_t count);
std::vector<std::pair<std::string, std::string>> format_proprioception_summary(float health, std::string status,
                                                                               float confidence);
/// 2 x edges / nodes, 0.0 without nodes.
float average_degree(std::size_t nodes, std::size_t edges);
}  // namespace formatting

/// The renderer of one level; it keeps nothing between calls.
class SensoryRenderer {
 public:
  explicit SensoryRenderer(UIComplexity level) : level_(level) {}
  UIComplexity level() const { return level_; }
  void render_metrics(desktop::Ui& ui, const std::optional<interaction::metrics::SystemMetrics>& metrics) const;
  void render_topology(desktop::Ui& ui, const core::GraphEngine& graph) const;
  void render_veltan_list(desktop::Ui& ui, std::span<const core::VeltanInfo> services) const;
  void render_proprioception(desktop::Ui& ui, const std::optional<interaction::proprioception::ProprioceptionData>& data) const;

 private:
  UIComplexity level_;
};

class SensoryUIManager {
 public:
  using Discover = std::function<std::variant<sensory::SensoryCapabilities, sensory::CapabilityError>()>;
  /// `SensoryCapabilities::discover`.
  static Discover system_discover();

  /// None when discovery fails (the error is handed back).
  static std::variant<SensoryUIManager, sensory::CapabilityError> create(
      Discover discover = system_discover(), interaction::MonoClock clock = interaction::system_mono_clock());
  /// At most every 5 s: discovers again and switches renderer when the level changed.
  std::optional<sensory::CapabilityError> rediscover();

  UIComplexity complexity() const { return renderer_.level(); }
  const SensoryRenderer& renderer() const { return renderer_; }
  std::string capabilities_description() const { return capabilities_.describe(); }

 private:
  SensoryUIManager(sensory::SensoryCapabilities caps, Discover d, interaction::MonoClock c);
  sensory::SensoryCapabilities capabilities_;
  Discover discover_;
  interaction::MonoClock clock_;
  interaction::Instant last_discovery_;
  SensoryRenderer renderer_;
};

}  // namespace orvane::ui::selfaware
