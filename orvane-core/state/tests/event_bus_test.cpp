#include <gtest/gtest.h>

#include "orvane/core/state/event_bus.hpp"

namespace orvane::core {
namespace {

TEST(EventBus, BroadcastWithLagReporting) {
  EventBus bus;
  EXPECT_EQ(bus.subscriber_count(), 0u);
  // Nobody listening: the event is dropped and the send fails.
  EXPECT_EQ(bus.send(events::ViewChanged{"graph"}).status(), SendStatus::NoReceivers);

  auto early = bus.subscribe();
  ASSERT_EQ(bus.send(events::ModalityStarted{"svg"}).status(), SendStatus::Sent);
  auto late = bus.subscribe();
  for (std::size_t i = 0; i < EventBus::kCapacity; ++i) {
    ASSERT_EQ(bus.send(events::StateUpdate{"n", nlohmann::json(i)}).status(), SendStatus::Sent);
  }
  // `early` fell one event behind the buffer; `late` still sees all it subscribed for.
  auto lost = early.try_recv();
  EXPECT_EQ(lost.status(), RecvStatus::Lagged);
  EXPECT_EQ(lost.lagged(), 1u);
  auto first = early.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<events::StateUpdate>(*first).value, nlohmann::json(0));

  auto got = late.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<events::StateUpdate>(*got).value, nlohmann::json(0));

  auto state = bus.state()->try_read();
  ASSERT_TRUE(state);
  EXPECT_EQ(**state, 0u);
}

}  // namespace
}  // namespace orvane::core
