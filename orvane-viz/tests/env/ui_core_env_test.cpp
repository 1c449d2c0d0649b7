// The interface mode from the environment, each case in a child with only its own variables.
#include "orvane/viz/ui_core.hpp"

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"

namespace orvane::viz {
namespace {

// Runs detect_best_ui_mode in a child process per case and checks both the mode it returns and the
// info line it logs.
TEST(UiCoreEnv, ModeFromTheFirstHeadlessVariableSet) {
  struct Case {
    orvane::testing::EnvVars env;
    UiMode mode;
  };
  // Presence decides, not content: an empty CI, "0" and "no" still count as set and give headless.
  const Case cases[] = {
      {{{"CI", ""}}, UiMode::Headless},
      {{{"HEADLESS", "0"}}, UiMode::Headless},
      {{{"ORVANE_HEADLESS", "no"}}, UiMode::Headless},
      {{{"DISPLAY", ":0"}}, UiMode::Display},
      {{}, UiMode::Display},
  };
  for (const Case& c : cases) {
    const std::string got = orvane::testing::in_child(c.env, [] {
      UiMode mode{};
      const std::string log = orvane::testing::capture_log([&] { mode = detect_best_ui_mode(); }, "info");
      // A child hands back one string, so the mode word leads and the log follows; the parent
      // tests the prefix and searches the rest.
      return std::string(mode == UiMode::Headless ? "headless " : "display ") + log;
    });
    const bool headless = c.mode == UiMode::Headless;
    EXPECT_EQ(got.rfind(headless ? "headless " : "display ", 0), 0u) << got;
    EXPECT_NE(got.find(headless ? "Detected headless environment" : "Detected display environment"), std::string::npos)
        << got;
  }
}

}  // namespace
}  // namespace orvane::viz
