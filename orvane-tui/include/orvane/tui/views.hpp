#pragma once
// The screens of the terminal interface: the frame dispatch, the header, footer and status bar,
// and the eight view bodies. Views are functions of (buffer, rectangle, state); they keep
// nothing between frames and read the state through its blocking operations.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvane/core/model/health.hpp"
#include "orvane/tui/state.hpp"
#include "orvane/tui/terminal.hpp"
#include "orvane/tui/widgets.hpp"

namespace orvane::tui::views {

struct HealthLook {
  const char* icon;
  const char* label;
  Color color;
};
HealthLook health_look(core::VeltanHealthStatus h);

/// "{h}h {m}m {s}s", "{m}m {s}s" or "{s}s".
std::string uptime_text(std::uint64_t seconds);

/// The first item shown of a list of `rows` rows so that item `selected` is visible.
std::size_t window_start(std::size_t selected, std::size_t rows);

/// The whole frame: header, the view's body, footer.
void render_current_view(Buffer& frame, const TUIState& state, View view);

void render_header(Buffer& frame, Rect area, View view);
void render_footer(Buffer& frame, Rect area, bool standalone);
void render_status_bar(Buffer& frame, Rect area, const SystemStatus& status);

namespace dashboard { void render(Buffer& frame, Rect area, const TUIState& state); }
namespace topology {
void render(Buffer& frame, Rect area, const TUIState& state);
/// Final points of the force-directed layout, one per veltan (list order).
std::vector<std::pair<double, double>> layout(const std::vector<core::VeltanInfo>& veltans,
                                              const std::vector<core::TopologyEdge>& edges);
/// Positions in the veltan list in box order: by the layout's y, then x (stable); above 1000
/// veltans, list order.
std::vector<std::size_t> node_order(const std::vector<core::VeltanInfo>& veltans,
                                    const std::vector<core::TopologyEdge>& edges);
/// The graph panel's lines for a given box order (shared by the cached and uncached paths).
std::vector<Line> graph_lines(const std::vector<core::VeltanInfo>& veltans, const std::vector<core::TopologyEdge>& edges,
                              const std::vector<std::size_t>& order, std::size_t max_rows);
}  // namespace topology
namespace devices { void render(Buffer& frame, Rect area, const TUIState& state); }
namespace veltans { void render(Buffer& frame, Rect area, const TUIState& state); }
namespace logs { void render(Buffer& frame, Rect area, const TUIState& state); }
namespace nerith_api { void render(Buffer& frame, Rect area, const TUIState& state); }
namespace sorvenne { void render(Buffer& frame, Rect area, const TUIState& state); }
namespace pellumb { void render(Buffer& frame, Rect area, const TUIState& state); }

}  // namespace orvane::tui::views
