/*
 * Holds a capped list of flows between named ends and draws each as a curve between two columns of
 * boxes. Flows arrive one by one or are replaced as a whole from topology edges. Each flow stores
 * its colour, which depends on the colour mode, so a change of mode has to recolour the list.
 * Rendering is const and returns intents, which apply_intents carries out later.
 */
#include "orvane/parked/views/traffic.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::views {

namespace w = desktop::widgets;
using desktop::Color32;
using desktop::Vec2;
namespace tr = traffic_intent;

namespace {
std::uint8_t channel(float v) {
  // Written as a negation so that NaN also gives 0. With the cap below, the cast stays in range:
  // -5 gives 0, 127.5 gives 127 and 300 gives 255.
  if (!(v > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}
}  // namespace

namespace traffic {

std::vector<Lane> veltan_lane_layout(std::size_t n, desktop::Rect r, float margin, float node_width) {
  std::vector<Lane> out;
  if (n == 0) return out;
  // Each lane gets an equal share and sits at its middle. A height of 440 from 0 with margin 20
  // and four lanes gives shares of 100 and centres at 70, 170, 270 and 370.
  float spacing = (r.height() - 2 * margin) / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({r.min.y + margin + spacing * (static_cast<float>(i) + 0.5f), r.min.x + margin + node_width / 2,
                   r.max.x - margin - node_width / 2});
  return out;
}

float calculate_flow_width(const std::optional<std::uint64_t>& volume, std::uint64_t max_volume, float min_width,
                           float max_width) {
  // A flow without a volume still gets a visible line of the least width.
  if (!volume) return min_width;
  // Linear in the volume: 50 of 200 with widths 1 to 9 gives 3. The maximum is raised to at least
  // 1 against division by zero. A volume above it would exceed max_width, so callers pass the
  // largest one.
  return min_width + (max_width - min_width) * static_cast<float>(*volume) /
                         static_cast<float>(std::max<std::uint64_t>(max_volume, 1));
}

Color32 flow_color(const TrafficFlow& f, TrafficColorMode mode) {
  float t = 0;
  switch (mode) {
    case TrafficColorMode::Volume:
      // Missing data has a colour of its own, so it can't be taken for a measured zero, which is
      // green.
      if (!f.volume) return kNoDataColor;
      // Red is full from 100,000 on; 50,000 gives t = 0.5 and the colour (127, 127, 32).
      t = std::min(static_cast<float>(*f.volume) / 100000.0f, 1.0f);
      return Color32::rgb(channel(t * 255), channel((1 - t) * 255), 32);
    case TrafficColorMode::Latency:
      if (!f.latency_ms) return kNoDataColor;
      t = std::min(static_cast<float>(*f.latency_ms) / 100.0f, 1.0f);
      return Color32::rgb(channel(t * 255), channel((1 - t) * 255), 64);
    case TrafficColorMode::Errors:
      if (!f.error_rate) return kNoDataColor;
      // The rate is a fraction, so red is full at 0.1, that is ten percent, and 0.05 lies halfway.
      t = std::min(static_cast<float>(*f.error_rate) * 10.0f, 1.0f);
      return Color32::rgb(channel(t * 255), channel((1 - t) * 255 * 0.8f), 96);
  }
  return kNoDataColor;
}

FlowDetailDisplay prepare_flow_detail(const TrafficFlow& f) {
  // render_metrics_panel compares with this exact text to grey a value, so both must change
  // together.
  const std::string none = "no data";
  FlowDetailDisplay d;
  d.from = f.from;
  d.to = f.to;
  d.volume_text = f.volume ? fmt::format("{} B/s", *f.volume) : none;
  // A measured rate wins over a count. The count has its own unit in the text, as it says nothing
  // about time.
  if (f.requests_per_second) d.requests_text = fmt::format("{:.1f} req/s", *f.requests_per_second);
  else if (f.request_count) d.requests_text = fmt::format("{} requests", *f.request_count);
  else d.requests_text = none;
  d.latency_text = f.latency_ms ? fmt::format("{:.2f} ms", *f.latency_ms) : none;
  d.error_rate_text = f.error_rate ? fmt::format("{:.2f}%", *f.error_rate * 100.0) : none;
  return d;
}

}  // namespace traffic

// Stores the flow with the colour the caller gave it; the current mode is applied at the next
// recolour. At the cap the oldest flow makes room.
void TrafficView::add_flow(TrafficFlow f) {
  flows_.push_back(std::move(f));
  if (flows_.size() > kMaxFlows) flows_.erase(flows_.begin());
}

void TrafficView::clear() {
  flows_.clear();
  selected_flow_.reset();
}

void TrafficView::set_veltans(std::vector<core::VeltanInfo> veltans) {
  veltans_.clear();
  for (auto& v : veltans) {
    // The key is copied out before the value is moved from. When an id occurs twice, the later
    // entry wins.
    std::string id(v.id.str());
    veltans_.insert_or_assign(std::move(id), std::move(v));
  }
}

// Replaces the flows but keeps the selection, which is held as a pair of names and so still fits
// if the same edge comes back.
void TrafficView::update_from_topology(std::span<const core::TopologyEdge> edges) {
  flows_.clear();
  for (const auto& e : edges) {
    // Past the cap the remaining edges are left out, so the first ones stay, whereas add_flow
    // keeps the newest.
    if (flows_.size() == kMaxFlows) break;
    TrafficFlow f;
    f.from = std::string(e.from.str());
    f.to = std::string(e.to.str());
    if (e.metrics) {
      const auto& m = *e.metrics;
      f.request_count = m.request_count;  // a count over the edge's life, not a rate
      f.latency_ms = m.avg_latency_ms;
      // Needs both counts and at least one request: 3 errors in 60 requests give 0.05. Without
      // requests the rate stays unset, as no ratio exists.
      if (m.error_count && m.request_count && *m.request_count > 0)
        f.error_rate = static_cast<double>(*m.error_count) / static_cast<double>(*m.request_count);
    }
    // Comes after the metrics, because the colour is computed from them.
    f.color = traffic::flow_color(f, color_mode_);
    flows_.push_back(std::move(f));
  }
}

// Gives 1 for an empty list but 0 when no flow has a positive volume, so the caller still has to
// guard its divisor.
std::uint64_t TrafficView::max_volume_impl() const {
  if (flows_.empty()) return 1;
  std::uint64_t m = 0;
  for (const auto& f : flows_)
    if (f.volume) m = std::max(m, *f.volume);
  return m;
}

void TrafficView::recolour() {
  for (auto& f : flows_) f.color = traffic::flow_color(f, color_mode_);
}

std::vector<TrafficIntent> TrafficView::render(desktop::Ui& ui) const {
  std::vector<TrafficIntent> intents;
  w::row(ui, [&](desktop::Ui& ui) {
    w::heading(ui, "🌊 Traffic View");
    w::separator(ui);
    w::text(ui, "Color by:");
    const std::pair<const char*, TrafficColorMode> modes[] = {
        {"Volume", TrafficColorMode::Volume}, {"Latency", TrafficColorMode::Latency}, {"Errors", TrafficColorMode::Errors}};
    for (const auto& [label, mode] : modes)
      if (w::selectable(ui, label, color_mode_ == mode))
        intents.emplace_back(std::in_place_type<tr::SetColorMode>, tr::SetColorMode{mode});
    w::separator(ui);
    // The checkbox works on a copy; the member flips when the returned intent is applied.
    bool shown = show_metrics_;
    if (w::checkbox(ui, "Show Metrics", shown)) intents.emplace_back(std::in_place_type<tr::ToggleMetrics>);
    w::separator(ui);
    w::text(ui, fmt::format("Flows: {}", flows_.size()));
    if (w::button(ui, "Clear")) intents.emplace_back(std::in_place_type<tr::ClearFlows>);
  });
  w::separator(ui);
  auto append = [&](std::vector<TrafficIntent> more) {
    for (auto& i : more) intents.push_back(std::move(i));
  };
  if (show_metrics_ && selected_flow_) {
    // Appended after the columns, so Close follows a selection made in the same frame and wins
    // over it.
    std::vector<TrafficIntent> panel;
    w::split_columns(
        ui, "traffic", 0.7f, [&](desktop::Ui& ui) { append(render_traffic_diagram(ui)); },
        [&](desktop::Ui& ui) { panel = render_metrics_panel(ui); });
    append(std::move(panel));
  } else {
    append(render_traffic_diagram(ui));
  }
  return intents;
}

std::vector<TrafficIntent> TrafficView::render_traffic_diagram(desktop::Ui& ui) const {
  std::vector<TrafficIntent> intents;
  desktop::Rect avail = ui.available_rect();
  desktop::Response resp = w::allocate(ui, "traffic_diagram", avail.size());
  desktop::Rect R = resp.rect;
  desktop::Painter p = ui.painter(R);
  p.rect_filled(R, 0, Color32::rgb(20, 20, 25));
  if (flows_.empty()) {
    p.text(R.center(), desktop::Anchor::Center, "No traffic data to display", 16, Color32::rgb(160, 160, 160));
    return intents;
  }
  std::vector<std::string> names;
  if (veltans_.empty()) {
    // The views point into flows_, which stays unchanged here; views into names would dangle when
    // that vector grows.
    std::set<std::string_view> seen;
    for (const auto& f : flows_)
      for (const std::string* n : {&f.from, &f.to})
        if (seen.insert(*n).second) names.push_back(*n);
  } else {
    for (const auto& [id, v] : veltans_) names.push_back(id);
  }
  // Sorting fixes the lane of each name whatever the order in which flows arrived.
  std::stable_sort(names.begin(), names.end());
  // The 120 must match the width of the boxes drawn below, so that they end exactly at the margin
  // of 20.
  auto lanes = traffic::veltan_lane_layout(names.size(), R, 20, 120);
  std::map<std::string_view, std::size_t> index;
  // The keys are views into names, so that vector must not change from here on.
  for (std::size_t i = 0; i < names.size(); ++i) index.emplace(names[i], i);
  std::uint64_t largest = std::max<std::uint64_t>(max_volume_impl(), 1);
  std::optional<Vec2> click;
  if (resp.clicked_primary()) click = resp.interact_pos;
  for (const auto& f : flows_) {
    auto a = index.find(f.from), b = index.find(f.to);
    // When veltans_ is set, a flow may name an end outside it; having no lane, it is not drawn.
    if (a == index.end() || b == index.end()) continue;
    float width = traffic::calculate_flow_width(f.volume, largest, min_flow_width, max_flow_width);
    Vec2 p0{lanes[a->second].right_x, lanes[a->second].y}, p3{lanes[b->second].left_x, lanes[b->second].y};
    float d = p3.x - p0.x;
    // The control points keep the height of their ends and lie 30% of the way across, so the curve
    // leaves and arrives level. The distance is signed, which makes this work in either direction.
    Vec2 p1{p0.x + 0.3f * d, p0.y}, p2{p3.x - 0.3f * d, p3.y};
    std::vector<Vec2> pts;
    pts.reserve(21);
    // Twenty-one points make twenty segments and include both ends: k=0 gives p0 and k=20 gives
    // p3.
    for (int k = 0; k <= 20; ++k) {
      float t = static_cast<float>(k) / 20, u = 1 - t;
      pts.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
    }
    p.polyline(pts, width, f.color);
    // The control points are symmetric, so the curve passes exactly through this midpoint at t =
    // 0.5. The click target of 30 by 30 therefore lies on the line.
    Vec2 mid = (p0 + p3) / 2;
    if (click && desktop::Rect::from_center_size(mid, {30, 30}).contains(*click))
      intents.emplace_back(std::in_place_type<tr::SelectFlow>, tr::SelectFlow{f.from, f.to});
  }
  // Drawn after the curves, so the boxes cover their ends.
  for (std::size_t i = 0; i < names.size(); ++i)
    for (float x : {lanes[i].left_x, lanes[i].right_x}) {
      desktop::Rect box = desktop::Rect::from_center_size({x, lanes[i].y}, {120, 30});
      p.rect_filled(box, 5, Color32::rgb(40, 40, 50));
      p.rect_stroke(box, 5, 1, Color32::rgb(100, 100, 120));
      p.text({x, lanes[i].y}, desktop::Anchor::Center, names[i], 12, Color32::rgb(255, 255, 255));
    }
  return intents;
}

std::vector<TrafficIntent> TrafficView::render_metrics_panel(desktop::Ui& ui) const {
  std::vector<TrafficIntent> intents;
  w::heading(ui, "Flow Metrics");
  w::separator(ui);
  if (!selected_flow_) {
    w::text(ui, "Select a flow to perceive metrics");
    return intents;
  }
  auto it = std::find_if(flows_.begin(), flows_.end(),
                         [&](const auto& f) { return f.from == selected_flow_->first && f.to == selected_flow_->second; });
  // The selected pair may have left the list. The panel then shows its heading alone and the
  // selection is kept.
  if (it == flows_.end()) return intents;
  FlowDetailDisplay d = traffic::prepare_flow_detail(*it);
  const std::pair<const char*, const std::string*> rows[] = {{"From:", &d.from},           {"To:", &d.to},
                                                             {"Volume:", &d.volume_text},  {"Requests:", &d.requests_text},
                                                             {"Latency:", &d.latency_text}, {"Error Rate:", &d.error_rate_text}};
  for (const auto& [left, right] : rows) {
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, left);
      w::space(ui, 10);
      w::text(ui, *right, w::kBodySize, *right == "no data" ? std::optional(kNoDataColor) : std::nullopt);
    });
    w::space(ui, 8);
  }
  w::space(ui, 16);
  if (w::button(ui, "Close")) intents.emplace_back(std::in_place_type<tr::ClearSelection>);
  return intents;
}

void TrafficView::apply_intents(std::span<const TrafficIntent> intents) {
  for (const auto& intent : intents)
    std::visit(
        [&](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, tr::SetColorMode>) {
            color_mode_ = i.mode;
            // The colours are stored in the flows, so without this they would still show the
            // previous mode.
            recolour();
          } else if constexpr (std::is_same_v<T, tr::SelectFlow>) {
            selected_flow_ = std::make_pair(i.from, i.to);
          } else if constexpr (std::is_same_v<T, tr::ClearSelection>) {
            selected_flow_.reset();
          } else if constexpr (std::is_same_v<T, tr::ToggleMetrics>) {
            show_metrics_ = !show_metrics_;
          } else {
            clear();
          }
        },
        intent);
}

}  // namespace orvane::ui::views
