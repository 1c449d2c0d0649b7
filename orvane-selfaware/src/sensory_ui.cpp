// The five sensory renderers and their manager.

#include "orvane/selfaware/sensory_ui.hpp"

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::selfaware {

namespace w = desktop::widgets;
namespace prop = interaction::proprioception;
using desktop::Ui;

namespace formatting {
// One decimal is kept, so 42.37 gives "CPU: 42.4%". The value is taken as a percentage already; a
// 0 to 1 fraction would print as nearly nothing.
std::string format_cpu_metrics(double cpu) { return fmt::format("CPU: {:.1f}%", cpu); }
std::string format_memory_metrics(double memory) { return fmt::format("Memory: {:.1f}%", memory); }
std::string format_cpu_memory_combined(double cpu, double memory) {
  return fmt::format("CPU: {:.1f}% | Memory: {:.1f}%", cpu, memory);
}
std::string format_topology_nodes(std::size_t nodes) { return fmt::format("Nodes: {}", nodes); }
std::string format_topology_edges(std::size_t edges) { return fmt::format("Edges: {}", edges); }
std::string format_topology_summary(std::size_t nodes, std::size_t edges) {
  return fmt::format("Topology: {} nodes, {} edges", nodes, edges);
}
std::string format_avg_degree(float degree) { return fmt::format("Avg Degree: {:.1f}", degree); }
// Both values are percentages and are rounded to whole numbers, so 87.6 shows as 88%.
std::string format_health_confidence(float health, float confidence) {
  return fmt::format("Health: {:.0f}% | Confidence: {:.0f}%", health, confidence);
}
std::string format_capabilities_count(std::size_t count) { return fmt::format("{} caps", count); }
// Returns label and value pairs in display order; render_proprioception prints them one per line
// as "label: value". Confidence gets one decimal and no percent sign here, unlike in
// format_health_confidence.
std::vector<std::pair<std::string, std::string>> format_proprioception_summary(float health, std::string status,
                                                                               float confidence) {
  return {{"Health", fmt::format("{:.0f}%", health)}, {"Status", std::move(status)}, {"Confidence", fmt::format("{:.1f}", confidence)}};
}
// An edge touches two nodes, so it counts twice: 4 nodes with 3 edges give 2 * 3 / 4 = 1.5. An
// empty graph yields 0 rather than a division by zero.
float average_degree(std::size_t nodes, std::size_t edges) {
  return nodes == 0 ? 0.0f : 2.0f * static_cast<float>(edges) / static_cast<float>(nodes);
}
}  // namespace formatting

namespace {

using namespace formatting;

void sensory_label(Ui& ui, std::string_view s, bool strong = false, float size = w::kBodySize) { w::text(ui, s, size, std::nullopt, strong); }
void plain_bar(Ui& ui, float fraction) { w::progress_bar(ui, fraction, ""); }
// A width above 0 puts the bar in a column of that width, 18 high; the default 0 leaves the sizing
// to the widget.
void percent_bar(Ui& ui, float fraction, float width = 0) {
  // Only the printed figure is clamped: a fraction of 1.2 reads "100%", while progress_bar still
  // receives 1.2.
  const auto text = fmt::format("{:.0f}%", std::clamp(fraction, 0.0f, 1.0f) * 100.0f);
  if (width > 0) w::sized_column(ui, fmt::format("bar{}", text), {width, 18}, [&](Ui& ui) { w::progress_bar(ui, fraction, text); });
  else w::progress_bar(ui, fraction, text);
}

// A grid: each row's cells in columns of a fixed width, so the columns line up from row to row
// and from frame to frame.
void grid(Ui& ui, std::string_view id, std::size_t columns, const std::vector<std::function<void(Ui&)>>& cells,
          bool striped = false) {
  // Grid id, row number and column number nest as scopes, so cells with the same text in different
  // places, or in two grids with different ids, keep separate identities.
  w::id_scope(ui, id, [&](Ui& ui) {
    // Cells are stored row after row, and cell (r, c) is cells[r * columns + c]. With 3 columns, 7
    // cells make rows of 3, 3 and 1; no cells draw no rows. columns must be above 0, since the
    // loop ends only because r * columns grows.
    for (std::size_t r = 0; r * columns < cells.size(); ++r) {
      w::id_scope(ui, std::to_string(r), [&](Ui& ui) {
        const auto draw_row = [&](Ui& ui) {
          w::row(ui, [&](Ui& ui) {
            // The second test stops a short last row before it reads past the vector. Column 1 is
            // the wider one, at 160, which leaves room for the 150 wide bars that the Rich layouts
            // put there.
            for (std::size_t c = 0; c < columns && r * columns + c < cells.size(); ++c)
              w::sized_column(ui, std::to_string(c), {c == 1 ? 160.0f : 110.0f, 20}, cells[r * columns + c]);
          });
        };
        // Odd rows are boxed. Row 0 stays plain, so a header there is set apart from the first
        // data row.
        if (striped && r % 2 == 1) w::group_box(ui, draw_row);
        else draw_row(ui);
      });
    }
  });
}

}  // namespace

// Without a sample nothing is drawn, not even a heading. Otherwise the level fixed when the
// renderer was built picks one layout, and each layout shows the same two figures.
void SensoryRenderer::render_metrics(Ui& ui, const std::optional<interaction::metrics::SystemMetrics>& m) const {
  if (!m) return;
  const float cpu = m->system.cpu_percent, mem = m->system.memory_percent;
  switch (level_) {
    case UIComplexity::Minimal:
      sensory_label(ui, format_cpu_metrics(cpu));
      sensory_label(ui, format_memory_metrics(mem));
      break;
    case UIComplexity::Simple:
      w::group_box(ui, [&](Ui& ui) {
        sensory_label(ui, format_cpu_metrics(cpu));
        // The metrics run from 0 to 100 while bars take 0 to 1, hence the division: 42 percent
        // becomes 0.42.
        plain_bar(ui, cpu / 100.0f);
        sensory_label(ui, format_memory_metrics(mem));
        plain_bar(ui, mem / 100.0f);
      });
      break;
    case UIComplexity::Standard:
      w::column(ui, [&](Ui& ui) {
        w::heading(ui, "System Metrics");
        sensory_label(ui, format_cpu_metrics(cpu));
        percent_bar(ui, cpu / 100.0f);
        sensory_label(ui, format_memory_metrics(mem));
        percent_bar(ui, mem / 100.0f);
      });
      break;
    case UIComplexity::Rich:
      w::column(ui, [&](Ui& ui) {
        w::heading(ui, "System Metrics");
        // Six cells in 3 columns make two rows of label, bar and figure; adding a cell without
        // filling its row would shift all that follow. The cells hold references to the locals cpu
        // and mem, so they may run only while this call lasts.
        grid(ui, "rich_metrics_grid", 3,
             {[](Ui& ui) { sensory_label(ui, "CPU:"); }, [&](Ui& ui) { percent_bar(ui, cpu / 100.0f, 150); },
              [&](Ui& ui) { sensory_label(ui, format_cpu_metrics(cpu)); }, [](Ui& ui) { sensory_label(ui, "Memory:"); },
              [&](Ui& ui) { percent_bar(ui, mem / 100.0f, 150); }, [&](Ui& ui) { sensory_label(ui, format_memory_metrics(mem)); }});
      });
      break;
    case UIComplexity::Immersive:
      w::heading(ui, "📊 Spatial Metrics");
      sensory_label(ui, "(Floating 3D metrics panels would appear here)");
      sensory_label(ui, format_cpu_memory_combined(cpu, mem));
      break;
  }
}

// The graph is read once for its two counts, and the average degree is worked out from them before
// the switch, though only Standard and Rich show it. An empty graph still draws, with zeros.
void SensoryRenderer::render_topology(Ui& ui, const core::GraphEngine& graph) const {
  const std::size_t n = graph.nodes().size(), e = graph.edges().size();
  const float degree = average_degree(n, e);
  switch (level_) {
    case UIComplexity::Minimal: sensory_label(ui, format_topology_summary(n, e)); break;
    case UIComplexity::Simple:
      w::group_box(ui, [&](Ui& ui) {
        w::heading(ui, "Topology");
        sensory_label(ui, format_topology_nodes(n));
        sensory_label(ui, format_topology_edges(e));
      });
      break;
    case UIComplexity::Standard:
      w::column(ui, [&](Ui& ui) {
        w::heading(ui, "Topology");
        sensory_label(ui, format_topology_nodes(n));
        sensory_label(ui, format_topology_edges(e));
        sensory_label(ui, format_avg_degree(degree));
      });
      break;
    case UIComplexity::Rich:
      w::column(ui, [&](Ui& ui) {
        w::heading(ui, "Network Topology");
        grid(ui, "rich_topology_grid", 2,
             {[](Ui& ui) { sensory_label(ui, "Nodes:"); }, [&](Ui& ui) { sensory_label(ui, std::to_string(n)); },
              [](Ui& ui) { sensory_label(ui, "Edges:"); }, [&](Ui& ui) { sensory_label(ui, std::to_string(e)); },
              [](Ui& ui) { sensory_label(ui, "Avg Degree:"); }, [&](Ui& ui) { sensory_label(ui, fmt::format("{:.1f}", degree)); }});
      });
      break;
    case UIComplexity::Immersive:
      w::heading(ui, "🕸️ 3D Topology");
      sensory_label(ui, "(3D graph rendering would appear here)");
      sensory_label(ui, fmt::format("{} • {}", format_topology_nodes(n), format_topology_edges(e)));
      break;
  }
}

// The span is only borrowed, and its order is the display order. Minimal states the number of
// entries, so an empty list still shows a line there, while Simple then draws nothing.
void SensoryRenderer::render_veltan_list(Ui& ui, std::span<const core::VeltanInfo> services) const {
  switch (level_) {
    case UIComplexity::Minimal:
      sensory_label(ui, fmt::format("{} veltans detected", services.size()));
      for (const auto& v : services) sensory_label(ui, fmt::format("• {}", v.name));
      break;
    case UIComplexity::Simple:
      for (std::size_t i = 0; i < services.size(); ++i) {
        // The scope is the position, not the name, so two services with equal names do not
        // collide. The price is that an entry's identity moves when the list is reordered.
        w::id_scope(ui, std::to_string(i), [&](Ui& ui) {
          w::group_box(ui, [&](Ui& ui) { sensory_label(ui, services[i].name, false, 16.0f); });
        });
        w::space(ui, 4);
      }
      break;
    case UIComplexity::Standard:
      w::scroll_area(ui, "standard_veltans", {0, 0}, [&](Ui& ui) {
        for (std::size_t i = 0; i < services.size(); ++i) {
          w::id_scope(ui, std::to_string(i), [&](Ui& ui) {
            w::group_box(ui, [&](Ui& ui) {
              sensory_label(ui, services[i].name, true);
              sensory_label(ui, fmt::format("Type: {}", services[i].veltan_type));
            });
          });
        }
      });
      break;
    case UIComplexity::Rich:
      w::scroll_area(ui, "rich_veltans", {0, 0}, [&](Ui& ui) {
        // The first three cells are the header, and every service adds exactly three more in the
        // same order, matching the 3 columns passed to grid. Two services give 9 cells in 3 rows,
        // the first service in the boxed row 1.
        std::vector<std::function<void(Ui&)>> cells{[](Ui& ui) { sensory_label(ui, "Name", true); },
                                                    [](Ui& ui) { sensory_label(ui, "Type", true); },
                                                    [](Ui& ui) { sensory_label(ui, "Capabilities", true); }};
        for (const auto& v : services) {
          // Each cell refers to the element in the caller's span, not to a copy. That holds
          // because v is a reference into the span and the cells are used up before the call ends.
          cells.emplace_back([&v](Ui& ui) { sensory_label(ui, v.name); });
          cells.emplace_back([&v](Ui& ui) { sensory_label(ui, v.veltan_type); });
          cells.emplace_back([&v](Ui& ui) { sensory_label(ui, format_capabilities_count(v.capabilities.size())); });
        }
        grid(ui, "rich_veltan_grid", 3, cells, true);
      });
      break;
    case UIComplexity::Immersive:
      w::heading(ui, "🌌 Immersive Mode");
      sensory_label(ui, "(3D spatial rendering would appear here)");
      for (const auto& v : services) sensory_label(ui, fmt::format("🔮 {}", v.name));
      break;
  }
}

// Absent data draws nothing. The text pairs are built once and shared by Minimal, Simple and
// Standard through draw_pairs; Rich and Immersive format the values themselves.
void SensoryRenderer::render_proprioception(Ui& ui, const std::optional<prop::ProprioceptionData>& d) const {
  if (!d) return;
  const auto pairs = format_proprioception_summary(d->health.percentage, std::string(prop::to_string(d->health.status)), d->confidence);
  const auto draw_pairs = [&](Ui& ui) {
    for (const auto& [k, v] : pairs) sensory_label(ui, fmt::format("{}: {}", k, v));
  };
  switch (level_) {
    case UIComplexity::Minimal: draw_pairs(ui); break;
    case UIComplexity::Simple:
      w::group_box(ui, [&](Ui& ui) {
        w::heading(ui, "System Health");
        draw_pairs(ui);
        plain_bar(ui, d->health.percentage / 100.0f);
      });
      break;
    case UIComplexity::Standard:
      w::column(ui, [&](Ui& ui) {
        w::heading(ui, "Proprioception");
        draw_pairs(ui);
      });
      break;
    case UIComplexity::Rich:
      w::column(ui, [&](Ui& ui) {
        w::heading(ui, "VIZU DOZI Proprioception");
        // The first row ends with the status word instead of a figure, as the bar already carries
        // the health percentage. Confidence is divided by 100 like health, so it too is on a 0 to
        // 100 scale.
        grid(ui, "rich_proprioception_grid", 3,
             {[](Ui& ui) { sensory_label(ui, "Health:"); }, [&](Ui& ui) { percent_bar(ui, d->health.percentage / 100.0f, 150); },
              [&](Ui& ui) { sensory_label(ui, prop::to_string(d->health.status)); }, [](Ui& ui) { sensory_label(ui, "Confidence:"); },
              [&](Ui& ui) { percent_bar(ui, d->confidence / 100.0f, 150); },
              [&](Ui& ui) { sensory_label(ui, fmt::format("{:.0f}%", d->confidence)); }});
      });
      break;
    case UIComplexity::Immersive:
      w::heading(ui, "🧠 Holographic Health");
      sensory_label(ui, "(3D health visualization would appear here)");
      sensory_label(ui, format_health_confidence(d->health.percentage, d->confidence));
      break;
  }
}

// Returns the probe as a callable without running it. The explicit return type turns the result of
// discover() into the variant that create and rediscover take apart.
SensoryUIManager::Discover SensoryUIManager::system_discover() {
  return []() -> std::variant<sensory::SensoryCapabilities, sensory::CapabilityError> {
    return sensory::SensoryCapabilities::discover();
  };
}

// caps and c are moved from, so the later initializers read the members instead. This needs clock_
// declared before last_discovery_ and capabilities_ before renderer_ in the class, because
// declaration order, not this list, decides what is built first.
SensoryUIManager::SensoryUIManager(sensory::SensoryCapabilities caps, Discover d, interaction::MonoClock c)
    : capabilities_(std::move(caps)),
      discover_(std::move(d)),
      clock_(std::move(c)),
      last_discovery_(clock_()),
      renderer_(capabilities_.determine_ui_complexity()) {}

// Probes once before any manager exists, so an error comes back in place of a half-built object.
// The probe is then moved into the manager for rediscover to use again.
std::variant<SensoryUIManager, sensory::CapabilityError> SensoryUIManager::create(Discover discover,
                                                                                  interaction::MonoClock clock) {
  auto got = discover();
  if (auto* e = std::get_if<sensory::CapabilityError>(&got)) return *e;
  return SensoryUIManager(std::move(std::get<sensory::SensoryCapabilities>(got)), std::move(discover), std::move(clock));
}

// An empty result means either that the call came too early or that the probe succeeded; the
// caller cannot tell which. On an error the capabilities, the renderer and the time of the last
// discovery stay as they were.
std::optional<sensory::CapabilityError> SensoryUIManager::rediscover() {
  const auto now = clock_();
  // The interval also runs from construction, as create has just probed. After 3 seconds the call
  // returns at once; at exactly 5 it probes.
  if (now - last_discovery_ < std::chrono::seconds(5)) return std::nullopt;
  auto got = discover_();
  if (auto* e = std::get_if<sensory::CapabilityError>(&got)) return *e;
  auto& caps = std::get<sensory::SensoryCapabilities>(got);
  // The level has to be read before caps is moved into capabilities_ below.
  const UIComplexity level = caps.determine_ui_complexity();
  if (level != renderer_.level()) {
    // Logged before the renderer is replaced, because the old level is known only from it.
    core::log::info("orvane_ui::sensory_ui::manager", "Capability change detected: {} → {}", sensory::to_string(renderer_.level()),
                    sensory::to_string(level));
    renderer_ = SensoryRenderer(level);
  }
  // Stored even when the level is unchanged, since capabilities can differ and still lead to the
  // same level. The time kept is the one read before the probe, so a slow probe does not lengthen
  // the interval.
  capabilities_ = std::move(caps);
  last_discovery_ = now;
  return std::nullopt;
}

}  // namespace orvane::ui::selfaware
