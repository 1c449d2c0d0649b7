// The self-awareness panel against a fake coordination service on the provider's socket name:
// its figures, a hang that the frames never wait for (one WARN), and the figures again after.

#include <thread>

#include "orvane/core/runtime/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/desktop/headless.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/ui/panels/self_awareness_panel.hpp"

namespace orvane::ui::selfaware {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Script;

std::string reply(double health) {
  return R"({"jsonrpc":"2.0","id":{id},"result":{"timestamp":"2026-01-01T00:00:00Z","family_id":"kez0",)"
         R"("health":{"percentage":)" + std::to_string(health) +
         R"(,"status":"healthy"},"confidence":91.0,"sensory":{"active_sockets":7,"last_scan":"2026-01-01T00:00:00Z"},)"
         R"("self_awareness":{"knows_about":5,"can_coordinate":true,"has_security":true,"has_discovery":false,"has_compute":false},)"
         R"("motor":{"can_deploy":false,"can_execute_graphs":true,"can_coordinate_veltans":false},)"
         R"("afferent_channels":[],"efferent_channels":[]}})";
}

bool shows(const desktop::Journal& j, const std::string& text) {
  return std::any_of(j.entries().begin(), j.entries().end(),
                     [&](const std::string& e) { return e.find("\"" + text + "\"") != std::string::npos; });
}

TEST(SelfAwarenessService, FiguresHangAndReturn) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");
    auto peer = FakePeer::unix_socket(runtime / "quenmar-nerith-api-kez0.sock", {Script::canned(reply(87.5))});
    interaction::Instant now = interaction::Instant{} + 10h;
    std::string log = testing::capture_log([&] {
      core::Runtime rt({1, 2, "test-selfaware"});
      ProprioceptionPanel::Options o;
      o.clock = [&] { return now; };
      o.fetch = nerith_proprioception_fetch(rt);
      ProprioceptionPanel panel(std::move(o));
      desktop::HeadlessFrames h({600, 1400});
      const auto body = [&](desktop::Ui& ui) {
        panel.update();
        panel.render(ui);
      };
      const auto until = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i) {
          h.run(body);
          std::this_thread::sleep_for(1ms);
        }
        h.run(body);
      };
      until([&] { return panel.data().has_value(); });
      EXPECT_TRUE(shows(h.journal(), "Health: 87.5%"));
      EXPECT_TRUE(shows(h.journal(), "Knows about 5 veltans"));

      // The service hangs: frames go on while the fetch waits, and its time-out is one WARN.
      peer.set_scripts({Script::stall()});
      now += 5s;
      h.run(body);
      ASSERT_TRUE(panel.fetching());
      int frames_while_waiting = 0;
      for (; frames_while_waiting < 50 && panel.fetching(); ++frames_while_waiting) h.run(body);
      EXPECT_EQ(frames_while_waiting, 50);
      now += 3s;  // past the 2 s time-out
      h.run(body);
      EXPECT_FALSE(panel.fetching());
      EXPECT_TRUE(shows(h.journal(), "Health: 87.5%"));  // the last record stays

      // Back: once the back-off has passed and the hung call gave up, the figures return.
      peer.set_scripts({Script::canned(reply(64.0))});
      now += 6s;
      until([&] { return panel.data() && panel.data()->health.percentage == 64.0f; });
      EXPECT_TRUE(shows(h.journal(), "Health: 64.0%"));
    }, "info");
    std::size_t warns = 0;
    for (auto p = log.find("Failed to fetch proprioception data"); p != std::string::npos;
         p = log.find("Failed to fetch proprioception data", p + 1))
      ++warns;
    EXPECT_EQ(warns, 1u) << log;
  });
}

}  // namespace
}  // namespace orvane::ui::selfaware
