/*
 * Draws the sessions panel from shared visualization state and checks its lines, its dot colours
 * and the query for recent updates. The state reads the time through a callback on a local
 * variable, so moving that variable ages the sessions. Sessions are opened through render requests
 * under the write guard, and the frames then read the same state.
 */
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/ui/dashboards/live_sessions.hpp"

namespace orvane::ui::dashboards {
namespace {

using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
using namespace std::chrono_literals;

TEST(LiveSessionsTest, PanelListsSessionsByIdWithDomainColoursAndAges) {
  // Starting well past the default instant lets that instant stand for "before anything happened"
  // in the queries below.
  viz::MonotonicInstant now = viz::MonotonicInstant{} + 1000h;
  auto state = viz::make_shared_state([&] { return now; });
  HeadlessFrames f({500, 600});
  auto body = [&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { render_sessions_panel(ui, *state); }); };
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()), (std::vector<std::string>{"No active IPC sessions"}));
  EXPECT_FALSE(has_updates_since(*state, viz::MonotonicInstant{}));

  auto open = [&](std::string id, std::string title, std::optional<std::string> domain) {
    viz::VisualizationRenderRequest r;
    r.session_id = std::move(id);
    r.title = std::move(title);
    r.domain = std::move(domain);
    (void)state->write()->handle_render(std::move(r));
  };
  // Opened in the order zeta, alpha, mid, so the expected listing cannot come from insertion
  // order.
  open("zeta", "Spectra", "physics");
  auto opened = now;
  now += 90s;
  open("alpha", "Plain", std::nullopt);
  open("mid", "Caps", "Physics");
  EXPECT_TRUE(has_updates_since(*state, opened));
  // The comparison is strict: sessions updated exactly at the given instant do not count as later.
  EXPECT_FALSE(has_updates_since(*state, now));
  for (int i = 0; i < 3; ++i) {  // the order holds whatever the map does
    f.run(body);
    EXPECT_EQ(label_texts(f.journal()),
              (std::vector<std::string>{"3 active session(s)", "●", "Plain", "[general]", "  0 binding(s) • just now", "●",
                                        "Caps", "[Physics]", "  0 binding(s) • just now", "●", "Spectra", "[physics]",
                                        "  0 binding(s) • 1.5m ago"}));
  }
  // Dots follow the listing: no domain, "Physics", "physics". Just the lower-case name gets its
  // own colour, so the lookup respects case.
  auto dots = std::vector<json>{};
  for (const auto& e : entries(f.journal(), "label"))
    if (e["text"] == "●") dots.push_back(e["color"]);
  EXPECT_EQ(dots, (std::vector<json>{json::array({160, 160, 170, 255}), json::array({160, 160, 170, 255}),
                                     json::array({180, 120, 220, 255})}));

  try {
    // The guard is released while the exception unwinds. Readers afterwards get empty answers
    // instead of an exception, although three sessions had been opened.
    auto g = state->write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(active_session_summaries(*state).empty());
  EXPECT_FALSE(has_updates_since(*state, viz::MonotonicInstant{}));
}

}  // namespace
}  // namespace orvane::ui::dashboards
