/*
 * Drives one service object from creation through start to stop on a local io_context, checking
 * state and health after each step, and pins state names, error prefixes and default records. The
 * steps build on each other: stop is tested on the service that start left running.
 */
#include "orvane/core/runtime/asio.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "orvane/core/model/engine.hpp"
#include "orvane/core/model/lifecycle.hpp"
#include "orvane/core/model/modality.hpp"

namespace orvane::core {
namespace {

TEST(Lifecycle, StatesErrorsAndHealth) {
  const char* names[] = {"created", "starting", "running", "stopping", "stopped", "failed"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(to_string(static_cast<VeltanState>(i)), names[i]);

  EXPECT_STREQ(VeltanError::other("plain").what(), "plain");
  EXPECT_STREQ(VeltanError::lifecycle("x").what(), "lifecycle error: x");
  EXPECT_STREQ(VeltanError::configuration("x").what(), "configuration error: x");
  EXPECT_STREQ(VeltanError::health_check("x").what(), "health check error: x");

  Orvane service;
  EXPECT_EQ(service.state(), VeltanState::Created);
  EXPECT_EQ(service.health_status(), HealthStatus(HealthStatus::Unhealthy{"state: created"}));

  boost::asio::io_context io;
  // The coroutine makes its progress inside run(). With detached its outcome is discarded, so a
  // failed start would have to show in the state checks below.
  boost::asio::co_spawn(io, service.start(), boost::asio::detached);
  io.run();
  EXPECT_EQ(service.state(), VeltanState::Running);
  EXPECT_TRUE(service.health_status().is_healthy());

  // Once run() has returned for lack of work the context counts as stopped; without restart() the
  // next run() would return at once and stop() would not execute.
  io.restart();
  boost::asio::co_spawn(io, service.stop(), boost::asio::detached);
  io.run();
  EXPECT_EQ(service.state(), VeltanState::Stopped);
  ASSERT_NE(service.health_status().reason(), nullptr);
  EXPECT_EQ(*service.health_status().reason(), "state: stopped");

  HealthReport report{"orvane", HealthStatus::Unhealthy{"disk"}};
  report = std::move(report).with_status(HealthStatus::Healthy{});
  EXPECT_TRUE(report.status.is_healthy());
  EXPECT_EQ(report.status.reason(), nullptr);
}

TEST(EngineDefaults, Records) {
  const EngineState e;
  EXPECT_EQ(e.frame_count, 0u);
  EXPECT_EQ(e.last_frame_micros, 0u);
  EXPECT_EQ(e.zoom, 1.0);
  EXPECT_EQ(e.opacity, 1.0f);
  EXPECT_FALSE(e.paused || e.debug_overlay);
  EXPECT_TRUE(e.settings.empty());
  const ModalityRegistry m;
  EXPECT_TRUE(m.active.empty() && m.settings.empty());
}

}  // namespace
}  // namespace orvane::core
