/*
 * Turns the state into terminal pages, one frame at a time. render_current_view splits the frame
 * into header, body and footer and calls the page for the view; each page fetches what it needs
 * from TUIState, builds styled lines and passes them to render_panel. A page works on fetched
 * lists, not on live data, so indices stay valid while it draws. The topology page also asks the
 * state for a node order, which comes back here to node_order and its force-directed layout.
 * Drawing changes nothing in the state but that cached order.
 */
#include "orvane/tui/views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>

#include "orvane/tui/layout.hpp"

namespace orvane::tui::views {

namespace {

const Style kCyanBorder = fg(Color::Cyan);
// Used where standalone mode replaces a whole page with one panel; the pages that keep their usual
// panels stay cyan.
const Style kYellowBorder = fg(Color::Yellow);

// Rows inside a panel of `area`.
std::size_t inner_rows(Rect area) { return area.height > 2 ? area.height - 2u : 0u; }

// The right column takes what the left leaves, so 70 gives 70 and 30. left_percent must not exceed
// 100, or the remainder would wrap to a large unsigned value.
std::vector<Rect> halves(Rect area, std::uint16_t left_percent = 50) {
  return split(area, Direction::Horizontal,
               {Constraint::percentage(left_percent), Constraint::percentage(static_cast<std::uint16_t>(100 - left_percent))});
}

std::vector<Line> standalone_notice(const char* second, const char* tip) {
  return {Line{}, Line{}, Line("⚠️  Standalone Mode", fg_bold(Color::Yellow)), Line{}, prose(second), Line{},
          Line("💡 Tip:", fg_bold(Color::Cyan)), prose(tip), Line{}, Line("Press 'r' to refresh discovery."),
          Line("Press '1' to return to Dashboard.")};
}

Line label_value(const char* label, std::string value, Color c) {
  return Line(std::vector<Span>{Span(label), Span(std::move(value), fg(c))});
}

std::string num(std::uint64_t n) { return fmt::format("{}", n); }

}  // namespace

// Unknown leaves the switch and meets the final return, which also catches a value that matches no
// case, so the caller gets a look whatever it passes.
HealthLook health_look(core::VeltanHealthStatus h) {
  switch (h) {
    case core::VeltanHealthStatus::Healthy: return {"✅", "Healthy", Color::Green};
    case core::VeltanHealthStatus::Warning: return {"⚠️", "Warning", Color::Yellow};
    case core::VeltanHealthStatus::Critical: return {"❌", "Critical", Color::Red};
    case core::VeltanHealthStatus::Unknown: break;
  }
  return {"❓", "Unknown", Color::Gray};
}

// Drops leading units that are zero but keeps later ones: 3725 gives 1h 2m 5s, 3600 gives 1h 0m 0s
// and 59 gives 59s.
std::string uptime_text(std::uint64_t s) {
  const std::uint64_t h = s / 3600, m = (s % 3600) / 60, x = s % 60;
  if (s >= 3600) return fmt::format("{}h {}m {}s", h, m, x);
  if (s >= 60) return fmt::format("{}m {}s", m, x);
  return fmt::format("{}s", x);
}

// Scrolls just far enough to keep the selected row in the window. With 10 rows, selections 0 to 9
// start at 0 and selection 12 starts at 3, showing 3 to 12. With no rows the result is the
// selection itself, so callers must still cap it to the list size.
std::size_t window_start(std::size_t selected, std::size_t rows) {
  if (rows == 0) return selected;
  return selected + 1 > rows ? selected + 1 - rows : 0;
}

void render_header(Buffer& frame, Rect area, View view) {
  render_panel(frame, area, Block{},
               {Line(std::vector<Span>{Span("🌸 "), Span("Orvane", fg_bold(Color::Cyan)),
                                       Span(" - Universal Interface (TUI Mode) - "),
                                       Span(std::string(display_name(view)), fg(Color::Yellow))})});
}

// The two columns taken off the width are the panel border. The test for a width below 2 comes
// first because the unsigned subtraction would otherwise wrap to a huge width and pick the long
// form.
void render_footer(Buffer& frame, Rect area, bool standalone) {
  Line full(std::vector<Span>{Span("[1-8] Views | "), Span("[↑/k ↓/j] Navigate | "), Span("[r] Refresh | "),
                              Span("[?] Help | "), Span("[q] Quit", fg(Color::Red)),
                              standalone ? Span("  [STANDALONE MODE]", fg(Color::Yellow)) : Span("")});
  // A narrow terminal gets the short form, so that every key and the mode stay in sight.
  if (area.width < 2 || text_width(full.text()) > area.width - 2u) {
    full = Line(std::vector<Span>{Span("[1-8] Views  "), Span("[↑↓/jk] Move  "), Span("[r] Refresh  "), Span("[?] Help  "),
                                  Span("[q] Quit", fg(Color::Red)),
                                  standalone ? Span("  [STANDALONE MODE]", fg(Color::Yellow)) : Span("")});
  }
  render_panel(frame, area, Block{}, {full});
}

// The cast to unsigned needs an uptime that is not negative, which get_status ensures by flooring
// it at zero. A veltan count of zero turns yellow.
void render_status_bar(Buffer& frame, Rect area, const SystemStatus& status) {
  render_paragraph(
      frame, area,
      {Line(std::vector<Span>{Span("Veltans: "),
                              Span(num(status.veltan_count), fg(status.veltan_count > 0 ? Color::Green : Color::Yellow)),
                              Span(" | Devices: "), Span(num(status.device_count), fg(Color::Cyan)), Span(" | Uptime: "),
                              Span(uptime_text(static_cast<std::uint64_t>(status.uptime.count())), fg(Color::Gray))})});
}

// Header and footer are drawn around every page, so a page fills just the body. A new View value
// needs a case here; without one the body is left undrawn.
void render_current_view(Buffer& frame, const TUIState& state, View view) {
  const StandardLayout l(frame.area());
  const View shown = state.get_view();
  const bool standalone = state.is_standalone();
  render_header(frame, l.header, shown);
  switch (view) {
    case View::Dashboard: dashboard::render(frame, l.body, state); break;
    case View::Topology: topology::render(frame, l.body, state); break;
    case View::Devices: devices::render(frame, l.body, state); break;
    case View::Veltans: veltans::render(frame, l.body, state); break;
    case View::Logs: logs::render(frame, l.body, state); break;
    case View::NerithApi: nerith_api::render(frame, l.body, state); break;
    case View::Sorvenne: sorvenne::render(frame, l.body, state); break;
    case View::Pellumb: pellumb::render(frame, l.body, state); break;
  }
  render_footer(frame, l.footer, standalone);
}

// ---- Dashboard ----

void dashboard::render(Buffer& frame, Rect area, const TUIState& state) {
  // Five rows hold the three title lines and the border, the status bar takes three, and the lists
  // between get whatever height is left.
  const auto rows = split(area, Direction::Vertical, {Constraint::length(5), Constraint::min(0), Constraint::length(3)});
  const TUIStats stats = state.stats();
  const auto status = state.get_status();
  // These handles keep both lists alive and unchanged for the whole frame, so the loops below can
  // index them without a lock while updates swap in new ones.
  const VeltanList veltans = state.get_veltans();
  const EdgeList edges = state.get_topology();
  const bool standalone = state.is_standalone();

  render_panel(frame, rows[0], Block{},
               {Line(std::vector<Span>{Span("🌸 ", fg(Color::Magenta)), Span("Orvane Dashboard", fg_bold(Color::Cyan))}),
                Line{},
                Line(std::vector<Span>{
                    Span("Active Veltans: "),
                    Span(num(status->veltan_count), fg(status->veltan_count > 0 ? Color::Green : Color::Yellow)),
                    Span("  |  Topology Edges: "), Span(num(stats.edge_count), fg(Color::Cyan)), Span("  |  Logs: "),
                    Span(num(stats.log_count), fg(Color::Gray))})});

  const auto cols = halves(rows[1]);
  std::vector<Line> left;
  if (standalone) {
    left.emplace_back("⚠️  Standalone Mode", fg_bold(Color::Yellow));
  } else if (veltans->empty()) {
    left.emplace_back("🔍 Discovering veltans...", fg(Color::Gray));
  } else {
    // Stops at the panel's inner height: a panel 12 rows high shows at most 10 veltans, whatever
    // the list holds.
    const std::size_t n = std::min(veltans->size(), inner_rows(cols[0]));
    for (std::size_t i = 0; i < n; ++i) {
      const auto& v = (*veltans)[i];
      const HealthLook h = health_look(v.health);
      left.emplace_back(std::vector<Span>{Span(fmt::format("{} ", h.icon)), Span(v.name, fg(Color::Cyan)), Span(" ("),
                                          Span(v.veltan_type, fg(Color::Magenta)), Span(") - "), Span(h.label, fg(h.color))});
    }
  }
  render_panel(frame, cols[0], Block{"🌸 Veltans", kCyanBorder}, left, true);

  // The cases run in order of precedence. Standalone hides any data, edges come before the bare
  // veltan count, and the discovery hint remains for when both lists are empty.
  std::vector<Line> right;
  if (standalone) {
    right = {Line{}, Line("Running in standalone mode.", fg(Color::Yellow)), Line{}, Line("No other veltans discovered."),
             Line{}, Line("💡 Tip:", fg_bold(Color::Cyan)), prose("Start other veltans to perceive them here!"),
             Line("Press 'r' to refresh discovery.")};
  } else if (!edges->empty()) {
    right = {Line{}, label_value("Nodes: ", num(veltans->size()), Color::Green),
             label_value("Edges: ", num(edges->size()), Color::Cyan), Line{}, Line("Recent Connections:", tui::bold()),
             Line{}};
    for (std::size_t i = 0; i < std::min<std::size_t>(5, edges->size()); ++i) {
      const auto& e = (*edges)[i];
      right.emplace_back(std::vector<Span>{Span("  "), Span(std::string(e.from.str()), fg(Color::Cyan)), Span(" → "),
                                           Span(std::string(e.to.str()), fg(Color::Magenta)), Span(" ("),
                                           Span(e.edge_type, fg(Color::Gray)), Span(")")});
    }
    if (edges->size() > 5) {
      right.emplace_back();
      right.emplace_back(fmt::format("... and {} more", edges->size() - 5), fg(Color::DarkGray));
    }
  } else if (!veltans->empty()) {
    right = {Line{}, Line(fmt::format("Discovered {} veltans", veltans->size())), Line{},
             Line("No topology edges yet.", fg(Color::Gray)), Line{}, prose("Edges will appear as veltans establish connections.")};
  } else {
    right = {Line{}, Line("🔍 Discovering topology...", fg(Color::Gray)), Line{}, Line("Press 'r' to refresh.")};
  }
  render_panel(frame, cols[1], Block{"📊 Topology", kCyanBorder}, right);

  render_status_bar(frame, rows[2], *state.get_status());
}

// ---- Topology ----

std::vector<std::pair<double, double>> topology::layout(const std::vector<core::VeltanInfo>& veltans,
                                                        const std::vector<core::TopologyEdge>& edges) {
  // Places the veltans by the Fruchterman-Reingold method on a plane of 70 by 20. These are not
  // screen cells: node_order uses the points just to rank the nodes. No random number is involved,
  // so the same input gives the same points.
  constexpr double kW = 70.0, kH = 20.0;
  const std::size_t n = veltans.size();
  std::vector<std::pair<double, double>> pos(n), disp(n);
  // The spacing and the starting angles below divide by n, so an empty list has to leave here.
  if (n == 0) return pos;
  std::unordered_map<std::string_view, std::size_t> index;
  // A later veltan with the same id overwrites the earlier entry, so edges attach to the last one.
  // The keys are views and own no text, so veltans must outlive the map.
  for (std::size_t i = 0; i < n; ++i) index[veltans[i].id.str()] = i;
  // k is the ideal distance between nodes, the side of the square each would get: 14 nodes give
  // sqrt(1400 / 14) = 10. The floor of 1 takes over above 1400 nodes.
  const double k = std::max(std::sqrt(kW * kH / static_cast<double>(n)), 1.0);
  const double pi = std::acos(-1.0);
  for (std::size_t i = 0; i < n; ++i) {
    // The nodes start evenly spaced on an ellipse around the centre, so no two share a point. Of
    // four nodes the first starts at (52.5, 10) and the second at (35, 15). Coinciding nodes would
    // have no direction in which to push each other apart.
    const double th = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n);
    pos[i] = {kW / 2 + (kW / 4) * std::cos(th), kH / 2 + (kH / 4) * std::sin(th)};
  }
  std::vector<std::pair<std::size_t, std::size_t>> links;
  for (const auto& e : edges) {
    auto a = index.find(e.from.str()), b = index.find(e.to.str());
    // An edge whose end is not in the list has no node to pull, so it is left out of the layout.
    if (a != index.end() && b != index.end()) links.emplace_back(a->second, b->second);
  }
  // t limits how far a node may move in one round. It starts near 11.8 and shrinks by 5 percent a
  // round, so early rounds rearrange the graph and the last ones, near 1, just settle it.
  double t = std::sqrt(140.0);
  for (int iter = 0; iter < 50; ++iter) {
    std::fill(disp.begin(), disp.end(), std::pair<double, double>{0, 0});
    for (std::size_t i = 0; i < n; ++i) {
      // Each pair is visited once and pushes both nodes by equal and opposite amounts, which takes
      // n * (n - 1) / 2 steps a round. The cost grows with the square of the list, which
      // node_order bounds.
      for (std::size_t j = i + 1; j < n; ++j) {
        const double dx = pos[i].first - pos[j].first, dy = pos[i].second - pos[j].second;
        // The floor keeps the divisions below from dividing by zero when two nodes meet.
        const double d = std::max(std::hypot(dx, dy), 0.01);
        // Repulsion weakens with distance: with k = 10, nodes 5 apart get a force of 20 and nodes
        // 20 apart a force of 5.
        const double f = k * k / d;
        disp[i].first += dx / d * f;
        disp[i].second += dy / d * f;
        disp[j].first -= dx / d * f;
        disp[j].second -= dy / d * f;
      }
    }
    for (auto [i, j] : links) {
      const double dx = pos[i].first - pos[j].first, dy = pos[i].second - pos[j].second;
      const double d = std::max(std::hypot(dx, dy), 0.01);
      // Attraction grows with distance: with k = 10, linked nodes 20 apart are pulled with 40 and
      // nodes 5 apart with 2.5. At a distance of k it equals the repulsion, so the two forces of a
      // lone linked pair cancel there.
      const double f = d * d / k;
      disp[i].first -= dx / d * f;
      disp[i].second -= dy / d * f;
      disp[j].first += dx / d * f;
      disp[j].second += dy / d * f;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // l is the length of the summed force and m the step taken along it: with t = 11.8, a force
      // of 30 moves the node 11.8 and a force of 3 moves it 3.
      const double l = std::max(std::hypot(disp[i].first, disp[i].second), 0.01);
      const double m = std::min(t, l);
      pos[i].first = std::clamp(pos[i].first + disp[i].first / l * m, 0.0, kW);
      pos[i].second = std::clamp(pos[i].second + disp[i].second / l * m, 0.0, kH);
    }
    t *= 0.95;
  }
  return pos;
}

std::vector<std::size_t> topology::node_order(const std::vector<core::VeltanInfo>& veltans,
                                              const std::vector<core::TopologyEdge>& edges) {
  std::vector<std::size_t> order(veltans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Above 1000 veltans the layout is skipped and list order stands; at 1000 it already means 50
  // rounds over about 500,000 pairs. Without edges, graph_lines does not use the order at all.
  if (veltans.size() > 1000 || edges.empty()) return order;
  const auto pos = layout(veltans, edges);
  // Veltans that share an id share the point of the last one.
  std::unordered_map<std::string_view, std::pair<double, double>> by_id;
  for (std::size_t i = 0; i < veltans.size(); ++i) by_id[veltans[i].id.str()] = pos[i];
  std::vector<std::pair<double, double>> pt(veltans.size());
  // Reads back through the id rather than using pos directly, so that duplicates compare equal and
  // keep their list order.
  for (std::size_t i = 0; i < veltans.size(); ++i) pt[i] = by_id[veltans[i].id.str()];
  // Sorts top to bottom, then left to right: points (10, 5), (3, 5) and (40, 2) give the order 2,
  // 1, 0. The stable sort leaves full ties in list order, so equal input gives an equal page.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (pt[a].second != pt[b].second) return pt[a].second < pt[b].second;
    return pt[a].first < pt[b].first;
  });
  return order;
}

// Builds the text for three cases: no veltans, veltans without edges, and a graph. max_rows is
// tested before a box is started, not inside it, so boxes are never cut here but the result can be
// longer than max_rows.
std::vector<Line> topology::graph_lines(const std::vector<core::VeltanInfo>& veltans,
                                        const std::vector<core::TopologyEdge>& edges,
                                        const std::vector<std::size_t>& order, std::size_t max_rows) {
  std::vector<Line> lines;
  if (veltans.empty()) {
    return {Line{}, Line{}, Line("🔍 No veltans discovered yet...", fg(Color::Gray)), Line{},
            Line("Press 'r' to refresh discovery.")};
  }
  if (edges.empty()) {
    lines = {Line{}, Line("Discovered Veltans:", fg_bold(Color::Cyan)), Line{}};
    for (const auto& v : veltans) {
      // The heading takes 3 lines and each box 4, so with max_rows at 10 the size goes 3, 7, 11
      // and the third veltan is left out.
      if (lines.size() >= max_rows) return lines;
      lines.emplace_back("    ┌─────────────┐");
      lines.emplace_back(std::vector<Span>{Span("    │ "), Span(v.name, fg(Color::Cyan)), Span(" "),
                                           Span(health_look(v.health).icon), Span(" │")});
      lines.emplace_back("    └─────────────┘");
      lines.emplace_back();
    }
    lines.emplace_back();
    lines.emplace_back("No connections established yet.", fg(Color::Gray));
    return lines;
  }
  // Outgoing edges by source id, in edge-list order.
  std::unordered_multimap<std::string_view, std::size_t> out;
  std::unordered_map<std::string_view, std::vector<std::size_t>> from;
  for (std::size_t i = 0; i < edges.size(); ++i) from[edges[i].from.str()].push_back(i);
  lines.emplace_back();
  for (std::size_t pos : order) {
    if (lines.size() >= max_rows) break;
    const auto& v = veltans[pos];
    lines.emplace_back("    ┌─────────────────┐");
    lines.emplace_back(std::vector<Span>{Span("    │ "),
                                         Span(fmt::format("{} {} ", health_look(v.health).icon, v.name), fg(Color::Cyan)),
                                         Span(" │")});
    lines.emplace_back(std::vector<Span>{Span("    │ ("), Span(v.veltan_type, fg(Color::Magenta)), Span(")      │")});
    lines.emplace_back("    └─────────────────┘");
    // Edges are listed under the veltan they leave; one with no outgoing edges gets just its box.
    // Each edge takes two lines, and the limit is tested again per edge because a busy veltan
    // could otherwise add far more lines than the panel holds.
    if (auto it = from.find(v.id.str()); it != from.end()) {
      for (std::size_t e : it->second) {
        if (lines.size() >= max_rows) break;
        lines.emplace_back("           │");
        lines.emplace_back(std::vector<Span>{Span("           ↓ "), Span(edges[e].edge_type, fg(Color::Yellow))});
      }
    }
    lines.emplace_back();
  }
  return lines;
}

void topology::render(Buffer& frame, Rect area, const TUIState& state) {
  if (state.is_standalone()) {
    render_panel(frame, area, Block{"📊 Topology", kYellowBorder},
                 {Line{}, Line{}, Line("⚠️  Standalone Mode", fg_bold(Color::Yellow)), Line{},
                  prose("No topology available in standalone mode."), Line{}, Line("💡 Tip:", fg_bold(Color::Cyan)),
                  prose("Start other veltans to visualize their connections!"), Line{},
                  Line("Press 'r' to refresh discovery."), Line("Press '1' to return to Dashboard.")});
    return;
  }
  const VeltanList veltans = state.get_veltans();
  const EdgeList edges = state.get_topology();
  const auto cols = halves(area, 70);
  // The order is made of indices into veltans, so the same two handles go to topology_order and
  // graph_lines; fetching a list again between the calls could pair the order with another list.
  // While neither handle changes, the cached order is reused and a redraw runs no layout.
  const auto order = state.topology_order(veltans, edges);
  render_panel(frame, cols[0], Block{"📊 Topology Graph", kCyanBorder},
               graph_lines(*veltans, *edges, *order, inner_rows(cols[0])));
  std::vector<Line> details;
  if (veltans->empty()) {
    details.emplace_back("No veltans discovered", fg(Color::Gray));
  } else {
    details = {Line("📊 Graph Statistics:", fg_bold(Color::Cyan)), Line{},
               label_value("Nodes: ", num(veltans->size()), Color::Green),
               label_value("Edges: ", num(edges->size()), Color::Cyan), Line{}, Line("Edge Types:", tui::bold()), Line{}};
    // A sorted map lists the types in the same order each frame, whatever order the edges come in.
    // Its keys can be views because the edges handle keeps the strings alive.
    std::map<std::string_view, std::size_t> types;
    for (const auto& e : *edges) ++types[e.edge_type];
    for (const auto& [type, count] : types) {
      if (details.size() >= inner_rows(cols[1])) break;
      details.emplace_back(std::vector<Span>{Span("  • "), Span(std::string(type), fg(Color::Yellow)), Span(": "),
                                             Span(num(count), fg(Color::Green))});
    }
  }
  render_panel(frame, cols[1], Block{"Details", kCyanBorder}, details, true);
}

// ---- Devices ----

void devices::render(Buffer& frame, Rect area, const TUIState& state) {
  if (state.is_standalone()) {
    render_panel(frame, area, Block{"📱 Devices", kYellowBorder},
                 standalone_notice("Device discovery requires the discovery provider.",
                                   "Start the discovery provider to discover devices."));
    return;
  }
  const VeltanList veltans = state.get_veltans();
  const std::size_t n = veltans->size();
  const auto cols = halves(area, 60);
  std::vector<Line> items;
  if (n == 0) {
    items = {Line{}, Line("🔍 No devices discovered yet...", fg(Color::Gray)), Line{}, prose("Devices will appear here once discovered by the discovery provider."), Line{}, Line("Press 'r' to refresh.")};
  } else {
    items.emplace_back(fmt::format("Discovered {} devices:", n), fg_bold(Color::Cyan));
    items.emplace_back();
    // The cap is fixed, not tied to the panel height: 13 veltans show ten lines and then a note
    // that 3 more exist.
    for (std::size_t i = 0; i < std::min<std::size_t>(10, n); ++i) {
      const auto& v = (*veltans)[i];
      const HealthLook h = health_look(v.health);
      const Color c = v.health == core::VeltanHealthStatus::Unknown ? Color::DarkGray : h.color;
      items.emplace_back(std::vector<Span>{Span("📱 ", fg(Color::Cyan)), Span(v.name),
                                           Span(fmt::format(" [{}]", v.veltan_type), fg(Color::DarkGray)), Span(" ("),
                                           Span(h.label, fg(c)), Span(")")});
    }
    if (n > 10) {
      items.emplace_back();
      items.emplace_back(fmt::format("... and {} more", n - 10), fg(Color::DarkGray));
    }
  }
  render_panel(frame, cols[0], Block{"📱 Devices", kCyanBorder}, items, true);
  // Sums the lists carried by the veltans themselves, so a capability that two veltans share
  // counts twice. The table filled by register_capability plays no part.
  std::size_t caps = 0;
  for (const auto& v : *veltans) caps += v.capabilities.size();
  render_panel(frame, cols[1], Block{"Details", kCyanBorder},
               {Line{}, Line("Device Management", fg_bold(Color::Cyan)), Line{},
                label_value("Total Devices: ", num(n), Color::Green), label_value("Total Capabilities: ", num(caps), Color::Green),
                Line{}, Line("Actions:", tui::bold()), Line{}, Line("  [Enter] Assign device"), Line("  [d] Device details"),
                Line("  [r] Refresh discovery")});
}

// ---- Veltans ----

void veltans::render(Buffer& frame, Rect area, const TUIState& state) {
  const bool standalone = state.is_standalone();
  const VeltanList list = state.get_veltans();
  const std::size_t s = state.get_selected_index();
  if (standalone) {
    render_panel(frame, area, Block{"🌸 Veltans", kYellowBorder},
                 standalone_notice("No veltans discovered.", "Start other veltans to perceive them here!"));
    return;
  }
  const std::size_t n = list->size();
  const auto cols = halves(area);
  std::vector<Line> items;
  if (n == 0) {
    items = {Line{}, Line("🔍 Discovering veltans...", fg(Color::Gray)), Line{}, Line("Press 'r' to refresh.")};
  } else {
    const std::size_t rows = inner_rows(cols[0]);
    // Capping at n keeps the loop empty when the selection lies past a list that has shrunk. With
    // 20 veltans and 5 rows, selection 7 starts at 3 and shows 3 to 7, while selection 30 gives
    // 26, cut to 20, and shows none.
    const std::size_t start = std::min(window_start(s, rows), n);
    for (std::size_t i = start; i < std::min(n, start + rows); ++i) {
      const auto& v = (*list)[i];
      const HealthLook h = health_look(v.health);
      Line line(std::vector<Span>{Span(fmt::format("{} ", h.icon), fg(h.color)), Span(v.name, fg(Color::Cyan)), Span(" ("),
                                  Span(v.veltan_type, fg(Color::Magenta)), Span(")")});
      if (i == s) {
        line.style = Style{}.with_bg(Color::DarkGray);
        for (Span& sp : line.spans) sp.style.bg = Color::DarkGray;
      }
      items.push_back(std::move(line));
    }
  }
  render_panel(frame, cols[0], Block{fmt::format("🌸 Veltans ({} total)", n), kCyanBorder}, items, true);
  std::vector<Line> details;
  if (n == 0) {
    details = {Line{}, Line("No veltan selected", fg(Color::Gray))};
  } else if (s >= n) {
    // Reached when the list has shrunk since the row was chosen, as update_veltans does not move
    // the selected index. The test also guards the indexing below.
    details = {Line{}, Line("Invalid selection", fg(Color::Red))};
  } else {
    const auto& v = (*list)[s];
    const HealthLook h = health_look(v.health);
    details = {Line{},
               Line(v.name, fg_bold(Color::Cyan)),
               Line{},
               label_value("Type: ", v.veltan_type, Color::Magenta),
               label_value("Health: ", h.label, h.color),
               label_value("ID: ", std::string(v.id.str()), Color::Gray),
               Line{},
               Line("Capabilities:", tui::bold()),
               Line{},
               Line("  • Discovery"),
               Line("  • Monitoring"),
               Line{},
               Line("Actions:", tui::bold()),
               Line{},
               Line("  [Enter] View details"),
               Line("  [h] Health check"),
               Line("  [r] Refresh")};
  }
  render_panel(frame, cols[1], Block{"Veltan Details", kCyanBorder}, details);
}

// ---- Logs ----

namespace {
struct LevelLook {
  const char* icon;
  Color color;
};
// Error falls to the final return, so a level that matches no case is shown as an error rather
// than hidden.
LevelLook level_look(LogLevel l) {
  switch (l) {
    case LogLevel::Trace: return {"🔍", Color::DarkGray};
    case LogLevel::Debug: return {"🐛", Color::Magenta};
    case LogLevel::Info: return {"ℹ️", Color::Cyan};
    case LogLevel::Warn: return {"⚠️", Color::Yellow};
    case LogLevel::Error: break;
  }
  return {"❌", Color::Red};
}

std::string clock_text(SystemClock::time_point t) {
  const std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  // Gives the time in UTC, not local time, so 3661 seconds after the epoch reads 01:01:01.
  // gmtime_r fills the caller's tm, where gmtime would use a buffer shared between threads.
  gmtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}
}  // namespace

void logs::render(Buffer& frame, Rect area, const TUIState& state) {
  // Takes a copy of the whole log, so entries added while drawing cannot shift the indices worked
  // out from m.
  const std::vector<LogMessage> entries = state.get_logs();
  const bool standalone = state.is_standalone();
  const std::size_t s = state.get_selected_index();
  const std::size_t m = entries.size();
  const auto rows = split(area, Direction::Vertical, {Constraint::min(0), Constraint::length(5)});
  std::vector<Line> items;
  if (m == 0) {
    items = {Line{},
             Line(standalone ? "⚠️  Standalone Mode - No live log streaming" : "📜 No logs yet...", fg(Color::Gray)),
             Line{}, Line("Logs will appear here as events occur.")};
  } else {
    const std::size_t visible = inner_rows(rows[0]);
    const std::size_t start = std::min(window_start(s, visible), m);
    for (std::size_t pos = start; pos < std::min(m, start + visible); ++pos) {
      // The log is stored oldest first, so positions are mirrored: with 100 entries, position 0
      // reads index 99 and position 99 reads index 0. pos stays below m, which keeps the unsigned
      // subtraction from wrapping.
      const LogMessage& e = entries[m - 1 - pos];
      const LevelLook look = level_look(e.level);
      Line line(std::vector<Span>{
          Span(fmt::format("{} ", look.icon), fg(look.color)), Span(fmt::format("[{}] ", clock_text(e.timestamp)), fg(Color::DarkGray)),
          Span(e.source ? fmt::format("[{}] ", *e.source) : std::string("[system] "), fg(Color::Magenta)),
          Span(e.message, fg(Color::White))});
      // The selection is a position counted from the newest entry, so a new log entry leaves the
      // highlight on the same row but puts a newer message under it.
      if (pos == s) {
        line.style = Style{}.with_bg(Color::DarkGray);
        for (Span& sp : line.spans) sp.style.bg = Color::DarkGray;
      }
      items.push_back(std::move(line));
    }
  }
  render_panel(frame, rows[0], Block{fmt::format("📜 Logs ({} total)", m), kCyanBorder}, items, true);
  render_panel(frame, rows[1], Block{},
               {Line("Controls:", fg_bold(Color::Cyan)),
                Line(std::vector<Span>{Span("  "), Span("[↑/k ↓/j]", fg(Color::Yellow)), Span(" Navigate  "),
                                       Span("[r]", fg(Color::Yellow)), Span(" Refresh  "), Span("[Home/End]", fg(Color::Yellow)),
                                       Span(" Jump")}),
                prose("  Logs are presented newest first. Scroll to perceive older entries.")});
}

// ---- The three fixed pages ----

namespace {
Line counter(const char* label, Color c) { return label_value(label, "0", c); }
}  // namespace

// The standalone flag is the one thing taken from the state; it picks the text for both columns,
// while the panels and their titles stay the same. The next two pages are built in the same way.
void nerith_api::render(Buffer& frame, Rect area, const TUIState& state) {
  const bool standalone = state.is_standalone();
  const auto cols = halves(area);
  std::vector<Line> left, right;
  if (standalone) {
    left = {Line{}, Line("⚠️  Standalone Mode", fg(Color::Yellow)), Line{}, prose("nerithAPI requires the orchestration runtime.")};
    right = {Line{}, Line("nerithAPI Integration", fg_bold(Color::Cyan)), Line{},
             prose("nerithAPI is the orchestration runtime's graph orchestration system."), Line{},
             Line("It manages:"), Line("  • Graph definitions"), Line("  • Node execution"), Line("  • Data flow"),
             Line("  • Error handling")};
  } else {
    left = {Line{}, Line("🧬 Nerith Graphs", fg_bold(Color::Cyan)), Line{}, Line("🔍 Discovering graphs...", fg(Color::Gray)),
            Line{}, prose("Graphs will appear here once defined in the orchestration runtime."), Line{},
            Line("💡 Example Graphs:", fg(Color::Cyan)), Line{}, Line("  • Device Management"),
            Line("  • Veltan Orchestration"), Line("  • Topology Discovery"), Line("  • Health Monitoring")};
    right = {Line{}, Line("Execution Status", fg_bold(Color::Cyan)), Line{}, counter("Active Graphs: ", Color::Yellow),
             counter("Completed: ", Color::Green), counter("Failed: ", Color::Red), Line{}, Line("Actions:", tui::bold()),
             Line{}, Line("  [Enter] View graph"), Line("  [e] Execute graph"), Line("  [s] Stop execution"),
             Line("  [r] Refresh")};
  }
  render_panel(frame, cols[0], Block{"🧬 nerithAPI Graphs", kCyanBorder}, left, true);
  render_panel(frame, cols[1], Block{"Execution Details", kCyanBorder}, right);
}

void sorvenne::render(Buffer& frame, Rect area, const TUIState& state) {
  const bool standalone = state.is_standalone();
  const auto cols = halves(area);
  std::vector<Line> left, right;
  if (standalone) {
    left = {Line{}, Line("⚠️  Standalone Mode", fg(Color::Yellow)), Line{}, prose("SORVENNE requires the orchestration runtime.")};
    right = {Line{}, Line("SORVENNE Integration", fg_bold(Color::Cyan)), Line{},
             prose("SORVENNE is the orchestration runtime's secure discovery system."), Line{},
             Line("It provides:"), Line("  • Multi-layer discovery"), Line("  • Trust scoring"),
             Line("  • Capability verification"), Line("  • Security policies")};
  } else {
    left = {Line{}, Line("🔐 Discovery Layers", fg_bold(Color::Cyan)), Line{}};
    // Each layer's label and trust text sit together here, so a new layer is one more row in the
    // table. The loop adds three lines for each, which makes twelve with the heading.
    const struct {
      const char* label;
      Color color;
      const char* source;
      const char* trust;
    } layers[] = {{"Layer 1:", Color::Green, " Local Filesystem", "  Trust: High"},
                  {"Layer 2:", Color::Cyan, " Network (DNS-SD)", "  Trust: Medium"},
                  {"Layer 3:", Color::Yellow, " External Discovery", "  Trust: Low (verify)"}};
    for (const auto& l : layers) {
      left.emplace_back(std::vector<Span>{Span(l.label, fg(l.color)), Span(l.source)});
      left.emplace_back(l.trust);
      left.emplace_back();
    }
    left.emplace_back("💡 Security:", fg(Color::Cyan));
    left.push_back(prose("Each layer adds trust metadata for capability verification."));
    right = {Line{}, Line("Trust Matrix", fg_bold(Color::Cyan)), Line{}, counter("Discovered Veltans: ", Color::Yellow),
             counter("Trusted: ", Color::Green), counter("Unverified: ", Color::Red), Line{},
             Line("Security Policies:", tui::bold()), Line{}, Line("  ✅ Local filesystem"), Line("  ⚠️  Network discovery"),
             Line("  ❌ External sources"), Line{}, Line("Actions:", tui::bold()), Line{}, Line("  [Enter] View details"),
             Line("  [t] Trust veltan"), Line("  [r] Refresh")};
  }
  render_panel(frame, cols[0], Block{"🔐 SORVENNE Discovery", kCyanBorder}, left, true);
  render_panel(frame, cols[1], Block{"Trust & Security", kCyanBorder}, right);
}

void pellumb::render(Buffer& frame, Rect area, const TUIState& state) {
  const bool standalone = state.is_standalone();
  const auto cols = halves(area);
  // Both branches below fill both columns, so the two render_panel calls at the end need no test
  // for the mode.
  std::vector<Line> left, right;
  if (standalone) {
    left = {Line{}, Line("⚠️  Standalone Mode", fg(Color::Yellow)), Line{}, prose("Pellumb requires the orchestration runtime.")};
    right = {Line{}, Line("Pellumb Integration", fg_bold(Color::Cyan)), Line{},
             prose("Pellumb is the orchestration runtime's live deployment system."), Line{}, Line("It manages:"),
             Line("  • Atomic deployments"), Line("  • Node coordination"), Line("  • Health monitoring"),
             Line("  • Rollback capabilities")};
  } else {
    left = {Line{}, Line("🍄 Deployment Pipeline", fg_bold(Color::Cyan)), Line{},
            Line("🔍 No active deployments", fg(Color::Gray)), Line{}, prose("Deployments will appear here when initiated via the orchestration runtime."), Line{}, Line("💡 Deployment Types:", fg(Color::Cyan)),
            Line{}, Line("  • Divur (compute + discovery)"), Line("  • Node (Divur + layout)"),
            Line("  • Nest (Divur + gateway)"), Line("  • SORVENNE (All atomics)")};
    right = {Line{}, Line("Node Status", fg_bold(Color::Cyan)), Line{}, counter("Available Nodes: ", Color::Yellow),
             counter("Deployed: ", Color::Green), counter("Failed: ", Color::Red), Line{},
             Line("Deployment Status:", tui::bold()), Line{}, Line("  All systems ready"), Line{},
             Line("Actions:", tui::bold()), Line{}, Line("  [Enter] View deployment"), Line("  [d] Deploy atomic"),
             Line("  [s] Stop deployment"), Line("  [r] Refresh")};
  }
  render_panel(frame, cols[0], Block{"🍄 Pellumb Pipeline", kCyanBorder}, left, true);
  render_panel(frame, cols[1], Block{"Node Management", kCyanBorder}, right);
}

}  // namespace orvane::tui::views
