/*
 * Builds the bridge configuration from a set of environment variables through testing::in_child,
 * once per case, and compares the resulting host and port text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/embed/config.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::embed {
namespace {

TEST(WsBridgeConfigEnvTest, PortAndHostFromTheEnvironment) {
  struct Case {
    testing::EnvVars env;
    const char* addr;
  };
  // A leading plus is accepted. Blanks, a minus sign, empty text, invalid bytes or a value above
  // 65535 give the default port. The host is taken as it stands, even empty or with blanks; only a
  // broken UTF-8 sequence falls back.
  const std::vector<Case> cases = {
      {{}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_PORT", "9000"}}, "127.0.0.1:9000"},
      {{{"ORVANE_WS_PORT", "+9000"}}, "127.0.0.1:9000"},
      {{{"ORVANE_WS_PORT", "9000 "}}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_PORT", " 9000"}}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_PORT", "-1"}}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_PORT", "70000"}}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_PORT", "65535"}}, "127.0.0.1:65535"},
      {{{"ORVANE_WS_PORT", ""}}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_PORT", "\xff"}}, "127.0.0.1:8765"},
      {{{"ORVANE_WS_BIND_HOST", ""}}, ":8765"},
      {{{"ORVANE_WS_BIND_HOST", "0.0.0.0"}, {"ORVANE_WS_PORT", "1"}}, "0.0.0.0:1"},
      {{{"ORVANE_WS_BIND_HOST", " spaced "}}, " spaced :8765"},
      {{{"ORVANE_WS_BIND_HOST", "h\xc3"}}, "127.0.0.1:8765"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::in_child(c.env, [] { return WsBridgeConfig::from_env().addr(); }), c.addr);
  }
}

}  // namespace
}  // namespace orvane::embed
