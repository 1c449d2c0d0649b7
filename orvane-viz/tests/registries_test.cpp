// Texture slots, pipelines, interaction subscribers and sensor-stream subscriptions.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/viz/interaction.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/pipeline.hpp"
#include "orvane/viz/sensor_stream.hpp"
#include "orvane/viz/texture_registry.hpp"

namespace orvane::viz {
namespace {

using nlohmann::json;

// Exercises the in-memory registries through their public calls: textures, pipelines, interaction
// subscribers and sensor subscriptions. The texture cases follow generations, shared buffers and
// byte caps; the pipeline cases follow ordering by dependency and then progress by stage updates.
// Both event registries follow one path: subscribe, broadcast into a queue per subscriber, then
// poll to drain that queue. Their caps drop the oldest entries, so the tests add slightly more
// than the cap and look at what is left.
TEST(VizTextures, GenerationsReplacementAndRemoval) {
  TextureRegistry r;
  EXPECT_EQ(r.insert("a", 1, 1, "abcd"), 1u);
  EXPECT_EQ(r.insert("b", 1, 1, "efgh"), 2u);
  // Takes a handle to the buffer itself, not to the slot, before the slot is replaced on the next
  // line.
  const auto kept = r.get("a")->data;
  // The replacement gets a new generation, 3, from the counter shared by the slots; it does not
  // continue from its own 1. The slot count stays at two.
  EXPECT_EQ(r.insert("a", 2, 1, "12345678"), 3u);
  EXPECT_EQ(r.iter().size(), 2u);
  EXPECT_EQ(*r.get("a")->data, "12345678");
  EXPECT_EQ(r.get("a")->width, 2u);
  EXPECT_EQ(r.get("a")->generation, 3u);
  EXPECT_EQ(*kept, "abcd");  // a reader's buffer outlives the replacement
  EXPECT_TRUE(r.remove("a"));
  EXPECT_FALSE(r.remove("a"));
  EXPECT_FALSE(r.remove("never"));
  // Only the 4 bytes of "b" remain: the replaced 4 and the removed 8 bytes of "a" have been taken
  // off the total.
  EXPECT_EQ(r.total_bytes(), 4u);
}

TEST(VizTextures, SlotAndTotalCaps) {
  EXPECT_FALSE(texture_size_error(4096, 4096));  // exactly 64 MiB
  EXPECT_TRUE(texture_size_error(4096, 4097));
  // The byte count must be worked out in more than 32 bits. In 32 bits, 4294967295 squared times 4
  // wraps to 4 and would pass.
  EXPECT_TRUE(texture_size_error(4294967295u, 4294967295u));
  TextureRegistry r;
  EXPECT_FALSE(r.insert("huge", 4096, 4097, ""));
  EXPECT_EQ(r.next_generation(), 1u);  // a refused slot changes nothing

  const std::string slot(kMaxTextureSlotBytes, 'x');
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(r.insert("t" + std::to_string(i), 4096, 4096, slot));
  EXPECT_EQ(r.total_bytes(), kMaxTextureBytes);
  // The four slots before it filled the total exactly, so a fifth pushes out t0, the oldest, and
  // the total is back at the cap.
  ASSERT_TRUE(r.insert("t4", 4096, 4096, slot));
  EXPECT_FALSE(r.get("t0"));
  EXPECT_TRUE(r.get("t1"));
  EXPECT_TRUE(r.get("t4"));
  EXPECT_EQ(r.total_bytes(), kMaxTextureBytes);
}

PipelineStage stage(std::string id, std::vector<std::string> deps) { return {id, "name " + id, std::move(deps), {}, {}}; }

// The order keeps dependencies first and submission order among stages that are ready together.
// Stages in a cycle are still listed, in submission order. The unknown "zz" does not hold A back:
// it comes before C, which waits for B. Repeated ids each keep their place.
TEST(VizPipeline, ExecutionOrder) {
  struct Case {
    const char* what;
    std::vector<PipelineStage> stages;
    std::vector<std::string> order;
  } cases[] = {
      {"chain submitted backwards", {stage("C", {"B"}), stage("B", {"A"}), stage("A", {})}, {"A", "B", "C"}},
      {"cycle", {stage("A", {"B"}), stage("B", {"A"})}, {"A", "B"}},
      {"unknown dependency", {stage("B", {}), stage("A", {"zz"}), stage("C", {"B"})}, {"B", "A", "C"}},
      {"repeated ids", {stage("A", {}), stage("B", {"A"}), stage("B", {"A"})}, {"A", "B", "B"}},
      {"ready together keep submission order", {stage("Z", {}), stage("Y", {}), stage("X", {"Z", "Y"})},
       {"Z", "Y", "X"}},
  };
  for (auto& c : cases) {
    PipelineRegistry r;
    // The count is taken first because the stages are moved into the request on the next line.
    const auto n = c.stages.size();
    const auto response = r.submit({"p", "T", std::move(c.stages), std::nullopt});
    EXPECT_EQ(response.execution_order, c.order) << c.what;
    EXPECT_EQ(response.stage_count, n) << c.what;
    EXPECT_EQ(*r.execution_order("p"), c.order) << c.what;
  }
}

TEST(VizPipeline, StageUpdatesAndProgress) {
  PipelineRegistry r;
  // Four stages, so one completed stage is worth 0.25.
  r.submit({"p", "T", {stage("a", {}), stage("b", {}), stage("c", {}), stage("d", {})}, "physics"});
  EXPECT_EQ(*r.title("p"), "T");
  EXPECT_EQ(*r.domain("p"), "physics");
  EXPECT_FALSE(r.domain("q"));
  types::DataBinding binding = types::DataBinding::Gauge{"g", "G", 1, 0, 2, "u", {0, 1}, {1, 2}};
  const auto up = r.update_stage({"p", "b", {binding}, StageStatus::Completed});
  EXPECT_EQ(up, (PipelineStageUpdateResponse{"p", "b", 0.25, true}));
  ASSERT_EQ(r.completed_bindings("p").size(), 1u);
  EXPECT_EQ(r.completed_bindings("p")[0]->id(), "g");
  // An unknown stage leaves the pipeline's progress at 0.25 and reports updated as false; an
  // unknown session, on the next line, reports 0.0.
  EXPECT_EQ(r.update_stage({"p", "zz", {}, StageStatus::Completed}), (PipelineStageUpdateResponse{"p", "zz", 0.25, false}));
  EXPECT_EQ(r.update_stage({"q", "a", {}, StageStatus::Completed}), (PipelineStageUpdateResponse{"q", "a", 0.0, false}));
  EXPECT_TRUE(r.completed_bindings("q").empty());
  r.update_stage({"p", "a", {}, StageStatus::Running});
  EXPECT_EQ(r.update_stage({"p", "c", {}, StageStatus::Completed}).progress, 0.5);  // Running is not finished
  r.submit({"empty", "E", {}, std::nullopt});
  // With no stages there is nothing to divide by, and progress is 1.0 instead of 0/0. The stage
  // named here does not exist either.
  EXPECT_EQ(r.update_stage({"empty", "x", {}, StageStatus::Pending}).progress, 1.0);
  EXPECT_EQ(to_value(up).dump(), R"({"progress":0.25,"session_id":"p","stage_id":"b","updated":true})");
}

ipc::InteractionEventNotification event(std::string type) { return {std::move(type), {"n1"}, "t", std::nullopt}; }

TEST(VizInteraction, FiltersQueuesAndDispatches) {
  InteractionSubscriberRegistry r;
  EXPECT_TRUE(r.subscribe_with_filter("sel", {"select"}, "on.select", "/run/sock"));
  EXPECT_FALSE(r.subscribe_with_filter("sel", {}, "other", std::nullopt));  // the first registration wins
  EXPECT_EQ(r.callback_method("sel"), "on.select");
  EXPECT_TRUE(r.subscribe("all"));
  EXPECT_TRUE(r.subscribe_with_filter("sock-only", {}, std::nullopt, "/run/x"));

  // A dispatch needs a callback method as well as a matching filter. "all" and "sock-only" have no
  // method, so they just queue the event, even though one of them has a socket.
  const auto d = r.broadcast(event("select"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].subscriber_id, "sel");
  EXPECT_EQ(d[0].callback_socket, "/run/sock");
  // Filters match by exact case, so "Select" passes by "sel" but is still queued for the two
  // subscribers without a filter. With "select" and "focus" they reach three events.
  EXPECT_TRUE(r.broadcast(event("Select")).empty());
  r.broadcast(event("focus"));

  EXPECT_EQ(r.poll("sel").size(), 1u);
  EXPECT_TRUE(r.poll("sel").empty());
  EXPECT_EQ(r.poll("all").size(), 3u);
  EXPECT_EQ(r.poll("sock-only").size(), 3u);
  EXPECT_TRUE(r.poll("never").empty());

  r.broadcast(event("select"));
  const auto pending = r.pending_callbacks();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].events.size(), 1u);
  EXPECT_EQ(r.poll("sel").size(), 1u);  // pending_callbacks drains nothing
  EXPECT_TRUE(r.unsubscribe("sel"));
  EXPECT_FALSE(r.unsubscribe("sel"));
  EXPECT_FALSE(r.callback_method("sel"));
  EXPECT_EQ(r.perspectives(), (std::vector<Perspective>{{"default_plendra", {"gui"}, {}, "shared_selection"}}));
}

TEST(VizInteraction, ApplyStampsAndHashes) {
  // The clock is handed in, so the timestamp can be checked exactly: 1700000000 seconds after the
  // epoch is 2023-11-14T22:13:20Z.
  InteractionSubscriberRegistry r([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  auto [none, no_dispatch] = r.apply_interaction({"select", {"a", "b", "c"}, std::nullopt});
  // The middle number counts the targets, three here, and the last counts callbacks. Nobody has
  // subscribed, so it is 0.
  EXPECT_EQ(none, (InteractionApplyResponse{true, 3, 0}));
  EXPECT_TRUE(no_dispatch.empty());

  r.subscribe_with_filter("cb", {}, "m", std::nullopt);
  auto [resp, dispatches] = r.apply_interaction({"select", {"n1"}, "chart-1"});
  EXPECT_EQ(resp.pending_callbacks, 1u);
  const auto events = r.poll("cb");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].timestamp, "2023-11-14T22:13:20Z");
  // A fixed number catches a change in the hash or in the bytes fed to it. Without a grammar id,
  // as below, no perspective id is set.
  EXPECT_EQ(events[0].perspective_id, 8052767851084421874u);
  r.apply_interaction({"select", {"n1"}, std::nullopt});
  EXPECT_FALSE(r.poll("cb")[0].perspective_id);

  InteractionSubscriberRegistry before_epoch([] { return std::chrono::system_clock::time_point(-std::chrono::seconds(5)); });
  before_epoch.subscribe("x");
  before_epoch.apply_interaction({"i", {}, std::nullopt});
  // A time before the epoch is written as the epoch itself.
  EXPECT_EQ(before_epoch.poll("x")[0].timestamp, "1970-01-01T00:00:00Z");
}

// The bytes hashed are the text followed by 0xff, so Python gets the same. Its hash is signed, and
// the modulo 2**64 brings a negative one into the unsigned range.
TEST(VizInteraction, PerspectiveIdMatchesAnIndependentSipHash) {
  // Python hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes its key zero.
  FILE* p = popen("PYTHONHASHSEED=0 /usr/bin/python3 -c 'import sys; print(hash(b\"chart-1\\xff\") % 2**64)' 2>/dev/null", "r");
  ASSERT_TRUE(p);
  std::array<char, 64> buf{};
  const bool got = fgets(buf.data(), buf.size(), p) != nullptr;
  pclose(p);
  // popen succeeds as long as a shell starts, so a missing Python shows up as an empty read and
  // not as a null pipe.
  if (!got) GTEST_SKIP() << "python3 is not available";
  EXPECT_EQ(std::to_string(perspective_id("chart-1")) + "\n", std::string(buf.data()));
}

TEST(VizInteraction, CapsDropTheOldest) {
  InteractionSubscriberRegistry r;
  for (std::size_t i = 0; i <= kMaxInteractionSubscribers; ++i) r.subscribe("s" + std::to_string(i));
  EXPECT_EQ(r.subscribers().size(), kMaxInteractionSubscribers);
  EXPECT_FALSE(r.subscribers().contains("s0"));
  // Two events more than the queue holds, so e0 and e1 are dropped and e2 is at the front. The
  // poll uses s1 because s0 has already gone.
  for (std::size_t i = 0; i < kMaxQueuedInteractionEvents + 2; ++i) r.broadcast(event("e" + std::to_string(i)));
  const auto events = r.poll("s1");
  ASSERT_EQ(events.size(), kMaxQueuedInteractionEvents);
  EXPECT_EQ(events.front().event_type, "e2");

  // A kept subscriber outlives any number of later ones, however old it is.
  InteractionSubscriberRegistry kept;
  // Ids in this list are passed over when the cap needs room, so p0 goes before the older "own".
  const std::string own[] = {"own"};
  kept.subscribe("own");
  for (std::size_t i = 0; i < 2 * kMaxInteractionSubscribers; ++i)
    kept.subscribe_with_filter("p" + std::to_string(i), {}, std::nullopt, std::nullopt, own);
  EXPECT_EQ(kept.subscribers().size(), kMaxInteractionSubscribers);
  EXPECT_TRUE(kept.subscribers().contains("own"));
  EXPECT_FALSE(kept.subscribers().contains("p0"));
}

TEST(VizSensorStream, SubscriptionsBuffersAndCaps) {
  SensorStreamRegistry r;
  const std::string a = r.subscribe();
  EXPECT_EQ(a, "sensor-sub-1");
  EXPECT_TRUE(r.unsubscribe(a));
  EXPECT_FALSE(r.unsubscribe(a));
  // Numbers are not reused: the first subscription is gone, yet this one gets 2. The two poll
  // separate queues, so draining b leaves c its three events.
  const std::string b = r.subscribe(), c = r.subscribe();
  EXPECT_EQ(b, "sensor-sub-2");
  r.broadcast({});
  r.broadcast({interaction::sensor::ipc::FocusGained{1}, interaction::sensor::ipc::FocusLost{2},
               interaction::sensor::ipc::KeyRelease{"k", 3}});
  const auto batch = r.poll(b);
  EXPECT_EQ(batch.subscription_id, b);
  ASSERT_EQ(batch.events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<interaction::sensor::ipc::KeyRelease>(batch.events[2]));
  EXPECT_TRUE(r.poll(b).events.empty());
  EXPECT_EQ(r.poll(c).events.size(), 3u);
  EXPECT_TRUE(r.poll("sensor-sub-1").events.empty());
  r.broadcast({interaction::sensor::ipc::FocusGained{4}});
  EXPECT_TRUE(r.poll("sensor-sub-1").events.empty());  // polling never subscribes

  std::vector<SensorEventIpc> many;
  // c still holds the event stamped 4 from the broadcast above, so it is six over the cap after
  // this one. That event and those stamped 0 to 4 are dropped, which leaves 5 at the front.
  for (std::uint64_t i = 0; i < kMaxSensorEvents + 5; ++i) many.push_back(interaction::sensor::ipc::FocusGained{i});
  r.broadcast(many);
  const auto full = r.poll(c);
  ASSERT_EQ(full.events.size(), kMaxSensorEvents);
  EXPECT_EQ(std::get<interaction::sensor::ipc::FocusGained>(full.events.front()).timestamp_ms, 5u);

  // A full cap of newer subscriptions pushes out b and c, so a later broadcast no longer reaches
  // b.
  for (std::size_t i = 0; i < kMaxSensorSubscriptions; ++i) r.subscribe();
  EXPECT_EQ(r.subscription_count(), kMaxSensorSubscriptions);
  r.broadcast({interaction::sensor::ipc::FocusGained{9}});
  EXPECT_TRUE(r.poll(b).events.empty());  // the oldest subscriptions went
}

}  // namespace
}  // namespace orvane::viz
