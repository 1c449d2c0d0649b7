#pragma once
// The three standard views (metrics text, topology summary, service list) drawn in the form that
// suits the device class: desktop, phone, watch, terminal, tablet or TV.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/rendering_capabilities.hpp"

namespace orvane::ui::dashboards {

namespace formatting {
std::string format_metrics_line(std::string_view metrics);
std::size_t count_healthy_veltans(std::span<const core::VeltanInfo> veltans);
std::string format_cli_veltan_line(std::string_view status, std::string_view name);
std::string format_topology_node_count(std::size_t count);
std::string format_watch_health_summary(std::size_t healthy, std::size_t total);
std::string format_watch_topology_count(std::size_t count);
}  // namespace formatting

/// The renderer of each device class, in this order.
enum class AdaptiveUIRendererImpl : std::uint8_t { Desktop, Phone, Watch, Cli, Tablet, Tv };

void render_metrics(AdaptiveUIRendererImpl r, desktop::Ui& ui, std::string_view metrics);
void render_topology(AdaptiveUIRendererImpl r, desktop::Ui& ui, std::size_t veltan_count);
void render_veltan_list(AdaptiveUIRendererImpl r, desktop::Ui& ui, std::span<const core::VeltanInfo> veltans);

class AdaptiveUIManager {
 public:
  /// Picks the renderer by the device type; an unknown type warns once and draws as the desktop.
  explicit AdaptiveUIManager(interaction::adaptive::RenderingCapabilities capabilities);

  void render_metrics(desktop::Ui& ui, std::string_view metrics) const { dashboards::render_metrics(renderer_, ui, metrics); }
  void render_topology(desktop::Ui& ui, std::size_t n) const { dashboards::render_topology(renderer_, ui, n); }
  void render_veltan_list(desktop::Ui& ui, std::span<const core::VeltanInfo> v) const {
    dashboards::render_veltan_list(renderer_, ui, v);
  }

  const interaction::adaptive::RenderingCapabilities& capabilities() const { return capabilities_; }
  AdaptiveUIRendererImpl renderer() const { return renderer_; }

 private:
  interaction::adaptive::RenderingCapabilities capabilities_;
  AdaptiveUIRendererImpl renderer_;
};

}  // namespace orvane::ui::dashboards
