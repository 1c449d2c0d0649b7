// The shared data service against a fake coordination service: refresh, snapshot, notices and
// their lag reporting, and the poisoned graph lock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "data_service/data_service.hpp"
#include "error.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::data_service {
namespace {

using core::RecvStatus;
using testing::FakePeer;
using testing::run_async;
using testing::Script;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives DataService through refreshes against a fake peer on a Unix socket and checks the graph,
// the snapshots and the notices that follow. Coordination owns the peer and the two answer texts;
// a test sets them with serve(), obtains a service bound to the peer's socket, then calls
// refresh(), which blocks until the asynchronous refresh ends. The small helpers reduce snapshots
// to lists of ids and edge ends, so order and duplicates stay visible in the expectations.
// Receivers must be subscribed before the refresh whose notice they are to see.
std::string veltan(const std::string& id) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","veltan_type":"svc","endpoint":"unix:/)" + id +
         R"(","capabilities":["x"],"health":"Healthy","last_seen":0,"properties":{}})";
}

const std::string kNoEdges = R"({"connections":[]})";

// A coordination service whose answers the test can change between refreshes; a method mapped to
// an empty text is answered with a JSON-RPC error.
struct Coordination {
  // Held through a shared pointer because the peer's script keeps its own reference. The mutex
  // guards both texts while a test replaces them and a reply is being built.
  struct Answers {
    std::mutex m;
    std::string veltans = "[]";
    std::string topology = R"({"connections":[]})";
  };
  // The member order matters: the peer's initializer uses the directory and the answers, so both
  // must be declared before it. Destruction runs in reverse, so the peer goes before the directory
  // that holds its socket.
  TempDir dir;
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  FakePeer peer;

  Coordination()
      : peer(FakePeer::unix_socket(
            dir.file("quenmar-nerith-api-kez0.sock"),
            {Script::respond([a = answers](const std::string& request) -> std::optional<std::string> {
              // A request for some other method is answered with an empty object, which counts as
              // success.
              std::string result = "{}";
              {
                // The lock covers just the copying of the text; the reply is put together after it
                // is released.
                std::lock_guard lock(a->m);
                // The method name is matched with its quotation marks, so a longer name that
                // merely contains it does not match.
                if (request.find("\"veltan.list\"") != std::string::npos) result = a->veltans;
                if (request.find("\"nerith_api.get_topology\"") != std::string::npos) result = a->topology;
              }
              // The reply must carry the id of the request it answers, in the error form as well
              // as in the result form.
              const std::string id = testing::request_id_json(request);
              if (result.empty())
                return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":"down"}})" "\n";
              return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
            })})) {}

  // Both texts change under one lock, so a reply cannot read a half-written text. Call it between
  // refreshes, since one refresh asks for the list and the topology separately.
  void serve(std::string veltans, std::string topology) {
    std::lock_guard lock(answers->m);
    answers->veltans = std::move(veltans);
    answers->topology = std::move(topology);
  }
  // The service talks to this peer's socket, so the Coordination object has to outlive the
  // refreshes made through it.
  DataService service() const { return DataService(discovery::NerithApiProvider::at(peer.socket_path())); }
};

std::vector<std::string> ids(const DataSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& v : s.veltans) out.push_back(v.id.as_string());
  return out;
}
std::vector<std::string> edge_ends(const DataSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s.edges) out.push_back(e.from.as_string() + ">" + e.to.as_string());
  return out;
}

void refresh(const DataService& d) { run_async(d.refresh()); }

// If the refresh does not throw, the result is an error of kind Other with the text "none", so the
// caller's check of the kind fails instead of reading an empty optional.
AppError refresh_error(const DataService& d) {
  return orvane::testing::catch_error<AppError>([&] { refresh(d); }).value_or(AppError::other("none"));
}

TEST(DataService, RefreshReplacesTheGraphAndNotifies) {
  Coordination c;
  // The list names "a" twice, and the second edge points to "ghost", which is not listed, and has
  // no connection_type.
  c.serve("[" + veltan("a") + "," + veltan("b") + "," + veltan("a") + "]",
          R"({"connections":[{"from":"a","to":"b","connection_type":"rpc"},{"from":"b","to":"ghost"}]})");
  const DataService d = c.service();
  auto rx = d.subscribe();
  // A value set by hand shows that the refresh replaces the whole graph and not just its nodes:
  // afterwards the layout is ForceDirected again.
  d.graph()->write()->layout_algorithm = core::LayoutAlgorithm::Circular;

  refresh(d);
  const auto snap = d.snapshot();
  // Duplicates stay; an edge to a service that is not listed is dropped.
  EXPECT_THAT(ids(snap), ElementsAre("a", "b", "a"));
  EXPECT_THAT(edge_ends(snap), ElementsAre("a>b"));
  EXPECT_EQ(snap.veltans[1].capabilities, std::vector<std::string>{"x"});
  // The two clock readings happen at different moments, hence the tolerance of five seconds.
  EXPECT_NEAR(static_cast<double>(snap.timestamp), static_cast<double>(unix_seconds_now()), 5.0);
  EXPECT_EQ(d.graph()->read()->layout_algorithm, core::LayoutAlgorithm::ForceDirected);
  auto notice = rx.try_recv();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(*notice, DataUpdate::TopologyRefreshed);
  // One refresh sends exactly one notice, although it brought in several services and an edge.
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);

  // An empty list empties the graph and is still a change.
  c.serve("[]", R"({"connections":[{"from":"a","to":"b"}]})");
  refresh(d);
  EXPECT_TRUE(d.snapshot().veltans.empty());
  EXPECT_TRUE(d.snapshot().edges.empty());
  EXPECT_TRUE(rx.try_recv().has_value());
  // A snapshot keeps what it saw, through a refresh and through changes made in place.
  const auto empty = d.snapshot();
  // This change bypasses refresh() and goes straight into the live graph. The two earlier
  // snapshots must not show it, while a new one must.
  d.graph()->write()->add_node(core::VeltanInfo("z", "Z", "svc", "", {}, core::VeltanHealthStatus::Healthy, 0));
  EXPECT_THAT(ids(snap), ElementsAre("a", "b", "a"));
  EXPECT_THAT(edge_ends(snap), ElementsAre("a>b"));
  EXPECT_TRUE(empty.veltans.empty());
  EXPECT_THAT(ids(d.snapshot()), ElementsAre("z"));

  // A receiver subscribed afterwards does not see earlier notices.
  auto late = d.subscribe();
  EXPECT_EQ(late.try_recv().status(), RecvStatus::Empty);
}

TEST(DataService, FailedCallsKeepThePreviousGraph) {
  Coordination c;
  c.serve("[" + veltan("a") + "]", kNoEdges);
  const DataService d = c.service();
  refresh(d);
  auto rx = d.subscribe();

  struct Case {
    std::string veltans, topology, message;
  };
  // In the first case the list call succeeds with n1 and n2 and the topology call then fails, so a
  // half-applied refresh would show the new ids. In the second the list call itself fails. The
  // message is compared as a prefix because the provider's own error text follows it.
  const Case cases[] = {
      {"[" + veltan("n1") + "," + veltan("n2") + "]", "", "Nerith API error: Failed to get topology from Nerith API: "},
      {"", kNoEdges, "Nerith API error: Failed to get veltans from Nerith API: "},
  };
  for (const auto& k : cases) {
    c.serve(k.veltans, k.topology);
    const AppError e = refresh_error(d);
    EXPECT_EQ(e.kind(), AppError::Kind::NerithApi);
    EXPECT_THAT(e.to_string(), ::testing::StartsWith(k.message));
    // The graph from the successful first refresh survives both failures, and no notice is sent
    // for them.
    EXPECT_THAT(ids(d.snapshot()), ElementsAre("a"));
    EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
  }
}

TEST(DataService, WithoutProviderNothingHappens) {
  const DataService d;
  auto rx = d.subscribe();
  // Without a provider the refresh returns normally, neither throwing nor sending a notice.
  refresh(d);
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
  const auto snap = d.snapshot();
  EXPECT_TRUE(snap.veltans.empty());
  // An empty snapshot still carries the current time and not zero.
  EXPECT_GT(snap.timestamp, 1700000000u);
  EXPECT_EQ(d.live_topology().source, "static_fallback");
}

TEST(DataService, SlowReceiverIsToldHowManyNoticesItMissed) {
  Coordination c;
  c.serve("[" + veltan("a") + "]", kNoEdges);
  const DataService d = c.service();
  auto rx = d.subscribe();
  // The receiver reads nothing meanwhile, so the queue overflows by three and the three oldest
  // notices are lost.
  for (std::size_t i = 0; i < update_capacity + 3; ++i) refresh(d);
  auto first = rx.try_recv();
  // The first read reports the loss and its size without using up a kept notice; the reads after
  // it return all update_capacity notices that remain.
  EXPECT_EQ(first.status(), RecvStatus::Lagged);
  EXPECT_EQ(first.lagged(), 3u);
  std::size_t kept = 0;
  while (rx.try_recv().has_value()) ++kept;
  EXPECT_EQ(kept, update_capacity);
}

TEST(DataService, PoisonedLockFailsReadersButNotTheLiveView) {
  Coordination c;
  c.serve("[" + veltan("a") + "]", kNoEdges);
  const DataService d = c.service();
  refresh(d);
  try {
    // The guard is destroyed while the exception unwinds, and that poisons the lock. Leaving the
    // block normally would not.
    auto guard = d.graph()->write();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  auto rx = d.subscribe();
  // The unary plus turns each captureless lambda into a plain function pointer; otherwise the two
  // would have different types and could not share one braced list.
  for (auto call : {+[](const DataService& s) { (void)s.snapshot(); }, +[](const DataService& s) { refresh(s); }}) {
    try {
      call(d);
      ADD_FAILURE() << "a poisoned lock must be reported";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::GraphLockPoisoned);
      EXPECT_EQ(e.to_string(), "Graph lock poisoned: poisoned lock: another task failed inside");
    }
  }
  EXPECT_EQ(rx.try_recv().status(), RecvStatus::Empty);
  // The live view does not throw on the poisoned lock but falls back, so it counts zero services
  // although the graph held "a" before.
  const auto view = d.live_topology();
  EXPECT_EQ(view.veltan_count, 0u);
  EXPECT_EQ(view.source, "static_fallback");
}

}  // namespace
}  // namespace orvane::data_service
