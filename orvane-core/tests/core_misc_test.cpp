/*
 * Checks the small core types that other code leans on: error texts and kinds, the service life
 * cycle, the event bus and the default records. The service test runs coroutines to their end on a
 * local io_context, so it needs no threads or waiting. The bus test overfills one subscriber's
 * buffer by exactly one event to see how the loss is reported.
 */
#include <utility>  // before any Asio header

#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "orvane/core/engine.hpp"
#include "orvane/core/error.hpp"
#include "orvane/core/event.hpp"
#include "orvane/core/lifecycle.hpp"
#include "orvane/core/modality.hpp"

namespace orvane::core {
namespace {

TEST(OrvaneError, DisplayTexts) {
  struct Case {
    OrvaneError error;
    OrvaneError::Kind kind;
    const char* text;
  };
  // Each factory is checked for both its kind and its full text, so a changed prefix shows up
  // here. The io case takes a std::error_code, and the words after its prefix are the system's own
  // message.
  const Case cases[] = {
      {OrvaneError::config("c"), OrvaneError::Kind::Config, "configuration error: c"},
      {OrvaneError::graph_engine("g"), OrvaneError::Kind::GraphEngine, "graph engine error: g"},
      {OrvaneError::renderer("r"), OrvaneError::Kind::Renderer, "renderer error: r"},
      {OrvaneError::quenmar_api("q"), OrvaneError::Kind::QuenmarApi, "Quenmar API error: q"},
      {OrvaneError::discovery("d"), OrvaneError::Kind::Discovery, "veltan discovery failed: d"},
      {OrvaneError::lock_poisoned("l"), OrvaneError::Kind::LockPoisoned, "lock poisoned: l"},
      {OrvaneError::audio("a"), OrvaneError::Kind::Audio, "audio system error: a"},
      {OrvaneError::telemetry("t"), OrvaneError::Kind::Telemetry, "telemetry error: t"},
      {OrvaneError::io(std::make_error_code(std::errc::no_such_file_or_directory)), OrvaneError::Kind::Io,
       "IO error: No such file or directory"},
      {OrvaneError::internal("i"), OrvaneError::Kind::Internal, "internal error: i"},
      {OrvaneError::event_bus("e"), OrvaneError::Kind::EventBus, "event bus error: e"},
      {OrvaneError::no_modalities(), OrvaneError::Kind::NoModalities, "no modalities available"},
      {OrvaneError::modality_not_found("m"), OrvaneError::Kind::ModalityNotFound, "modality not found: m"},
      {OrvaneError::no_gpu_compute(), OrvaneError::Kind::NoGpuCompute, "no GPU compute provider available"},
      {OrvaneError::migration_not_found("1.0.0", "3.0.0"), OrvaneError::Kind::MigrationNotFound,
       "no migration found for 1.0.0 \xE2\x86\x92 3.0.0"},
      {OrvaneError::invalid_version("v"), OrvaneError::Kind::InvalidVersion, "invalid version format: v"},
      {OrvaneError::json("j"), OrvaneError::Kind::Json, "JSON error: j"},
      {OrvaneError::config_dir("x"), OrvaneError::Kind::ConfigDir, "Could not determine config directory: x"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
  }

  // An exception carried out of a task is unwrapped, and its what() text becomes the message of an
  // Internal error.
  const OrvaneError joined = OrvaneError::from_join_error(std::make_exception_ptr(std::runtime_error("task panicked")));
  EXPECT_EQ(joined.kind(), OrvaneError::Kind::Internal);
  EXPECT_STREQ(joined.what(), "internal error: task panicked");
}

TEST(Lifecycle, StatesErrorsAndHealth) {
  const char* names[] = {"created", "starting", "running", "stopping", "stopped", "failed"};
  // The cast ties the list to the enum's numeric order, so putting a new state in the middle
  // breaks this loop.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(to_string(static_cast<VeltanState>(i)), names[i]);

  EXPECT_STREQ(VeltanError::other("plain").what(), "plain");
  EXPECT_STREQ(VeltanError::lifecycle("x").what(), "lifecycle error: x");
  EXPECT_STREQ(VeltanError::configuration("x").what(), "configuration error: x");
  EXPECT_STREQ(VeltanError::health_check("x").what(), "health check error: x");

  Orvane service;
  EXPECT_EQ(service.state(), VeltanState::Created);
  // Not having started yet counts as unhealthy, with the state's name as the reason.
  EXPECT_EQ(service.health_status(), HealthStatus(HealthStatus::Unhealthy{"state: created"}));

  boost::asio::io_context io;
  // co_spawn only queues the coroutine; its body runs inside io.run(), which returns once no work
  // is left. With detached, nothing reports the outcome, so the state checks that follow are what
  // shows the start worked.
  boost::asio::co_spawn(io, service.start(), boost::asio::detached);
  io.run();
  EXPECT_EQ(service.state(), VeltanState::Running);
  EXPECT_TRUE(service.health_status().is_healthy());

  // After run() has returned for lack of work the context counts as stopped, and without restart()
  // the next run() would return at once and leave stop() unexecuted.
  io.restart();
  boost::asio::co_spawn(io, service.stop(), boost::asio::detached);
  io.run();
  EXPECT_EQ(service.state(), VeltanState::Stopped);
  // reason() gives a null pointer for a healthy status, so it is checked before it is
  // dereferenced.
  ASSERT_NE(service.health_status().reason(), nullptr);
  EXPECT_EQ(*service.health_status().reason(), "state: stopped");

  HealthReport report{"orvane", HealthStatus::Unhealthy{"disk"}};
  report = std::move(report).with_status(HealthStatus::Healthy{});
  EXPECT_TRUE(report.status.is_healthy());
  EXPECT_EQ(report.status.reason(), nullptr);
}

TEST(EventBus, BroadcastWithLagReporting) {
  EventBus bus;
  EXPECT_EQ(bus.subscriber_count(), 0u);
  // Nobody listening: the event is dropped and the send fails.
  EXPECT_EQ(bus.send(events::ViewChanged{"graph"}).status(), SendStatus::NoReceivers);

  auto early = bus.subscribe();
  ASSERT_EQ(bus.send(events::ModalityStarted{"svg"}).status(), SendStatus::Sent);
  auto late = bus.subscribe();
  // early now has kCapacity + 1 events due to it, the ModalityStarted one and these, so the oldest
  // is overwritten. late joined after that first event and has exactly kCapacity, which fit. A
  // slow reader does not make send fail.
  for (std::size_t i = 0; i < EventBus::kCapacity; ++i) {
    ASSERT_EQ(bus.send(events::StateUpdate{"n", nlohmann::json(i)}).status(), SendStatus::Sent);
  }
  // `early` fell one event behind the buffer; `late` still sees all it subscribed for.
  auto lost = early.try_recv();
  EXPECT_EQ(lost.status(), RecvStatus::Lagged);
  EXPECT_EQ(lost.lagged(), 1u);
  // The loss is reported once, then reading resumes at the oldest event still held, which is the
  // update with value 0.
  auto first = early.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<events::StateUpdate>(*first).value, nlohmann::json(0));

  auto got = late.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<events::StateUpdate>(*got).value, nlohmann::json(0));

  auto state = bus.state()->try_read();
  ASSERT_TRUE(state);
  // The first dereference opens the try_read result and the second reaches the value behind the
  // lock, which the sends above have left at 0.
  EXPECT_EQ(**state, 0u);
}

// Zoom and opacity have to start at 1 rather than at the zero that value-initialised numbers would
// get.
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
