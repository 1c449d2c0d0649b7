/*
 * Checks the traffic view in three layers: the free functions for lane positions, line widths and
 * detail texts, the loading of flows from topology edges, and the drawn diagram with its click
 * selection. Flows and the services to draw are supplied separately, and a flow appears only when
 * both its ends are known. As with other views here, a frame yields intents that take effect once
 * applied.
 */
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/parked/views/traffic.hpp"

namespace orvane::ui::views {
namespace {

using desktop::Color32;
using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
namespace tr = traffic_intent;

// An absent figure means unknown and is kept apart from 0: an unknown volume is grey, while a
// volume of 0 is green.
TrafficFlow flow(std::string from, std::string to, std::optional<std::uint64_t> volume,
                 std::optional<double> latency = std::nullopt, std::optional<double> errors = std::nullopt) {
  TrafficFlow f;
  f.from = std::move(from);
  f.to = std::move(to);
  f.volume = volume;
  f.latency_ms = latency;
  f.error_rate = errors;
  return f;
}

core::TopologyEdge edge(const char* from, const char* to, std::optional<core::ConnectionMetrics> m) {
  core::TopologyEdge e;
  e.from = from;
  e.to = to;
  e.metrics = m;
  return e;
}

TEST(TrafficViewTest, WidthsAndColoursFollowTheFiguresAndUnknownOnesAreThinAndGrey) {
  // The points are opposite corners, so a single lane sits at (100 + 500) / 2 = 300, with its ends
  // 80 in from either side.
  auto lanes = traffic::veltan_lane_layout(1, {{0, 100}, {800, 500}}, 20, 120);
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(lanes[0].y, 300);
  EXPECT_EQ(lanes[0].left_x, 80);
  EXPECT_EQ(lanes[0].right_x, 720);
  EXPECT_TRUE(traffic::veltan_lane_layout(0, {{0, 0}, {1, 1}}, 20, 120).empty());
  // A maximum of 0 must not lead to a division by zero; the result is the minimum width.
  EXPECT_EQ(traffic::calculate_flow_width(0, 0, 2, 40), 2);
  EXPECT_EQ(traffic::calculate_flow_width(500, 500, 2, 40), 40);
  EXPECT_EQ(traffic::calculate_flow_width(std::nullopt, 500, 2, 40), 2);

  // Colours run from green to red, and the blue channel tells the mode: 32 for volume, 64 for
  // latency, 96 for errors. Channels are cut to whole numbers, so half of 255 gives 127.
  struct Case {
    TrafficColorMode mode;
    TrafficFlow f;
    Color32 want;
  } cases[] = {
      {TrafficColorMode::Volume, flow("a", "b", 0), Color32::rgb(0, 255, 32)},
      {TrafficColorMode::Volume, flow("a", "b", 50000), Color32::rgb(127, 127, 32)},
      {TrafficColorMode::Volume, flow("a", "b", 200000), Color32::rgb(255, 0, 32)},
      {TrafficColorMode::Volume, flow("a", "b", std::nullopt), kNoDataColor},
      {TrafficColorMode::Latency, flow("a", "b", 1, 50.0), Color32::rgb(127, 127, 64)},
      {TrafficColorMode::Latency, flow("a", "b", 1), kNoDataColor},
      {TrafficColorMode::Errors, flow("a", "b", 1, 1.0, 0.0), Color32::rgb(0, 204, 96)},
      {TrafficColorMode::Errors, flow("a", "b", 1, 1.0, 0.5), Color32::rgb(255, 0, 96)},
      {TrafficColorMode::Errors, flow("a", "b", 1, 1.0), kNoDataColor},
  };
  for (const auto& c : cases) {
    TrafficView v;
    v.add_flow(c.f);
    // The flow is already in the view when the mode is set, so applying the intent has to recolour
    // existing flows.
    std::vector<TrafficIntent> set{tr::SetColorMode{c.mode}};
    v.apply_intents(set);
    EXPECT_EQ(v.flows()[0].color, c.want) << static_cast<int>(c.mode);
  }
  TrafficView empty;
  // Without flows the maximum reads 1, but flows that all carry 0 give 0, which is the case the
  // width function has to accept.
  EXPECT_EQ(empty.max_volume_impl(), 1u);
  empty.add_flow(flow("a", "b", 0));
  empty.add_flow(flow("a", "b", 0));
  EXPECT_EQ(empty.max_volume_impl(), 0u);
}

TEST(TrafficViewTest, EdgesBringTheirMetricsAndMissingOnesReadNoData) {
  core::ConnectionMetrics m;
  m.request_count = 200;
  m.avg_latency_ms = 12.345;
  m.error_count = 3;
  std::vector<core::TopologyEdge> edges{edge("ab", "cde", m), edge("x", "y", std::nullopt),
                                        edge("p", "q", core::ConnectionMetrics{0, std::nullopt, 0})};
  TrafficView v;
  v.update_from_topology(edges);
  ASSERT_EQ(v.flows().size(), 3u);
  // 3 errors in 200 requests make 1.50%, and 12.345 ms is shown rounded to two places.
  auto d = traffic::prepare_flow_detail(v.flows()[0]);
  EXPECT_EQ(d.volume_text, "no data");
  EXPECT_EQ(d.requests_text, "200 requests");  // an edge's count is no rate
  EXPECT_EQ(d.latency_text, "12.35 ms");
  EXPECT_EQ(d.error_rate_text, "1.50%");
  auto none = traffic::prepare_flow_detail(v.flows()[1]);
  EXPECT_EQ(none.requests_text, "no data");
  EXPECT_EQ(none.latency_text, "no data");
  EXPECT_EQ(none.error_rate_text, "no data");
  EXPECT_EQ(traffic::prepare_flow_detail(v.flows()[2]).error_rate_text, "no data");  // 0 of 0 requests
  EXPECT_EQ(v.flows()[0].color, kNoDataColor);  // volume mode, and edges carry no volume

  // Identical edges are not merged; each makes its own flow until the cap cuts off the surplus
  // 500.
  std::vector<core::TopologyEdge> many(TrafficView::kMaxFlows + 500, edge("a", "b", std::nullopt));
  v.update_from_topology(many);
  EXPECT_EQ(v.flows().size(), TrafficView::kMaxFlows);
}

TEST(TrafficViewTest, DiagramDrawsKnownServicesAndAClickSelectsTheLastFlowUnderIt) {
  TrafficView v;
  HeadlessFrames f({1000, 600});
  std::vector<TrafficIntent> got;
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      auto i = v.render(ui);
      got.insert(got.end(), i.begin(), i.end());
    });
  };
  auto has = [&](std::string_view s) { return has_text(f.journal(), s); };
  f.run(body);
  EXPECT_TRUE(has("No traffic data to display"));
  EXPECT_TRUE(has("Flows: 0"));

  v.add_flow(flow("web", "db", 1000));
  v.add_flow(flow("web", "db", 0));
  v.add_flow(flow("db", "ghost", 10));
  std::vector<core::VeltanInfo> known{core::VeltanInfo("web", "web", "t", "", {}, core::VeltanHealthStatus::Healthy, 0),
                                      core::VeltanInfo("db", "db", "t", "", {}, core::VeltanHealthStatus::Healthy, 0)};
  // Only these two services get lanes, so the flow to "ghost" has no end point to draw to.
  v.set_veltans(known);
  f.run(body);
  auto paths = entries(f.journal(), "path");
  ASSERT_EQ(paths.size(), 2u);  // the flow to a service not drawn is left out
  // Width is relative to the largest volume: 1000 of 1000 takes the full 40, and 0 falls to the
  // minimum of 2.
  EXPECT_EQ(paths[0]["width"], 40);
  EXPECT_EQ(paths[1]["width"], 2);
  // 21 points make 20 segments; index 20 below is therefore the far end of the line.
  EXPECT_EQ(paths[0]["points"].size(), 21u);
  // The count covers every flow held, including the one that is not drawn.
  EXPECT_TRUE(has("Flows: 3"));

  // Both web→db flows share a midpoint: both are hit and the later selection stays; the panel
  // shows the first flow of that pair.
  auto a = paths[0]["points"][0], b = paths[0]["points"][20];
  desktop::Vec2 mid{(a[0].get<float>() + b[0].get<float>()) / 2, (a[1].get<float>() + b[1].get<float>()) / 2};
  f.click(mid);
  f.run_until_idle(body);
  // One selection per flow hit. They are applied in order, so the last one stands.
  ASSERT_EQ(got.size(), 2u);
  v.apply_intents(got);
  got.clear();
  ASSERT_TRUE(v.selected_flow());
  f.run(body);
  EXPECT_TRUE(has("Flow Metrics"));
  EXPECT_TRUE(has("1000 B/s"));
  // The flows were built without latency or error figures, which the panel must say instead of
  // showing zeros.
  EXPECT_TRUE(has("no data"));
  ASSERT_TRUE(click_widget(f, body, "button", "Close"));
  v.apply_intents(got);
  EXPECT_FALSE(v.selected_flow());
}

}  // namespace
}  // namespace orvane::ui::views
