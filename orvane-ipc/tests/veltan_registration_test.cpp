/*
 * Covers registering with a discovery service over a Unix socket, from the record that is
 * announced, through the client that sends one JSON-RPC line per call, to the loop that keeps the
 * registration alive. A scripted peer plays the service: each connection takes the next script,
 * and the last one serves all later connections. Most loop tests pass in their own sleep function,
 * so back-off is checked without real waiting, and an endless loop is ended by an exception or a
 * stop token. Manager and loop share the registered state, and the loop must be able to outlive
 * the manager.
 */
#include "orvane/ipc/veltan_registration.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "orvane/core/runtime/first_of.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::ipc;
using orvane::testing::FakePeer;
using orvane::testing::run_async;
using orvane::testing::Script;
using orvane::testing::TempDir;
using namespace std::chrono_literals;
using Kind = VeltanRegistrationError::Kind;

namespace {

// When `f` throws nothing, the caller gets a Json error with the text "none", so its own checks on
// text or code fail instead of an empty optional being read.
template <class F> VeltanRegistrationError failure(F&& f) {
  return orvane::testing::catch_error<VeltanRegistrationError>(f).value_or(VeltanRegistrationError::json("none"));
}

nlohmann::json method_of(const std::string& line) { return nlohmann::json::parse(line).at("method"); }

}  // namespace

TEST(VeltanRegistration, RecordAndEndpoints) {
  TempDir dir;
  const auto own = dir.file("run/orvane.sock").string();
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_SOCKET", own}}), [&] {
    const auto r = VeltanRegistration::orvane();
    EXPECT_EQ(r.name, "orvane");
    EXPECT_EQ(r.version, "1.7.0");
    EXPECT_EQ(r.endpoint, "/veltan/orvane");
    // The size, both ends and one entry in the middle pin the list. Adding a capability means
    // changing the 42, and also the index 17 if it goes in before that entry.
    ASSERT_EQ(r.capabilities.size(), 42u);
    EXPECT_EQ(r.capabilities.front(), "ui.render");
    EXPECT_EQ(r.capabilities[17], "interaction.subscribe");
    EXPECT_EQ(r.capabilities.back(), "capabilities.list");
    EXPECT_EQ(*r.transports, (nlohmann::json{{"uds", own}}));
    // nlohmann::json keeps object keys sorted, so the text is stable whatever order the members
    // were set in; arrays keep their own order.
    EXPECT_EQ(r.metadata->dump(),
              R"({"description":"Universal representation system for Kelvaro","modalities":["visual","terminal",)"
              R"("audio","haptic","braille","description","gpu"],"ui_modes":["desktop","tui","web","headless"]})");
  });

  // Without an own socket path "transports" is an empty object, and the TCP entry is all it holds.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_SOCKET", "/proc/no-such-dir/orvane.sock"}}), [] {
    // No directory can be created under /proc, so there is no own socket path to announce, yet
    // building the record must not fail.
    auto r = VeltanRegistration::orvane();
    EXPECT_EQ(*r.transports, nlohmann::json::object());
    r = std::move(r).with_tcp_endpoint(boost::asio::ip::make_address("127.0.0.1"), 9000);
    EXPECT_EQ(*r.transports, (nlohmann::json{{"tcp", "127.0.0.1:9000"}}));
  });

  // A default record has no transports at all, so the first call has to create the object.
  VeltanRegistration r;
  r = std::move(r).with_tcp_endpoint(boost::asio::ip::make_address("127.0.0.1"), 1);
  r = std::move(r).with_tcp_endpoint(boost::asio::ip::make_address("::1"), 9000);  // replaces the first
  // An IPv6 address gets brackets, which keeps its colons apart from the one before the port.
  EXPECT_EQ(*r.transports, (nlohmann::json{{"tcp", "[::1]:9000"}}));
  // Empty members are still sent, and absent metadata goes out as null instead of being left out.
  EXPECT_EQ(r.register_params().dump(),
            R"({"capabilities":[],"endpoint":"","metadata":null,"name":"","transports":{"tcp":"[::1]:9000"},"version":""})");
}

// DISCOVERY_SOCKET wins over DISCOVERY-SERVICE_SOCKET, and both hold a full path.
// DISCOVERY_SERVICE_SOCKET, with an underscore, is a different variable: it holds only the file's
// base name, so "registry" becomes "/q/registry.sock".
TEST(VeltanRegistration, ClientFindsTheDiscoverySocket) {
  const struct {
    orvane::testing::EnvVars env;
    std::string path;
  } cases[] = {
      {{{"DISCOVERY_SOCKET", "/x/d.sock"}, {"DISCOVERY-SERVICE_SOCKET", "/y/d.sock"}}, "/x/d.sock"},
      {{{"DISCOVERY-SERVICE_SOCKET", "/y/d.sock"}}, "/y/d.sock"},
      {{{"QUENMAR_SOCKET_DIR", "/q"}}, "/q/discovery-service.sock"},
      {{{"QUENMAR_SOCKET_DIR", "/q"}, {"DISCOVERY_SERVICE_SOCKET", "registry"}}, "/q/registry.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane::testing::run_isolated(c.env, [&] { return RegistrationClient().socket_path() == c.path ? 0 : 1; }), 0)
        << c.path;
  }
}

TEST(VeltanRegistration, RequestsOnTheWire) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("d.sock"), {Script::canned(R"({"jsonrpc":"2.0","result":{"ok":true},"id":{id}})")});
  RegistrationClient client(peer.socket_path().string());
  // Reading the next id does not use it up: it stays 1 until a call is made.
  EXPECT_EQ(client.next_request_id(), 1u);
  VeltanRegistration r;
  r.name = "orvane";
  r.version = "1.7.0";
  r.endpoint = "/veltan/orvane";
  r.capabilities = {"ui.render"};
  // Set as b, a but sent as a, b, because object keys are sorted.
  r.metadata = nlohmann::json{{"b", 1}, {"a", 2}};
  run_async(client.register_veltan(r));
  EXPECT_EQ(client.next_request_id(), 2u);
  run_async(client.heartbeat("orvane"));

  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0],
            R"({"id":1,"jsonrpc":"2.0","method":"ipc.register","params":{"capabilities":["ui.render"],)"
            R"("endpoint":"/veltan/orvane","metadata":{"a":2,"b":1},"name":"orvane","transports":null,"version":"1.7.0"}})");
  EXPECT_EQ(reqs[1], R"({"id":2,"jsonrpc":"2.0","method":"ipc.heartbeat","params":{"name":"orvane"}})");

  // A copy continues from the current value on a counter of its own.
  RegistrationClient copy = client;
  // The copy starts at 3, spends it on this call and then shows 4, while the original still shows
  // 3.
  run_async(copy.heartbeat("orvane"));
  EXPECT_EQ(copy.next_request_id(), 4u);
  EXPECT_EQ(client.next_request_id(), 3u);
}

// A parsed reply fails only through an "error" member that is not null; a missing result, a
// foreign id or a bare `true` all pass. A connection closed without an answer leaves empty text,
// hence a Json error, while bytes that are not UTF-8 and a line over 16 MiB (16 * 1024 * 1024 =
// 16777216) are Io errors.
TEST(VeltanRegistration, AnswersAndFaults) {
  const struct {
    const char* what;
    Script script;
    std::optional<Kind> failure;  // none: success
    const char* display = "";     // the start of the display text
  } cases[] = {
      {"result", Script::canned(R"({"jsonrpc":"2.0","result":1,"id":{id}})"), std::nullopt},
      {"error null beside a result", Script::error_null(), std::nullopt},
      {"neither result nor error", Script::canned(R"({"jsonrpc":"2.0","id":{id}})"), std::nullopt},
      {"not an object", Script::canned("true"), std::nullopt},
      {"no line end", Script::no_line_end(R"({"result":1})"), std::nullopt},
      {"wrong id (not compared)", Script::wrong_id(), std::nullopt},
      {"error object", Script::canned(R"({"jsonrpc":"2.0","error":{"message":"no","code":-1},"id":{id}})"),
       Kind::ServiceError, R"(Discovery service returned error: {"code":-1,"message":"no"})"},
      {"error text", Script::canned(R"({"error":"busy"})"), Kind::ServiceError,
       R"(Discovery service returned error: "busy")"},
      {"closed without answer", Script::sink(), Kind::Json, "JSON error: EOF while parsing a value"},
      {"garbage", Script::garbage(), Kind::Io, "Registration I/O error: stream did not contain valid UTF-8"},
      {"huge line", Script::huge_line(17 * 1024 * 1024), Kind::Io, "Registration I/O error: reply exceeds 16777216 bytes"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Declared inside the loop so that each peer is gone before the next one binds the same path.
    auto peer = FakePeer::unix_socket(dir.file("d.sock"), {c.script});
    RegistrationClient client(peer.socket_path().string());
    if (!c.failure) {
      EXPECT_NO_THROW(run_async(client.heartbeat("orvane"))) << c.what;
      continue;
    }
    auto e = failure([&] { run_async(client.heartbeat("orvane")); });
    EXPECT_EQ(e.kind(), *c.failure) << c.what;
    EXPECT_EQ(std::string(e.what()).rfind(c.display, 0), 0u) << c.what << ": " << e.what();
  }

  RegistrationClient nobody(dir.file("absent.sock").string());
  auto refused = failure([&] { run_async(nobody.heartbeat("orvane")); });
  EXPECT_EQ(refused.kind(), Kind::Io);
  // connect() itself reports a missing socket file as "no such file"; the client is expected to
  // turn that into connection_refused, so callers have one code to test for.
  EXPECT_EQ(refused.code(), std::errc::connection_refused);
  EXPECT_EQ(std::string(refused.what()).rfind("Registration I/O error: connection failed: ", 0), 0u) << refused.what();
}

TEST(VeltanRegistration, APeerThatNeverAnswersTimesOut) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("d.sock"), {Script::silence()});
  const std::string path = peer.socket_path().string();
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_RPC_TIMEOUT_SECS", "1"}}), [&] {
    // The temporary client lives until the end of the full expression, so it outlasts the
    // coroutine that run_async drives to its end.
    auto e = failure([&] { run_async(RegistrationClient(path).heartbeat("orvane")); });
    EXPECT_EQ(e.code(), std::errc::timed_out);
    EXPECT_STREQ(e.what(), "Registration I/O error: read timed out after 1s");
  });
}

TEST(VeltanRegistration, Availability) {
  TempDir dir;
  auto peer = FakePeer::unix_socket(dir.file("d.sock"), {Script::sink()});
  EXPECT_TRUE(run_async(RegistrationClient(peer.socket_path().string()).is_available()));
  EXPECT_FALSE(run_async(RegistrationClient(dir.file("none.sock").string()).is_available()));
  // The probe connects and sends nothing, but it still uses up a connection, which matters
  // wherever a peer has a list of scripts.
  EXPECT_TRUE(peer.requests().empty());
}

TEST(HeartbeatSchedule, BacksOffAndSaturates) {
  HeartbeatSchedule s(30s);
  std::vector<std::int64_t> delays;
  // Each delay is read before the next failure is counted. It is the interval times 2 to the
  // number of failures, and the exponent stops at 6: 30 s * 64 = 1920 s, also after seven or eight
  // failures.
  for (int i = 0; i < 9; ++i) {
    delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(s.next_delay()).count());
    s.failure();
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{30, 60, 120, 240, 480, 960, 1920, 1920, 1920}));
  s.success();
  EXPECT_EQ(s.next_delay(), 30s);

  HeartbeatSchedule zero(0s);
  // A zero interval is raised to one second, which keeps the loop from spinning.
  EXPECT_EQ(zero.next_delay(), 1s);

  HeartbeatSchedule huge(std::chrono::nanoseconds::max() / 4);
  huge.failure();
  EXPECT_EQ(huge.next_delay(), std::chrono::nanoseconds::max() / 4 * 2);
  huge.failure();
  huge.failure();
  // Three failures ask for eight times a quarter of the maximum, twice what the type can hold, so
  // the delay stays at the maximum instead of overflowing.
  EXPECT_EQ(huge.next_delay(), std::chrono::nanoseconds::max());

  HeartbeatSchedule stuck(1s);
  // The counter is set directly to its limit. If it wrapped to 0, the next delay would fall back
  // to the shortest one in the middle of an outage.
  stuck.failures = std::numeric_limits<std::uint32_t>::max();
  stuck.failure();
  EXPECT_EQ(stuck.failures, std::numeric_limits<std::uint32_t>::max());
}

namespace {

struct StopLoop {};

/// A clock for the heartbeat loop: records each wait, ends the loop after `cycles` waits.
struct RecordingSleep {
  // Shared with the function that fn() returns, so the test can still read the waits after the
  // exception has torn the loop down.
  std::shared_ptr<std::vector<std::chrono::nanoseconds>> waits = std::make_shared<std::vector<std::chrono::nanoseconds>>();
  std::size_t cycles;
  RegistrationManager::Sleep fn() {
    return [w = waits, n = cycles](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
      // The check comes before the recording: with `cycles` at 5, five waits are stored and the
      // sixth call throws, so the loop has finished five full cycles.
      if (w->size() == n) throw StopLoop{};
      w->push_back(d);
      co_return;
    };
  }
};

std::vector<std::int64_t> in_intervals(const std::vector<std::chrono::nanoseconds>& waits, std::chrono::seconds interval) {
  std::vector<std::int64_t> out;
  // Dividing two durations gives a whole number rounded down, so 60 s over 30 s is 2.
  for (auto w : waits) out.push_back(w / interval);
  return out;
}

}  // namespace

TEST(RegistrationManager, StartupNeverStopsTheProgram) {
  TempDir dir;
  const auto path = dir.file("d.sock");
  {
    // Nobody listens on the path yet; the call must return normally and leave the manager
    // unregistered.
    RegistrationManager absent(VeltanRegistration{}, RegistrationClient(path.string()), 30s);
    run_async(absent.register_on_startup());
    EXPECT_FALSE(absent.registered());
  }
  {
    // The single script serves two connections: the availability probe, then the registration that
    // it refuses.
    auto peer = FakePeer::unix_socket(path, {Script::canned(R"({"error":{"code":1,"message":"refused"}})")});
    RegistrationManager refused(VeltanRegistration{}, RegistrationClient(path.string()), 30s);
    run_async(refused.register_on_startup());
    EXPECT_FALSE(refused.registered());
    EXPECT_EQ(peer.requests().size(), 1u);  // the availability probe sends nothing
  }
  // The probe takes the sink, and the registration takes the answer.
  auto peer = FakePeer::unix_socket(path, {Script::sink(), Script::canned(R"({"result":{}})")});
  RegistrationManager ok(VeltanRegistration::orvane(), RegistrationClient(path.string()), 30s);
  run_async(ok.register_on_startup());
  EXPECT_TRUE(ok.registered());
  // Only the registration spent an id; the probe takes none.
  EXPECT_EQ(ok.client().next_request_id(), 2u);
}

TEST(RegistrationManager, HeartbeatBacksOffAndRegistersAgain) {
  TempDir dir;
  const auto path = dir.file("d.sock");
  const std::string refuse = R"({"error":{"code":-32000,"message":"unknown veltan"},"id":{id}})";
  const std::string ok = R"({"result":{},"id":{id}})";
  // Start-up registers; the first heartbeat is refused (the service restarted and forgot us);
  // two registrations fail, the third succeeds, then heartbeats go on.
  auto peer = FakePeer::unix_socket(path, {Script::sink(), Script::canned(ok), Script::canned(refuse),
                                           Script::canned(refuse), Script::canned(refuse), Script::canned(ok),
                                           Script::canned(ok)});
  RegistrationManager manager(VeltanRegistration::orvane(), RegistrationClient(path.string()), 30s);
  run_async(manager.register_on_startup());
  ASSERT_TRUE(manager.registered());

  RecordingSleep sleep{.cycles = 5};
  EXPECT_THROW(run_async(manager.heartbeat_task(sleep.fn())), StopLoop);
  // Waits of 30, 60, 120 and 240 s follow none, one, two and three failures: the refused
  // heartbeat, then two refused registrations. The third registration succeeds and resets the
  // count, so the fifth wait is 30 s again and a heartbeat follows it.
  EXPECT_EQ(in_intervals(*sleep.waits, 30s), (std::vector<std::int64_t>{1, 2, 4, 8, 1}));

  std::vector<std::string> methods;
  const auto reqs = peer.requests();
  for (const auto& r : reqs) methods.push_back(method_of(r));
  // A failed heartbeat makes the next cycles register instead. The loop never probes, so after
  // start-up each cycle opens exactly one connection and the scripts stay in step.
  EXPECT_EQ(methods, (std::vector<std::string>{"ipc.register", "ipc.heartbeat", "ipc.register", "ipc.register",
                                               "ipc.register", "ipc.heartbeat"}));
  // The task's client went on from the manager's counter.
  EXPECT_EQ(nlohmann::json::parse(reqs[1]).at("id"), 2);
}

TEST(RegistrationManager, RegistersOnceTheDiscoveryServiceAppears) {
  TempDir dir;
  const auto path = dir.file("d.sock");
  RegistrationManager manager(VeltanRegistration::orvane(), RegistrationClient(path.string()), 30s);
  run_async(manager.register_on_startup());
  ASSERT_FALSE(manager.registered());

  auto peer = FakePeer::unix_socket(path, {Script::canned(R"({"result":{}})")});
  RecordingSleep sleep{.cycles = 2};
  // The first cycle registers because start-up failed, and only the second sends a heartbeat.
  EXPECT_THROW(run_async(manager.heartbeat_task(sleep.fn())), StopLoop);
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(method_of(reqs[0]), "ipc.register");
  EXPECT_EQ(method_of(reqs[1]), "ipc.heartbeat");
  // The loop's success is visible through the manager, so the flag has to be shared by both and
  // not copied into the task.
  EXPECT_TRUE(manager.registered());
}

TEST(RegistrationManager, TheHeartbeatOutlivesItsManager) {
  // The loop is started after the manager that made it is gone, as a spawned task may be.
  TempDir dir;
  const auto path = dir.file("d.sock");
  auto peer = FakePeer::unix_socket(path, {Script::canned(R"({"result":{}})")});
  RecordingSleep sleep{.cycles = 1};
  std::optional<boost::asio::awaitable<void>> task;
  {
    auto record = VeltanRegistration::orvane();
    record.capabilities.assign(64, std::string(100, 'c'));  // heap storage that dies with the manager
    RegistrationManager manager(std::move(record), RegistrationClient(path.string()), 30s);
    // Nothing in an Asio awaitable runs until it is awaited, so here only the arguments are taken.
    // Whatever the loop needs must be copied or shared at this call, since the manager is
    // destroyed at the closing brace.
    task.emplace(manager.heartbeat_task(sleep.fn()));
  }
  EXPECT_THROW(run_async(std::move(*task)), StopLoop);
  const auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(reqs[0]).at("params").at("capabilities").size(), 64u);
}

TEST(RegistrationManager, AStopTokenEndsTheHeartbeat) {
  TempDir dir;
  const auto path = dir.file("d.sock");
  auto peer = FakePeer::unix_socket(path, {Script::canned(R"({"result":{}})")});
  RegistrationManager manager(VeltanRegistration::orvane(), RegistrationClient(path.string()), 30s);

  // Stopped during the second wait: the first cycle's call went out, no other follows.
  std::stop_source between;
  auto waits = std::make_shared<int>(0);
  auto stop_on_second = [waits, &between](std::chrono::nanoseconds) -> boost::asio::awaitable<void> {
    // The first wait passes and one registration goes out. The second wait requests the stop, so
    // the loop must look at the token after waiting and before it makes another call.
    if (++*waits == 2) between.request_stop();
    co_return;
  };
  run_async(manager.heartbeat_task(stop_on_second, between.get_token()));
  EXPECT_EQ(*waits, 2);
  EXPECT_EQ(peer.requests().size(), 1u);

  // The default sleep (30 s here) ends with the token.
  orvane::core::Runtime rt({.worker_threads = 1});
  std::stop_source mid;
  auto task = manager.spawn_heartbeat_task(rt, mid.get_token());
  rt.block_on(orvane::core::sleep_for(20ms));  // lets the loop reach its wait
  mid.request_stop();
  // If the token did not cut the sleep short, get() would block for nearly the whole 30 s. The
  // request count stays at 1 because the loop makes no call on its way out.
  task.get();
  EXPECT_EQ(peer.requests().size(), 1u);
}
