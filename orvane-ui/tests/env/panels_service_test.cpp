// The registry's panels against a fake coordination service on the provider's socket name: their
// figures, a hang that the frames never wait for (one WARN per panel, the error in red, the last
// figures kept), and the figures again once the service answers.

#include <thread>

#include "orvane/core/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/panels/registry.hpp"

namespace orvane::ui::panels {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Script;

// std::to_string prints six decimals, so 87.5 goes out as 87.500000, still a JSON number; the
// "87.5%" the test looks for is therefore the panel's own rounding.
std::string proprioception(double health) {
  return R"({"timestamp":"2026-01-01T00:00:00Z","family_id":"kez0","health":{"percentage":)" + std::to_string(health) +
         R"(,"status":"healthy"},"confidence":91.0,"sensory":{"active_sockets":7,"last_scan":"2026-01-01T00:00:00Z"},)"
         R"("self_awareness":{"knows_about":5,"can_coordinate":true,"has_security":true,"has_discovery":false,"has_compute":false},)"
         R"("motor":{"can_deploy":false,"can_execute_graphs":true,"can_coordinate_veltans":false},)"
         R"("afferent_channels":[],"efferent_channels":[]})";
}
// The uptime is 86400 + 3600 + 60 + 1 seconds, so each unit shows once in "1d 1h 1m" and the last
// second is dropped.
std::string metrics(double cpu) {
  return R"({"timestamp":"t","system":{"cpu_percent":)" + std::to_string(cpu) +
         R"(,"memory_used_mb":512,"memory_total_mb":2048,"memory_percent":25.0,"uptime_seconds":90061},)"
         R"("nerith_api":{"family_id":"kez0","active_veltans":4,"graphs_available":2,"active_executions":1}})";
}
// Answers each method with its record.
Script service(double cpu, double health) {
  // The figures are captured by value because the script goes on answering after service() has
  // returned.
  return Script::respond([=](const std::string& line) -> std::optional<std::string> {
    auto req = nlohmann::json::parse(line);
    // Anything but the metrics method gets the health record, so one script serves both panels
    // whichever asks first.
    std::string result = req["method"] == "nerith_api.get_metrics" ? metrics(cpu) : proprioception(health);
    // Dumping the id sends it back as the same JSON type it came in, number or string. The newline
    // ends the reply, as requests are read by the line.
    return R"({"jsonrpc":"2.0","id":)" + req["id"].dump() + R"(,"result":)" + result + "}\n";
  });
}

struct Seen {
  std::vector<nlohmann::json> labels;
  bool shows(const std::string& text) const {
    // The whole text must match, leading spaces included, as in "  Family: kez0".
    return std::any_of(labels.begin(), labels.end(), [&](const nlohmann::json& l) { return l["text"] == text; });
  }
  int red_api_errors() const {
    // rfind from position 0 can match only at the start, which makes it a prefix test: the reason
    // after the colon may vary, while the colour must be exactly opaque red.
    return static_cast<int>(std::count_if(labels.begin(), labels.end(), [](const nlohmann::json& l) {
      return l["text"].get<std::string>().rfind("⚠️  API error: ", 0) == 0 && l["color"] == nlohmann::json::array({255, 0, 0, 255});
    }));
  }
};
// Keeps the labels and drops other drawing entries. The test relies on the journal holding the
// latest frame: it counts two red lines during the hang and none after it.
Seen seen(const desktop::Journal& j) {
  Seen s;
  for (const auto& e : j.entries()) {
    auto v = nlohmann::json::parse(e);
    if (v["kind"] == "label") s.labels.push_back(std::move(v));
  }
  return s;
}

std::size_t count(const std::string& log, const std::string& text) {
  std::size_t n = 0;
  for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
  return n;
}

TEST(PanelsService, FiguresHangAndReturn) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");
    auto peer = FakePeer::unix_socket(runtime / "quenmar-nerith-api-kez0.sock", {service(12.5, 87.5)});
    desktop::SteadyTime now = desktop::SteadyTime{} + 10h;
    // The panels are built and destroyed inside the captured body, so their "closed" lines are
    // already in the log when the counts below read it.
    std::string log = testing::capture_log([&] {
      // The clock reads now by reference, so each += below moves time for the task runner and the
      // panels alike.
      desktop::SteadyClock clock = [&] { return now; };
      // Declared before the shell, which is handed its address, so it is destroyed after the
      // shell.
      core::Runtime rt({1, 2, "test-panels"});
      auto tasks = std::make_shared<desktop::TaskRunner>(desktop::TaskRunnerOptions{.clock = clock});
      scenario::CustomPanelConfig m, p;
      m.panel_type = "metrics";
      p.panel_type = "proprioception";
      CustomPanels shell(PanelServices{tasks, clock, &rt}, {m, p});
      desktop::HeadlessFrames h;
      const auto body = [&](desktop::Ui& ui) { shell.render_all(ui); };
      // Replies arrive in real time while the fake clock stands still, hence the short real sleeps
      // and a bound of 20000 rounds, at least 20 seconds. The extra frame at the end draws what
      // the last one may only have stored. If the condition never comes true, the expectations
      // after it fail.
      const auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i) {
          h.run(body);
          std::this_thread::sleep_for(1ms);
        }
        h.run(body);
      };
      // The indexes follow the order of the configs, {m, p}; std::get throws if a panel is of the
      // other type.
      auto& metrics_panel = std::get<MetricsPanel>(shell.instances()[0].panel());
      auto& health_panel = std::get<ProprioceptionPanel>(shell.instances()[1].panel());

      now += 6s;  // both intervals have passed since the panels were made
      until([&] { return metrics_panel.metrics() && health_panel.data(); });
      Seen first = seen(h.journal());
      EXPECT_TRUE(first.shows("CPU: 12.5%"));
      EXPECT_TRUE(first.shows("  Family: kez0"));
      EXPECT_TRUE(first.shows("Uptime: 1d 1h 1m"));
      EXPECT_TRUE(first.shows("Health: 87.5%"));

      // The service hangs: the frames go on while both polls wait; each time-out is one WARN.
      peer.set_scripts({Script::stall()});
      // Six seconds make both polls due again and the next frame starts them. The clock then rests
      // for fifty frames, so the requests stay pending until the two-second jump takes them past
      // their time-out.
      now += 6s;
      h.run(body);
      int frames = 0;
      for (; frames < 50; ++frames) h.run(body);
      EXPECT_EQ(frames, 50);
      now += 2s;
      h.run(body);
      Seen hung = seen(h.journal());
      EXPECT_EQ(hung.red_api_errors(), 2);
      EXPECT_TRUE(hung.shows("CPU: 12.5%"));  // the last figures stay
      EXPECT_TRUE(hung.shows("Health: 87.5%"));

      // Back: after the backoff the figures return and the red lines go.
      peer.set_scripts({service(33.0, 64.0)});
      now += 6s;
      // The old figures are still held, so their presence proves nothing and the new values are
      // compared. 33 and 64 are exact in binary, which lets == work.
      until([&] {
        return metrics_panel.metrics() && metrics_panel.metrics()->system.cpu_percent == 33.0 && health_panel.data() &&
               health_panel.data()->health.percentage == 64.0f;
      });
      Seen back = seen(h.journal());
      EXPECT_TRUE(back.shows("CPU: 33.0%"));
      EXPECT_TRUE(back.shows("Health: 64.0%"));
      EXPECT_EQ(back.red_api_errors(), 0);
    }, "info");
    EXPECT_EQ(count(log, "Metrics Panel opened - discovering Nerith API"), 1u) << log;
    EXPECT_EQ(count(log, "Nerith API discovered for metrics panel"), 1u) << log;
    EXPECT_EQ(count(log, "Failed to get metrics"), 1u) << log;
    EXPECT_EQ(count(log, "Failed to get proprioception"), 1u) << log;
    EXPECT_EQ(count(log, "Metrics Panel closed"), 1u) << log;
    EXPECT_EQ(count(log, "Proprioception Panel closed"), 1u) << log;
  });
}

// No fake peer is started here, so discovery has nothing to find.
TEST(PanelsService, NoServiceWarnsOnceAndShowsTheHint) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    desktop::SteadyTime now = desktop::SteadyTime{} + 10h;
    std::string log = testing::capture_log([&] {
      desktop::SteadyClock clock = [&] { return now; };
      core::Runtime rt({1, 2, "test-panels"});
      auto tasks = std::make_shared<desktop::TaskRunner>(desktop::TaskRunnerOptions{.clock = clock});
      scenario::CustomPanelConfig m;
      m.panel_type = "metrics";
      CustomPanels shell(PanelServices{tasks, clock, &rt}, {m});
      desktop::HeadlessFrames h;
      const auto body = [&](desktop::Ui& ui) { shell.render_all(ui); };
      auto& panel = std::get<MetricsPanel>(shell.instances()[0].panel());
      for (int i = 0; i < 20000 && !panel.last_error(); ++i) {
        h.run(body);
        std::this_thread::sleep_for(1ms);
      }
      // Retried with the backoff, still warned once.
      for (int round = 0; round < 3; ++round) {
        // Each jump outlasts the backoff, and the fifty frames with real sleeps give the
        // background attempt time to end before the next jump.
        now += 61s;
        for (int i = 0; i < 50; ++i) {
          h.run(body);
          std::this_thread::sleep_for(1ms);
        }
      }
      Seen s = seen(h.journal());
      EXPECT_TRUE(s.shows("⚠️  Nerith API not available"));
      EXPECT_TRUE(s.shows("Start SORVENNE to see metrics:"));
    }, "info");
    EXPECT_EQ(count(log, "Nerith API discovery failed"), 1u) << log;
    EXPECT_EQ(count(log, "Nerith API not available - metrics will not update"), 1u) << log;
  });
}

}  // namespace
}  // namespace orvane::ui::panels
