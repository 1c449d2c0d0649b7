/*
 * Checks what depends on the environment or shows up in the log: reading the endpoint variable,
 * and the events of a mesh relay connect. The functions under test run through in_child, which is
 * given the variables for each case, and return their result as text for the test to compare.
 */
#include <gtest/gtest.h>

#include "orvane/testing/temp_dir.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/net/transport.hpp"

namespace orvane::core {
namespace {

using orvane::testing::in_child;

// Folds the three outcomes into one string: the endpoint's display text, "none", or "error: " with
// the message.
std::string from_env() {
  try {
    const auto ep = TransportEndpoint::from_env();
    return ep ? to_string(*ep) : "none";
  } catch (const serial::ReadError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(TransportEndpointEnv, LauncherInjectedEndpoint) {
  EXPECT_EQ(in_child({}, from_env), "none");
  // A value that is not valid UTF-8 counts as unset, whereas the empty string in the next case is
  // an error.
  EXPECT_EQ(in_child({{"TRANSPORT_ENDPOINT", "\xff"}}, from_env), "none");
  // rfind with position 0 can match at the start alone, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(in_child({{"TRANSPORT_ENDPOINT", ""}}, from_env).rfind("error: ", 0), 0u);
  EXPECT_EQ(in_child({{"TRANSPORT_ENDPOINT", R"({"transport":"tcp","host":"127.0.0.1","port":9000})"}}, from_env),
            "tcp:127.0.0.1:9000");
  EXPECT_EQ(in_child({{"TRANSPORT_ENDPOINT", R"({"transport":"unix"})"}}, from_env).rfind("error: unknown variant", 0), 0u);
}

TEST(MeshRelayLogEnv, EventsOfTheRelay) {
  // No gateway: one WARN naming the capability that is missing.
  const std::string missing = in_child({}, [] {
    return orvane::testing::capture_log([] {
      try {
        orvane::testing::run_async([]() -> boost::asio::awaitable<void> {
          co_await connect_transport(TransportEndpoint::mesh_relay("alpha", "render"));
        });
      } catch (const TransportError&) {
      }
    });
  });
  // Each event ends in one newline, so a count of 1 shows that nothing else was logged.
  EXPECT_EQ(std::count(missing.begin(), missing.end(), '\n'), 1) << missing;
  EXPECT_NE(missing.find("\"required_capability\":\"mesh.relay\""), std::string::npos) << missing;
  EXPECT_NE(missing.find("\"remote_capability\":\"render\""), std::string::npos) << missing;
  EXPECT_NE(missing.find("mesh relay transport unavailable: capability not discovered at runtime"), std::string::npos);

  // Installing a gateway logs it; a failing gateway logs the attempt and the failure.
  orvane::testing::TempDir dir;
  // Nothing creates this file, so the connect fails with an Io error, the kind that the relay code
  // turns into TransportUnavailable after logging it.
  const std::string gone = (dir.file("gone.sock")).string();
  const std::string failing = in_child({}, [gone] {
    return orvane::testing::capture_log([gone] {
      set_mesh_relay_config(MeshRelayConfig{TransportEndpoint::uds(gone)});
      try {
        orvane::testing::run_async([]() -> boost::asio::awaitable<void> {
          co_await connect_transport(TransportEndpoint::mesh_relay("alpha", "render"));
        });
      } catch (const TransportError&) {
      }
    });
  });
  EXPECT_NE(failing.find("mesh relay capability discovered; config installed"), std::string::npos) << failing;
  // The relay field holds the gateway's display form, "uds:" followed by the path.
  EXPECT_NE(failing.find("\"relay\":\"uds:" + gone + "\""), std::string::npos) << failing;
  EXPECT_NE(failing.find("attempting mesh relay connection via discovered gateway"), std::string::npos) << failing;
  EXPECT_NE(failing.find("mesh relay gateway connection failed"), std::string::npos) << failing;
}

}  // namespace
}  // namespace orvane::core
