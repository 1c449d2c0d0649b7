#include "orvane/ui/app/graph_digest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/core/runtime/runtime.hpp"

namespace orvane::ui::app {
namespace {

std::uint64_t digest(const core::GraphEngine& g) {
  std::uint64_t sum = 0;
  for (const core::Node& n : g.nodes()) sum += static_cast<std::uint64_t>(n.position.x);
  return sum * 1000 + g.nodes().size();
}

// What `of` gives under the graph's read lock, as a frame asks.
std::optional<std::uint64_t> ask(GraphDigest<std::uint64_t>& d, const paint::SharedGraph& graph, core::Runtime* runtime) {
  auto g = graph->read();
  return d.of(*g, graph, runtime, digest);
}

// Asked again as frames would, until a value comes (it is made on the pool).
std::optional<std::uint64_t> ask_until_made(GraphDigest<std::uint64_t>& d, const paint::SharedGraph& graph,
                                            core::Runtime* runtime) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<std::uint64_t> got;
  while (!(got = ask(d, graph, runtime)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return got;
}

// In the frame up to its size or without a runtime; past it on the pool, and then never a value
// of another state of the graph than the one the frame holds: after a change, none until the
// value of the changed graph is made.
TEST(GraphDigest, GivesOnlyTheValueOfTheGraphAsItIsNow) {
  core::Runtime runtime(core::RuntimeOptions{1, 2, "digest-test"});
  const struct Case {
    const char* name;
    std::size_t in_frame;
    bool with_runtime;
    bool at_once;
  } cases[] = {
      {"within the frame's size", 2, true, true},
      {"without a runtime", 0, false, true},
      {"past the frame's size", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    for (const char* id : {"a", "b"}) graph->write()->add_node(core::VeltanInfo(id, id, "svc", "", {}, core::VeltanHealthStatus::Healthy, 0));
    core::Runtime* rt = c.with_runtime ? &runtime : nullptr;
    GraphDigest<std::uint64_t> d(c.in_frame);
    for (const float x : {0.0f, 7.0f, 7.0f, 40.0f}) {
      graph->write()->get_node_mut("b")->position.x = x;
      const std::uint64_t want = digest(*graph->read());
      const auto first = ask(d, graph, rt);
      if (c.at_once) {
        EXPECT_EQ(first, want) << x;
        continue;
      }
      EXPECT_EQ(first, std::nullopt) << x;
      EXPECT_EQ(ask_until_made(d, graph, rt), want) << x;
      EXPECT_EQ(ask(d, graph, rt), want) << "kept for the same state, " << x;
    }
  }
}

}  // namespace
}  // namespace orvane::ui::app
