// The five sensory renderers by what they put in the journal, and the manager's level changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/selfaware/sensory_ui.hpp"

namespace orvane::ui::selfaware {
namespace {

using namespace std::chrono_literals;

// The label and bar texts of one frame, joined by "|".
std::string drawn(const std::function<void(desktop::Ui&)>& body) {
  // The frames share this instance, yet the expected strings hold a single frame's texts, so run()
  // has to leave nothing of the previous frame in the journal.
  static desktop::HeadlessFrames h({800, 900});  // one for all: building the fonts takes a while
  h.run(body);
  std::string out;
  for (const auto& line : h.journal().entries()) {
    const auto e = nlohmann::json::parse(line);
    // Entries of other kinds leave no trace in the result, so a test that expects an empty string
    // rules out labels and bars but not, say, separators.
    const std::string kind = e.value("kind", "");
    // A label entry has to carry a text, since a const lookup of a missing key is not allowed. A
    // bar may go without one and then reads "[bar ]", as the Simple rows expect.
    if (kind == "label") out += e["text"].get<std::string>() + "|";
    else if (kind == "progress") out += "[bar " + e.value("text", std::string()) + "]|";
  }
  return out;
}

TEST(SensoryRenderers, EveryLevelDrawsItsForm) {
  interaction::metrics::SystemMetrics m;
  // Not a round number, so the two formats can be told apart: the label keeps one decimal (12.3%),
  // the bar none (12%).
  m.system.cpu_percent = 12.345f;
  m.system.memory_percent = 50.0f;
  core::GraphEngine g;
  for (const char* id : {"a", "b", "c"}) {
    core::VeltanInfo v;
    v.id = core::VeltanId(std::string_view(id));
    v.name = std::string("svc-") + id;
    v.veltan_type = "compute";
    v.capabilities = {"x", "y"};
    g.add_node(v);
  }
  // The edges form the chain a, b, c. Two edges touch four ends over three nodes, so the average
  // degree is 4/3, drawn as 1.3.
  g.add_edge(core::TopologyEdge{core::VeltanId(std::string_view("a")), core::VeltanId(std::string_view("b"))});
  g.add_edge(core::TopologyEdge{core::VeltanId(std::string_view("b")), core::VeltanId(std::string_view("c"))});
  // The list is copied from the graph and then cut to two, so the list renderers show svc-a and
  // svc-b while the topology still counts three nodes.
  std::vector<core::VeltanInfo> services(g.nodes().size());
  for (std::size_t i = 0; i < services.size(); ++i) services[i] = g.nodes()[i].info;
  services.resize(2);
  interaction::proprioception::ProprioceptionData p;
  // 87.6 rounds up to 88%. The confidence of 72.25 lies exactly between two one-decimal values and
  // rounds to the even digit, 72.2; without decimals it is 72%.
  p.health = {87.6f, interaction::proprioception::HealthStatus::Healthy};
  p.confidence = 72.25f;

  // One row per level, one column per renderer. An empty service list has a column of its own
  // because the levels treat it differently: Minimal still counts "0 veltans", Rich keeps its
  // header row, Immersive its two banner lines, and Simple and Standard draw nothing.
  const struct {
    UIComplexity level;
    const char *metrics, *topology, *services, *empty_services, *proprioception;
  } cases[] = {
      {UIComplexity::Minimal, "CPU: 12.3%|Memory: 50.0%|", "Topology: 3 nodes, 2 edges|", "2 veltans detected|• svc-a|• svc-b|",
       "0 veltans detected|", "Health: 88%|Status: Healthy|Confidence: 72.2|"},
      {UIComplexity::Simple, "CPU: 12.3%|[bar ]|Memory: 50.0%|[bar ]|", "Topology|Nodes: 3|Edges: 2|", "svc-a|svc-b|", "",
       "System Health|Health: 88%|Status: Healthy|Confidence: 72.2|[bar ]|"},
      {UIComplexity::Standard, "System Metrics|CPU: 12.3%|[bar 12%]|Memory: 50.0%|[bar 50%]|",
       "Topology|Nodes: 3|Edges: 2|Avg Degree: 1.3|", "svc-a|Type: compute|svc-b|Type: compute|", "",
       "Proprioception|Health: 88%|Status: Healthy|Confidence: 72.2|"},
      {UIComplexity::Rich, "System Metrics|CPU:|[bar 12%]|CPU: 12.3%|Memory:|[bar 50%]|Memory: 50.0%|",
       "Network Topology|Nodes:|3|Edges:|2|Avg Degree:|1.3|",
       "Name|Type|Capabilities|svc-a|compute|2 caps|svc-b|compute|2 caps|", "Name|Type|Capabilities|",
       "VIZU DOZI Proprioception|Health:|[bar 88%]|Healthy|Confidence:|[bar 72%]|72%|"},
      {UIComplexity::Immersive, "📊 Spatial Metrics|(Floating 3D metrics panels would appear here)|CPU: 12.3% | Memory: 50.0%|",
       "🕸️ 3D Topology|(3D graph rendering would appear here)|Nodes: 3 • Edges: 2|",
       "🌌 Immersive Mode|(3D spatial rendering would appear here)|🔮 svc-a|🔮 svc-b|",
       "🌌 Immersive Mode|(3D spatial rendering would appear here)|", "🧠 Holographic Health|(3D health visualization would appear here)|Health: 88% | Confidence: 72%|"},
  };
  for (const auto& c : cases) {
    const SensoryRenderer r(c.level);
    SCOPED_TRACE(std::string(sensory::to_string(c.level)));
    // The inner lambda's ui hides the outer one, so the renderer draws into the panel and not into
    // the bare frame.
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { r.render_metrics(ui, m); }); }), c.metrics);
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { r.render_topology(ui, g); }); }), c.topology);
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { r.render_veltan_list(ui, services); }); }), c.services);
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { r.render_veltan_list(ui, {}); }); }), c.empty_services);
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& ui) { r.render_proprioception(ui, p); }); }), c.proprioception);
    // Absent inputs draw nothing.
    EXPECT_EQ(drawn([&](desktop::Ui& ui) {
                ui.central_panel([&](desktop::Ui& ui) {
                  r.render_metrics(ui, std::nullopt);
                  r.render_proprioception(ui, std::nullopt);
                });
              }),
              "");
  }
  // Without nodes the average would be 0/0; it has to come out as 0.0.
  EXPECT_EQ(formatting::format_avg_degree(formatting::average_degree(0, 0)), "Avg Degree: 0.0");
}

TEST(SensoryManager, RediscoversAtMostEvery5sAndSwitchesLevel) {
  interaction::Instant now = interaction::Instant{} + 1h;
  int probes = 0;
  bool rich = false, fail = false;
  // The flags are captured by reference, so the test steers a probe after the manager has been
  // made. A failure wins over rich, and the counter shows whether a call really probed.
  const auto discover = [&]() -> std::variant<sensory::SensoryCapabilities, sensory::CapabilityError> {
    ++probes;
    if (fail) return sensory::CapabilityError{sensory::CapabilityError::Kind::NoInputCapabilities, ""};
    return rich ? sensory::SensoryCapabilities::discover() : sensory::SensoryCapabilities{};
  };
  const UIComplexity poor = sensory::SensoryCapabilities{}.determine_ui_complexity();
  const UIComplexity desktop = sensory::SensoryCapabilities::discover().determine_ui_complexity();
  // On a machine where real discovery gives the same level as empty capabilities, no change could
  // be seen, so the test stops here.
  ASSERT_NE(poor, desktop);
  std::string log = testing::capture_log([&] {
    auto made = SensoryUIManager::create(discover, [&] { return now; });
    auto& m = std::get<SensoryUIManager>(made);
    EXPECT_EQ(m.complexity(), poor);
    rich = true;
    now += 4900ms;
    // The result holds an error or nothing. A skipped probe and a successful one both give
    // nothing, so the probe count tells them apart: creation made the first, and 4.9 s later there
    // is still just that one.
    EXPECT_FALSE(m.rediscover());
    EXPECT_EQ(probes, 1);
    // 4900 ms + 100 ms is exactly 5 s, and the limit is inclusive: this call probes and moves to
    // the new level.
    now += 100ms;
    EXPECT_FALSE(m.rediscover());
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(m.complexity(), desktop);
    fail = true;
    now += 5s;
    // The error is handed to the caller, and the level found by the last good probe stays in
    // force.
    EXPECT_TRUE(m.rediscover());
    EXPECT_EQ(m.complexity(), desktop);
    now += 1s;  // a failed probe does not count: the next call probes again
    EXPECT_TRUE(m.rediscover());
    EXPECT_EQ(probes, 4);
  });
  EXPECT_THAT(log, ::testing::HasSubstr("Capability change detected: " + std::string(sensory::to_string(poor)) + " → " +
                                        std::string(sensory::to_string(desktop))));
  fail = true;
  // When the very first probe fails there is no level to fall back on, so create returns the error
  // in place of a manager.
  EXPECT_TRUE(std::holds_alternative<sensory::CapabilityError>(SensoryUIManager::create(discover)));
}

}  // namespace
}  // namespace orvane::ui::selfaware
