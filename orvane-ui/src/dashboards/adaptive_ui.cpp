/*
 * Draws metrics, topology and a list of veltans in six forms, from a full desktop layout down to a
 * single line for a watch. AdaptiveUIManager picks the form once, from the device type in its
 * capabilities, and the render functions switch on such a value. They keep no state: what they
 * show comes from their arguments, the text helpers in `formatting`, and mark_of(), which maps
 * health to symbols and colours.
 */
#include "orvane/ui/dashboards/adaptive_ui.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
using core::VeltanHealthStatus;
using desktop::Color32;

namespace formatting {
std::string format_metrics_line(std::string_view metrics) { return fmt::format("Metrics: {}", metrics); }
// Only Healthy counts; Warning, Critical and any other status all fall on the other side of the
// watch summary.
std::size_t count_healthy_veltans(std::span<const core::VeltanInfo> veltans) {
  return static_cast<std::size_t>(std::count_if(veltans.begin(), veltans.end(),
                                                [](const auto& v) { return v.health == VeltanHealthStatus::Healthy; }));
}
std::string format_cli_veltan_line(std::string_view status, std::string_view name) {
  return fmt::format("[{}] {}", status, name);
}
std::string format_topology_node_count(std::size_t count) { return fmt::format("Topology: {} nodes", count); }
// 3 of 5 gives the warning form "3/5", 5 of 5 the OK form. An empty list has 0 equal to 0 and so
// reads as OK.
std::string format_watch_health_summary(std::size_t healthy, std::size_t total) {
  return healthy == total ? fmt::format("✅ {}/{} OK", healthy, total) : fmt::format("⚠️ {}/{}", healthy, total);
}
std::string format_watch_topology_count(std::size_t count) { return fmt::format("🕸️ {}", count); }
}  // namespace formatting

namespace {
// One health state in the forms the layouts need: `mark` with its colour for desktop, tablet and
// TV, `phone` for the phone list, `word` for the command line. The views must point at text that
// outlives them, as the string literals in mark_of() do.
struct HealthMark {
  std::string_view mark, phone, word;
  Color32 color;
};
HealthMark mark_of(VeltanHealthStatus h) {
  switch (h) {
    case VeltanHealthStatus::Healthy: return {"●", "✅", "OK", Color32::rgb(0, 255, 0)};
    case VeltanHealthStatus::Warning: return {"●", "⚠️", "WARN", Color32::rgb(255, 255, 0)};
    case VeltanHealthStatus::Critical: return {"●", "❌", "CRIT", Color32::rgb(255, 0, 0)};
    // Any status without a case of its own gets a hollow grey mark, so it differs from the known
    // ones in shape as well as in colour.
    default: return {"○", "❓", "UNKN", Color32::rgb(128, 128, 128)};
  }
}
using R = AdaptiveUIRendererImpl;
}  // namespace

// There is no default case, so a renderer value added to the enum draws nothing here until it gets
// a case; the same holds for the two functions below. The phone and watch forms print fixed words
// and do not use `metrics`.
void render_metrics(R r, desktop::Ui& ui, std::string_view metrics) {
  switch (r) {
    case R::Desktop:
      w::heading(ui, "📊 Metrics");
      w::separator(ui);
      w::text(ui, metrics);
      break;
    case R::Tablet:
      w::heading(ui, "📊 Metrics");
      w::text(ui, metrics);
      break;
    case R::Phone:
      w::text(ui, "📊 Metrics");
      w::text(ui, "(Simplified view)", w::kSmallSize);
      break;
    case R::Watch: w::text(ui, "📊 OK"); break;
    case R::Cli: w::mono_text(ui, formatting::format_metrics_line(metrics)); break;
    case R::Tv:
      w::text(ui, "📊 METRICS", 32);
      w::text(ui, metrics, 20);
      break;
  }
}

// Takes only the number of nodes, so no layout here can show names or connections.
void render_topology(R r, desktop::Ui& ui, std::size_t n) {
  switch (r) {
    case R::Desktop:
      w::heading(ui, "🕸️ Topology");
      w::separator(ui);
      w::text(ui, fmt::format("Connected veltans: {}", n));
      w::text(ui, "(Full graph visualization would go here)");
      break;
    case R::Tablet:
      w::heading(ui, "🕸️ Topology");
      w::text(ui, fmt::format("{} veltans", n));
      break;
    case R::Phone:
      w::text(ui, fmt::format("📱 {} veltans connected", n));
      w::text(ui, "Tap veltan for details", w::kSmallSize);
      break;
    case R::Watch: w::text(ui, formatting::format_watch_topology_count(n)); break;
    case R::Cli: w::mono_text(ui, formatting::format_topology_node_count(n)); break;
    case R::Tv:
      w::text(ui, "🕸️ TOPOLOGY", 32);
      w::text(ui, fmt::format("{} VELTANS", n), 24);
      break;
  }
}

// Detail shrinks with the device: desktop shows cards with type, endpoint and capabilities, tablet
// a row with the type, phone a symbol and name, and the watch only totals. An empty list leaves
// just the heading, except on the watch, which still prints its summary, and on the command line,
// which prints nothing.
void render_veltan_list(R r, desktop::Ui& ui, std::span<const core::VeltanInfo> veltans) {
  switch (r) {
    case R::Desktop:
      w::heading(ui, "🌸 Veltans");
      w::separator(ui);
      w::scroll_area(ui, "adaptive_veltans", {0, 0}, [&](desktop::Ui& ui) {
        for (const auto& v : veltans) {
          // Each card gets a scope named by the veltan's id, which keeps widgets with equal text
          // in different cards apart, even when two veltans share a name.
          w::id_scope(ui, v.id.str(), [&](desktop::Ui& ui) {
            HealthMark m = mark_of(v.health);
            w::group_box(ui, [&](desktop::Ui& ui) {
              w::row(ui, [&](desktop::Ui& ui) {
                w::text(ui, m.mark, w::kBodySize, m.color);
                w::column(ui, [&](desktop::Ui& ui) {
                  w::text(ui, v.name, w::kBodySize, std::nullopt, true);
                  w::text(ui, fmt::format("Type: {}", v.veltan_type));
                  w::text(ui, fmt::format("Endpoint: {}", v.endpoint));
                  // Skipped when there are none, so no label stands without entries.
                  if (!v.capabilities.empty())
                    w::row(ui, [&](desktop::Ui& ui) {
                      w::text(ui, "Capabilities:");
                      for (const auto& c : v.capabilities) w::text(ui, fmt::format("🔹 {}", c));
                    });
                });
              });
            });
            w::space(ui, 4);
          });
        }
      });
      break;
    case R::Tablet:
      w::heading(ui, "🌸 Veltans");
      w::scroll_area(ui, "adaptive_veltans", {0, 0}, [&](desktop::Ui& ui) {
        for (const auto& v : veltans) {
          HealthMark m = mark_of(v.health);
          w::row(ui, [&](desktop::Ui& ui) {
            w::text(ui, m.mark, w::kBodySize, m.color);
            w::text(ui, v.name);
            w::text(ui, v.veltan_type);
          });
          w::separator(ui);
        }
      });
      break;
    case R::Phone:
      w::heading(ui, "🌸 Veltans");
      w::scroll_area(ui, "adaptive_veltans", {0, 0}, [&](desktop::Ui& ui) {
        for (const auto& v : veltans) {
          HealthMark m = mark_of(v.health);
          w::row(ui, [&](desktop::Ui& ui) {
            w::text(ui, m.phone, w::kBodySize, m.color);
            w::text(ui, v.name);
          });
          w::separator(ui);
        }
      });
      break;
    case R::Watch: {
      std::size_t healthy = formatting::count_healthy_veltans(veltans);
      // The colour repeats the test that format_watch_health_summary() makes for its symbol; the
      // two have to change together, or a green line could carry a warning sign. With 3 of 4
      // healthy the line is yellow.
      w::text(ui, formatting::format_watch_health_summary(healthy, veltans.size()), w::kBodySize,
              healthy == veltans.size() ? Color32::rgb(0, 255, 0) : Color32::rgb(255, 255, 0));
      break;
    }
    case R::Cli:
      // Health is given as a word in brackets, such as "[WARN] name", so the line does not depend
      // on colour.
      for (const auto& v : veltans) w::mono_text(ui, formatting::format_cli_veltan_line(mark_of(v.health).word, v.name));
      break;
    case R::Tv:
      w::text(ui, "🌸 VELTANS", 32);
      w::space(ui, 20);
      for (const auto& v : veltans) {
        HealthMark m = mark_of(v.health);
        w::row(ui, [&](desktop::Ui& ui) {
          w::text(ui, m.mark, 24, m.color);
          w::text(ui, v.name, 24);
        });
        w::space(ui, 10);
      }
      break;
  }
}

// The argument is moved into the member first, so the switch has to read capabilities_; the
// parameter is left in a moved-from state. The renderer is chosen only here, from the device type
// alone.
AdaptiveUIManager::AdaptiveUIManager(interaction::adaptive::RenderingCapabilities capabilities)
    : capabilities_(std::move(capabilities)), renderer_(R::Desktop) {
  using core::DeviceType;
  switch (capabilities_.device_type) {
    case DeviceType::Desktop: renderer_ = R::Desktop; break;
    case DeviceType::Phone: renderer_ = R::Phone; break;
    case DeviceType::Watch: renderer_ = R::Watch; break;
    case DeviceType::Tablet: renderer_ = R::Tablet; break;
    case DeviceType::TV: renderer_ = R::Tv; break;
    case DeviceType::CLI: renderer_ = R::Cli; break;
    // A device type without a case is no error: it is logged and gets the desktop layout, so the
    // manager has a usable renderer in each case.
    default:
      core::log::warn("orvane_ui::adaptive_ui", "Unknown device type, defaulting to desktop UI");
      renderer_ = R::Desktop;
      break;
  }
}

}  // namespace orvane::ui::dashboards
