/*
 * Runs the provider against a real WebSocket peer on loopback, whose script each test writes as a
 * function of the connection and its number. The first half makes single calls and checks the
 * request sent, the value read, or the error's kind and text. The second half runs subscriptions
 * on a thread of their own and follows events, retry delays and log lines across reconnects. Peers
 * are declared before the provider or subscription that uses them, because a peer's destructor
 * joins its connection threads and these may be waiting for the client to leave.
 */
#include "orvane/api/quenmar_provider.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"

using namespace orvane::api;
using namespace std::chrono_literals;
using nlohmann::json;
using orvane::testing::run_async;
using Kind = QuenmarClientError::Kind;
namespace ll = orvane::livelink;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PeerSocket = websocket::stream<tcp::socket>;

// A small WebSocket peer on loopback: every accepted connection shakes hands and is handed to
// `serve` with its number (0 first) on a thread of its own.
class WsPeer {
 public:
  using Serve = std::function<void(PeerSocket& ws, int connection)>;
  // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
  // read back once the acceptor is bound.
  explicit WsPeer(Serve serve) : serve_(std::move(serve)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Started in the body, not in the initializer list, because the loop uses members declared
    // after `accepting_`, such as `connections_`, which must exist by then.
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~WsPeer() {
    // Set before the wake-up connection is made: that connection is accepted like any other, and
    // this flag is what tells the loop to return instead of serving it.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);  // ends the blocking accept
    // The accept thread goes first, since it is the one that adds to `connections_`; after this
    // join the vector can be walked without a lock. Each script must then end by itself, which for
    // `hang` means that the client has to be gone.
    accepting_.join();
    for (auto& t : connections_) t.join();
  }
  std::string endpoint() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/events"; }
  std::uint16_t port() const { return port_; }
  std::vector<json> requests() const {
    // Returns a copy made under the lock, because connection threads may still be adding requests.
    std::lock_guard lock(m_);
    return requests_;
  }
  // What a connection read, for the scripts.
  json read(PeerSocket& ws) {
    beast::flat_buffer buffer;
    // Throws when the client has gone; the exception leaves the script and ends in the catch of
    // `accept_loop`, so scripts need no error handling of their own.
    ws.read(buffer);
    json request = json::parse(beast::buffers_to_string(buffer.data()));
    // Locked after the blocking read, not before it, so a silent client cannot hold up `requests`
    // or another connection.
    std::lock_guard lock(m_);
    requests_.push_back(request);
    return request;
  }
  // Waits until the client goes away (a peer that never answers).
  static void hang(PeerSocket& ws) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!ec) ws.read(buffer, ec);
  }
  // Writes `frame` as raw bytes, then keeps TCP open, whatever the client sends, until the client
  // drops it or the test calls `drop_all`.
  void send_raw_and_hold(PeerSocket& ws, const std::string& frame) {
    // The TCP socket below the WebSocket stream: writing there skips Beast's framing, which would
    // not produce the broken frames these tests need.
    auto& socket = ws.next_layer();
    {
      std::lock_guard lock(m_);
      // Noted before the frame is written, so that `drop_all` can find the connection by the time
      // the client reacts to the frame.
      held_.push_back(socket.native_handle());
    }
    asio::write(socket, asio::buffer(frame));
    char buf[512];
    boost::system::error_code ec;
    while (!ec) socket.read_some(asio::buffer(buf), ec);
  }
  // Ends every held connection from this side.
  void drop_all() {
    std::lock_guard lock(m_);
    // `shutdown` wakes the thread blocked in `read_some` without closing the descriptor, which
    // stays owned by that thread's socket.
    for (int fd : held_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void accept_loop() {
    for (int n = 0;; ++n) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // The wake-up from the destructor arrives as a successful accept, so the error code alone
      // would not end the loop.
      if (ec || stopping_) return;
      // The socket moves into the thread's lambda, which is `mutable` so that it can be moved on
      // into the WebSocket stream.
      connections_.emplace_back([this, n, s = std::move(socket)]() mutable {
        // An exception that left the thread function would terminate the whole test program, and a
        // client that hangs up early is an ordinary case here.
        try {
          PeerSocket ws(std::move(s));
          ws.accept();
          serve_(ws, n);
        } catch (const std::exception&) {
          // the client went away
        }
      });
    }
  }

  Serve serve_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::vector<std::thread> connections_;
  mutable std::mutex m_;
  std::vector<json> requests_;
  std::vector<int> held_;
};

std::string answer(const json& request, json result) {
  // Echoes the id of the request, which ties the answer to its call.
  return json{{"jsonrpc", "2.0"}, {"result", std::move(result)}, {"id", request.at("id")}}.dump();
}

// A complete record that the provider can read; tests for unreadable records start from it and
// erase or change one field.
json device_json(const std::string& id) {
  return {{"id", id}, {"name", "gpu-" + id}, {"device_type", "GPU"}, {"status", "Online"},
          {"resource_usage", 0.5}, {"assigned_to", nullptr}, {"metadata", json::object()}};
}

QuenmarProviderOptions quick(std::chrono::milliseconds timeout = 2000ms) {
  QuenmarProviderOptions o;
  o.call_timeout = timeout;
  // Small enough that a script can pass the cap with one 8192-character string, while the ordinary
  // answers stay well below it.
  o.max_frame_bytes = 4096;
  return o;
}

}  // namespace

TEST(QuenmarProvider, EachOperationSendsItsMethodAndReadsItsAnswer) {
  const json veltan = {{"id", "v1"}, {"name", "Render"}, {"capabilities", {"gpu"}}, {"health", "Healthy"},
                       {"load", 0.25}, {"assigned_devices", {"d1"}}, {"metadata", json::object()}};
  const json niche = {{"id", "t1"}, {"name", "Studio"}, {"description", "d"}, {"required_veltans", {"render"}},
                      {"optional_veltans", json::array()}, {"metadata", {{"k", 1}}}};
  // The script needs the peer that it is itself an argument of, hence the pointer. It is set
  // before the provider exists, so no connection can run the script while it is still null. The
  // later tests use `self` in the same way.
  WsPeer* peer_ptr = nullptr;
  WsPeer peer([&](PeerSocket& ws, int) {
    const json req = peer_ptr->read(ws);
    // A notification first: the call must wait for its own answer.
    ws.write(asio::buffer(json{{"jsonrpc", "2.0"}, {"method", "events.notify"}, {"params", json::object()}}.dump()));
    const std::string method = req.at("method");
    json result;
    if (method == "health.check") result = {{"status", "healthy"}, {"healthy", true}};
    else if (method == "device.list") result = {device_json("d1"), device_json("d2")};
    else if (method == "veltan.list") result = {veltan};
    else if (method == "niche.templates") result = {niche};
    else if (method == "niche.deploy") result = {{"niche_id", 42}};
    else if (method == "device.assign") result = true;
    ws.write(asio::buffer(answer(req, result)));
    // One request is read per connection. A second one on the same connection would be swallowed
    // here without being recorded, so the count of six below also shows that each operation
    // connects anew.
    WsPeer::hang(ws);
  });
  peer_ptr = &peer;
  const QuenmarProvider p(peer.endpoint(), quick());

  EXPECT_EQ(run_async(p.health_check()), (QuenmarHealth{"healthy", true}));
  const auto devices = run_async(p.get_devices());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].id, "d2");
  EXPECT_EQ(devices[1].device_type, ll::DeviceType::GPU);
  const auto veltans = run_async(p.get_veltans_extended());
  ASSERT_EQ(veltans.size(), 1u);
  EXPECT_EQ(veltans[0].assigned_devices, std::vector<std::string>{"d1"});
  const auto templates = run_async(p.get_niche_templates());
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0], ll::read_niche_template(niche));
  // The call returns the `niche_id` member as the JSON it came as: the number 42 stays a number
  // and is not turned into text.
  EXPECT_EQ(run_async(p.deploy_niche(templates[0])), json(42));
  run_async(p.assign_device("d1", "v1"));

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 6u);
  const char* methods[] = {"health.check", "device.list", "veltan.list", "niche.templates", "niche.deploy", "device.assign"};
  // A set drops duplicates, so its size equals the number of requests just when no id was used
  // twice.
  std::set<std::uint64_t> ids;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].at("jsonrpc"), "2.0");
    EXPECT_EQ(requests[i].at("method"), methods[i]);
    ids.insert(requests[i].at("id").get<std::uint64_t>());
  }
  EXPECT_EQ(ids.size(), requests.size()) << "every call has its own id";
  EXPECT_EQ(requests[4].at("params"), ll::build_deploy_niche_params(templates[0]));
  EXPECT_EQ(requests[5].at("params"), (json{{"device_id", "d1"}, {"veltan_id", "v1"}}));
}

TEST(QuenmarProvider, FailedCallsSayWhyAndKeepNothing) {
  const struct Case {
    const char* name;
    std::function<void(PeerSocket&, const json&)> reply;
    Kind kind;
    // Searched for anywhere in the message, so a case pins the telling part of the text and leaves
    // the wording around it free.
    const char* says;
  } cases[] = {
      {"error answer",
       [](PeerSocket& ws, const json& req) {
         ws.write(asio::buffer(json{{"jsonrpc", "2.0"}, {"error", {{"code", -32602}, {"message", "no such device"}}},
                                    {"id", req.at("id")}}.dump()));
       },
       Kind::JsonRpc, "no such device (-32602)"},
      {"no result",
       [](PeerSocket& ws, const json& req) { ws.write(asio::buffer(json{{"jsonrpc", "2.0"}, {"id", req.at("id")}}.dump())); },
       Kind::NoResult, "No result"},
      {"garbage", [](PeerSocket& ws, const json&) { ws.write(asio::buffer(std::string("<html>oops"))); }, Kind::Parse,
       "line 1 column"},
      {"not a list", [](PeerSocket& ws, const json& req) { ws.write(asio::buffer(answer(req, "devices"))); }, Kind::Parse,
       "expected a list of devices"},
      {"frame past the cap",
       [](PeerSocket& ws, const json& req) { ws.write(asio::buffer(answer(req, {std::string(8192, 'x')}))); }, Kind::Io,
       "message over 4096 bytes"},
      {"drop before answering", [](PeerSocket& ws, const json&) { ws.next_layer().close(); }, Kind::Io, ""},
      {"hang", [](PeerSocket& ws, const json&) { WsPeer::hang(ws); }, Kind::Io, "no answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsPeer* self = nullptr;
    // `read` runs as an argument, so the request has been received in full before any case
    // replies, drops the connection or hangs.
    WsPeer peer([&](PeerSocket& ws, int) { c.reply(ws, self->read(ws)); });
    self = &peer;
    // The short time-out keeps the "hang" case quick, and its number returns in the expected text,
    // "no answer within 300 ms".
    const QuenmarProvider p(peer.endpoint(), quick(300ms));
    const auto e = orvane::testing::catch_error<QuenmarClientError>(p.get_devices());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), c.kind) << e->what();
    EXPECT_NE(std::string(e->what()).find(c.says), std::string::npos) << e->what();
  }
}

// Frames a runtime may send in place of the answer before it keeps the connection open: Beast then
// closes, and that closing must end within the call's time-out, with the reason.
struct Violation {
  const char* name;
  // A `std::string` and not a C string, because a frame may hold zero bytes.
  std::string frame;
  const char* says;
};
const std::vector<Violation>& violations() {
  using namespace std::string_literals;
  // The `s` suffix keeps the full length of each literal; a conversion from `const char*` would
  // cut a frame at its first zero byte. The list is built once and shared by the call test and the
  // subscription test.
  static const std::vector<Violation> v = {
      {"invalid UTF-8 in a text frame", "\x81\x02\xc3\x28"s, "broke the WebSocket protocol"},
      {"masked server frame", "\x81\x82\x01\x02\x03\x04\x7a\x6b"s, "broke the WebSocket protocol"},
      {"reserved bits", "\xc1\x01x"s, "broke the WebSocket protocol"},
      {"opcode 3", "\x83\x00"s, "broke the WebSocket protocol"},
      {"a close instead of the answer", "\x88\x02\x03\xe8"s, "the runtime closed the connection"},
  };
  return v;
}

TEST(QuenmarProvider, ACallEndsWithinItsTimeOutAfterAViolationOrAClose) {
  for (const Violation& v : violations()) {
    SCOPED_TRACE(v.name);
    WsPeer* self = nullptr;
    WsPeer peer([&](PeerSocket& ws, int) {
      // The handshake and the request are done before the bad frame goes out, so the failure falls
      // in the wait for the answer and not in connecting.
      self->read(ws);
      self->send_raw_and_hold(ws, v.frame);
    });
    self = &peer;
    const QuenmarProvider p(peer.endpoint(), quick(300ms));
    // The call runs on another thread so that this one can watch the clock. A direct call that got
    // stuck would block the test with nobody left to release it.
    auto ended = std::async(std::launch::async, [&] { return orvane::testing::catch_error<QuenmarClientError>(p.get_devices()); });
    // A hang guard far above the time-out: the old teardown waited for the peer to drop TCP.
    if (ended.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the call outlived its time-out";
      // Needed before `get`, which waits without limit: ending TCP from the peer's side releases a
      // stuck call, so the test reports its failure and goes on to the next frame.
      peer.drop_all();
    }
    const auto e = ended.get();
    ASSERT_TRUE(e);
    // Protocol errors count as Io; Parse is for a message that arrived whole but could not be
    // read, as in the "garbage" case above.
    EXPECT_EQ(e->kind(), Kind::Io) << e->what();
    EXPECT_NE(std::string(e->what()).find(v.says), std::string::npos) << e->what();
  }
}

TEST(QuenmarProvider, RecordsThatDoNotReadAreSkippedWithAWarningAndTheRestListed) {
  json no_status = device_json("d1");
  no_status.erase("status");
  json lower_case = device_json("d2");
  lower_case["device_type"] = "gpu";
  json no_metadata = device_json("d3");
  no_metadata.erase("metadata");
  // Two of the six records read. `d1` and `d3` each lack a field, `d2` fails because "gpu" does
  // not match the type "GPU", and the bare 7 has no id, so its warning names the position, counted
  // from 0, instead.
  const json listing = {device_json("d0"), no_status, lower_case, no_metadata, json(7), device_json("d4")};
  WsPeer* self = nullptr;
  WsPeer peer([&](PeerSocket& ws, int) {
    ws.write(asio::buffer(answer(self->read(ws), listing)));
    WsPeer::hang(ws);
  });
  self = &peer;
  const QuenmarProvider p(peer.endpoint(), quick());
  std::vector<ll::Device> devices;
  const std::string log = orvane::testing::capture_log([&] { devices = run_async(p.get_devices()); }, "warn");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "d0");
  EXPECT_EQ(devices[1].id, "d4");
  for (const char* says : {"`d1`: missing field `status`", "`d2`: ", "`d3`: missing field `metadata`", "at position 4"})
    EXPECT_NE(log.find(says), std::string::npos) << says << "\n" << log;
}

// Listed every few seconds, a record that does not read is warned about once; again once it
// changes and still does not read, or after it read and then fails again. Meanwhile DEBUG.
TEST(QuenmarProvider, AnUnreadableRecordIsWarnedAboutOnceUntilItChanges) {
  json no_status = device_json("d1");
  no_status.erase("status");
  json no_type = device_json("d1");
  no_type.erase("device_type");
  // The record d1 as each listing gives it; the one at position 1 (7) never reads.
  const std::vector<json> d1s = {no_status, no_status, no_status, no_type, device_json("d1"), no_type};
  WsPeer* self = nullptr;
  WsPeer peer([&](PeerSocket& ws, int n) {
    // The connection number picks the listing: the first call gets `d1s[0]`, the sixth `d1s[5]`.
    // This holds as long as one `get_devices` makes one connection.
    ws.write(asio::buffer(answer(self->read(ws), json{d1s.at(static_cast<std::size_t>(n)), json(7), device_json("d2")})));
    WsPeer::hang(ws);
  });
  self = &peer;
  // One provider serves all six calls, so that an earlier failure can bear on how the next one is
  // logged.
  const QuenmarProvider p(peer.endpoint(), quick());
  std::vector<std::string> warned, debugged;
  for (std::size_t i = 0; i < d1s.size(); ++i) {
    std::vector<ll::Device> devices;
    const std::string log = orvane::testing::capture_log([&] { devices = run_async(p.get_devices()); }, "debug");
    // `d2` reads in each listing; `d1` joins it in listing 4 alone, where its record is complete.
    EXPECT_EQ(devices.size(), i == 4 ? 2u : 1u) << i;
    std::string w, d;
    // The log holds one JSON object per line. Each turn takes the text up to the next newline, and
    // `nl + 1` steps over it.
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
      const auto line = json::parse(log.substr(at, nl - at));
      const std::string message = line["fields"].value("message", "");
      // `d1` is known by its quoted id, the record 7 by its position; log lines about neither are
      // passed over.
      const std::string who = message.find("`d1`") != std::string::npos ? "d1" : message.find("position 1") != std::string::npos ? "7" : "";
      if (who.empty()) continue;
      (line.value("level", "") == "WARN" ? w : d) += who + " ";
    }
    warned.push_back(w);
    debugged.push_back(d);
  }
  // Trace for `d1`: listing 0 is new and warns, 1 and 2 repeat it and go to DEBUG, 3 lacks another
  // field and warns again, 4 reads, and 5 warns although it equals 3, because the good record came
  // between. The 7 warns in listing 0 and then stays at DEBUG.
  EXPECT_EQ(warned, (std::vector<std::string>{"d1 7 ", "", "", "d1 ", "", "d1 "}));
  EXPECT_EQ(debugged, (std::vector<std::string>{"", "d1 7 ", "d1 7 ", "7 ", "7 ", "7 "}));
}

TEST(QuenmarProvider, UnreachableOrMalformedEndpointsFailToConnect) {
  std::uint16_t closed_port;
  {
    // Binding and releasing a port gives a number that was free a moment ago, where a connection
    // should be refused.
    WsPeer gone([](PeerSocket&, int) {});
    closed_port = gone.port();
  }
  // A port without a listener, a scheme other than `ws`, and an IPv6 address with no closing
  // bracket: bad text must give the same kind of error as a refused connection.
  for (const std::string& endpoint : {"ws://127.0.0.1:" + std::to_string(closed_port) + "/events",
                                     std::string("http://127.0.0.1:1/events"), std::string("ws://[::1")}) {
    SCOPED_TRACE(endpoint);
    const QuenmarProvider p(endpoint, quick());
    const auto e = orvane::testing::catch_error<QuenmarClientError>(p.health_check());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::ConnectionFailed) << e->what();
  }
}

TEST(QuenmarProvider, ReadsEventsByMemberName) {
  const struct {
    json event;
    ll::QuenmarEvent expected;
  } good[] = {
      {{{"DeviceAdded", {{"device", device_json("d1")}}}}, ll::DeviceAdded{ll::read_device(device_json("d1"))}},
      {{{"DeviceRemoved", {{"device_id", "d1"}, {"extra", 1}}}}, ll::DeviceRemoved{"d1"}},
      {{{"NicheDeployed", {{"niche_id", "n1"}}}}, ll::NicheDeployed{"n1"}},
      {{{"VeltanStatus", {{"veltan_id", "v1"}, {"status", "Degraded"}}}}, ll::VeltanStatus{"v1", "Degraded"}},
  };
  // An event is an object with exactly one member, whose name picks the variant. Extra fields
  // inside it, such as `extra` above, are ignored, but a second member beside it is refused, as
  // the next table shows.
  for (const auto& c : good) EXPECT_EQ(read_quenmar_event(c.event), c.expected) << c.event.dump();

  const struct {
    json event;
    const char* says;
  } bad[] = {
      {{{"DeviceMoved", json::object()}}, "unknown variant `DeviceMoved`"},
      {{{"DeviceRemoved", {{"device_id", "a"}}}, {"NicheDeployed", {{"niche_id", "b"}}}}, "expected enum QuenmarEvent"},
      {json::array(), "expected enum QuenmarEvent"},
      {{{"VeltanStatus", {{"veltan_id", "v1"}}}}, "missing field `status`"},
      {{{"DeviceRemoved", {{"device_id", 7}}}}, "expected a string for `device_id`"},
      {{{"DeviceRemoved", "d1"}}, "expected struct variant QuenmarEvent::DeviceRemoved"},
  };
  for (const auto& c : bad) {
    try {
      (void)read_quenmar_event(c.event);
      // Reached when nothing was thrown; the failure is recorded and the loop goes on to the next
      // case.
      ADD_FAILURE() << c.event.dump() << " was read";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

namespace {

// Has no `id`, which is how JSON-RPC tells a notification from an answer.
json notify(json params) { return {{"jsonrpc", "2.0"}, {"method", "events.notify"}, {"params", std::move(params)}}; }

// Runs a subscription on a thread of its own until the test stops it.
struct Subscription {
  asio::io_context io;
  std::stop_source stop;
  // Guards `delays` and `states`, which the subscription's thread writes while the test reads.
  std::mutex m;
  std::vector<std::chrono::seconds> delays;
  std::vector<SubscriptionState> states;
  std::future<void> done;
  std::thread thread;

  std::condition_variable waiting;

  // `long_waits`: each wait between attempts lasts two minutes unless the subscription's stop ends it.
  Subscription(const std::string& endpoint, orvane::core::DropOldestSender<ll::QuenmarEvent> tx,
               std::chrono::milliseconds timeout = 2000ms, bool long_waits = false) {
    QuenmarProviderOptions o = quick(timeout);
    // Stands in for the real wait between attempts: it notes the delay asked for and, without
    // `long_waits`, returns at once, so the tests check the backoff in seconds without spending
    // them.
    o.sleep = [this, long_waits](std::chrono::seconds d, std::stop_token stop) -> asio::awaitable<void> {
      {
        std::lock_guard lock(m);
        delays.push_back(d);
      }
      waiting.notify_all();
      if (long_waits) co_await ll::timer_sleep(120s, stop);
    };
    auto provider = std::make_shared<QuenmarProvider>(endpoint, o);
    // The lambda captures nothing and takes everything as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures live in the lambda object, which is gone when this
    // constructor returns and the coroutine is still running.
    auto task = [](std::shared_ptr<QuenmarProvider> p, orvane::core::DropOldestSender<ll::QuenmarEvent> tx,
                   std::stop_token stop, Subscription* self) -> asio::awaitable<void> {
      co_await p->subscribe_events_with_sender(std::move(tx), stop, [self](SubscriptionState s) {
        std::lock_guard lock(self->m);
        self->states.push_back(s);
      });
    };
    // Spawned before the thread starts, because `run` returns at once when the context has no
    // work.
    done = asio::co_spawn(io, task(provider, std::move(tx), stop.get_token(), this), asio::use_future);
    thread = std::thread([this] { io.run(); });
  }
  ~Subscription() {
    // The stop has to come before the join: `run` returns when the subscription has ended, and
    // until then the coroutine uses this object's members through `self`.
    stop.request_stop();
    thread.join();
  }
};

}  // namespace

TEST(QuenmarProvider, SubscriptionHandsOnEventsAndComesBackAfterADrop) {
  WsPeer* self = nullptr;
  WsPeer peer([&](PeerSocket& ws, int n) {
    const json req = self->read(ws);
    // Four connections play the script: 0 delivers two events and is dropped for text that is not
    // JSON, 1 is refused, 2 delivers one event and is dropped for a frame past the cap, and 3
    // delivers the last event and stays open.
    if (n == 1) {  // refuses the subscription
      ws.write(asio::buffer(json{{"jsonrpc", "2.0"}, {"error", {{"code", -1}, {"message", "busy"}}}, {"id", req["id"]}}.dump()));
      return;
    }
    ws.write(asio::buffer(answer(req, true)));
    if (n == 0) {
      ws.write(asio::buffer(notify({{"DeviceAdded", {{"device", device_json("d1")}}}}).dump()));
      ws.write(asio::buffer(notify({{"Unheard", json::object()}}).dump()));  // skipped, the link stays
      ws.write(asio::buffer(json{{"jsonrpc", "2.0"}, {"method", "other.note"}, {"params", 1}}.dump()));
      ws.write(asio::buffer(notify({{"DeviceRemoved", {{"device_id", "d1"}}}}).dump()));
      ws.write(asio::buffer(std::string("not json")));  // drops the connection
      WsPeer::hang(ws);
    } else if (n == 2) {
      ws.write(asio::buffer(notify({{"VeltanStatus", {{"veltan_id", "v1"}, {"status", "Offline"}}}}).dump()));
      ws.write(asio::buffer(notify({{"NicheDeployed", {{"niche_id", std::string(8192, 'n')}}}}).dump()));  // past the cap
      WsPeer::hang(ws);
    } else {
      ws.write(asio::buffer(notify({{"NicheDeployed", {{"niche_id", "n1"}}}}).dump()));
      WsPeer::hang(ws);
    }
  });
  self = &peer;
  // Room for 16 events where four are expected, so none is lost to the drop-oldest rule.
  auto [tx, rx] = orvane::core::make_drop_oldest_channel<ll::QuenmarEvent>(16);
  std::vector<ll::QuenmarEvent> got;
  {
    // In a scope of its own, so the subscription has stopped before the recorded requests are
    // examined.
    Subscription sub(peer.endpoint(), std::move(tx));
    for (int i = 0; i < 4; ++i) {
      auto r = rx.recv_blocking();
      ASSERT_TRUE(r.has_value());
      got.push_back(std::move(*r));
    }
    // The fourth event comes from connection 3, so by now all three waits have been noted. The
    // refusal doubles the delay to 2 s, and the accepted connection after it brings it back to 1
    // s.
    std::lock_guard lock(sub.m);
    // Dropped after events (1 s), refused (2 s), dropped after events again (1 s).
    EXPECT_EQ(sub.delays, (std::vector<std::chrono::seconds>{1s, 2s, 1s}));
  }
  const std::vector<ll::QuenmarEvent> expected = {ll::DeviceAdded{ll::read_device(device_json("d1"))},
                                                  ll::DeviceRemoved{"d1"}, ll::VeltanStatus{"v1", "Offline"},
                                                  ll::NicheDeployed{"n1"}};
  EXPECT_EQ(got, expected);
  const auto requests = peer.requests();
  ASSERT_GE(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.at("method"), "events.subscribe");
    EXPECT_EQ(r.at("params"), ll::build_subscribe_events_params());
  }
}

TEST(QuenmarProvider, AViolationAfterSubscribingDropsTheConnectionWithinTheTimeOut) {
  for (const Violation& v : violations()) {
    SCOPED_TRACE(v.name);
    WsPeer* self = nullptr;
    WsPeer peer([&](PeerSocket& ws, int n) {
      const json req = self->read(ws);
      ws.write(asio::buffer(answer(req, true)));
      // The first connection breaks the protocol and is held open; the event arrives on the
      // second, so receiving it proves that the client let go of the first by itself.
      if (n == 0) return self->send_raw_and_hold(ws, v.frame);
      ws.write(asio::buffer(notify({{"NicheDeployed", {{"niche_id", "n1"}}}}).dump()));
      WsPeer::hang(ws);
    });
    self = &peer;
    auto [tx, rx] = orvane::core::make_drop_oldest_channel<ll::QuenmarEvent>(4);
    Subscription sub(peer.endpoint(), std::move(tx), 300ms);
    // The event of the second connection; the old teardown stayed on the first for good.
    auto next = std::async(std::launch::async, [&rx] { return rx.recv_blocking(); });
    if (next.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the subscription stayed on the broken connection";
      // Releases the reader thread as well: once the stuck connection ends, the subscription can
      // reconnect and `next.get()` below can return.
      peer.drop_all();
    }
    auto got = next.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*std::move(got), ll::QuenmarEvent(ll::NicheDeployed{"n1"}));
  }
}

TEST(QuenmarProvider, AStopEndsTheWaitBeforeTheNextAttempt) {
  WsPeer* self = nullptr;
  WsPeer peer([&](PeerSocket& ws, int) {
    const json req = self->read(ws);
    ws.write(asio::buffer(json{{"jsonrpc", "2.0"}, {"error", {{"code", -1}, {"message", "busy"}}}, {"id", req["id"]}}.dump()));
  });
  self = &peer;
  auto [tx, rx] = orvane::core::make_drop_oldest_channel<ll::QuenmarEvent>(4);
  Subscription sub(peer.endpoint(), std::move(tx), 2000ms, /*long_waits=*/true);
  {
    std::unique_lock lock(sub.m);
    // Waits until the first delay is noted, so that the stop falls after the refused attempt and
    // not in the middle of it.
    sub.waiting.wait(lock, [&] { return !sub.delays.empty(); });
  }
  sub.stop.request_stop();
  // Far below the two minutes of the wait.
  ASSERT_EQ(sub.done.wait_for(20s), std::future_status::ready) << "the stop waited for the wait to end";
  EXPECT_NO_THROW(sub.done.get());
  std::lock_guard lock(sub.m);
  // A single delay shows that the stop led to the end of the subscription and not to another
  // attempt.
  EXPECT_EQ(sub.delays, std::vector<std::chrono::seconds>{1s});
}

TEST(QuenmarProvider, ARunOfUnreadableEventsIsWarnedOnceWithItsCount) {
  const std::string unreadable = notify({{"Unheard", json::object()}}).dump();
  WsPeer* self = nullptr;
  WsPeer peer([&](PeerSocket& ws, int n) {
    const json req = self->read(ws);
    ws.write(asio::buffer(answer(req, true)));
    if (n == 0) {
      for (int i = 0; i < 1000; ++i) ws.write(asio::buffer(unreadable));
      // A readable event closes the run, so its total can be logged; the 500 that follow count as
      // a new run with a warning of its own.
      ws.write(asio::buffer(notify({{"NicheDeployed", {{"niche_id", "a"}}}}).dump()));  // ends the first run
      for (int i = 0; i < 500; ++i) ws.write(asio::buffer(unreadable));
      ws.write(asio::buffer(std::string("not json")));  // the drop ends the second
      WsPeer::hang(ws);
    } else {
      ws.write(asio::buffer(unreadable));  // a single one needs no count
      ws.write(asio::buffer(notify({{"NicheDeployed", {{"niche_id", "b"}}}}).dump()));
      WsPeer::hang(ws);
    }
  });
  self = &peer;
  auto [tx, rx] = orvane::core::make_drop_oldest_channel<ll::QuenmarEvent>(4);
  const std::string log = orvane::testing::capture_log(
      [&] {
        // Created and destroyed inside the captured call, so the subscription's thread has ended
        // before the log is examined.
        Subscription sub(peer.endpoint(), std::move(tx));
        for (const char* id : {"a", "b"}) {
          auto r = rx.recv_blocking();
          ASSERT_TRUE(r.has_value());
          EXPECT_EQ(*std::move(r), ll::QuenmarEvent(ll::NicheDeployed{id}));
        }
      },
      "warn");
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
    if (const std::string line = log.substr(at, nl - at); line.find("unreadable") != std::string::npos) lines.push_back(line);
  // The run of 1000 and the run of 500 give two lines each, one at the first bad event and one
  // with the total; the single bad event on the second connection gives one: 2 + 2 + 1 = 5. An
  // ASSERT, because the checks below index up to 4.
  ASSERT_EQ(lines.size(), 5u) << log.substr(0, 4000);
  EXPECT_NE(lines[0].find("unreadable event skipped: unknown variant `Unheard`"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("1000 unreadable events skipped in a row"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("unreadable event skipped"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("500 unreadable events skipped in a row"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("unreadable event skipped"), std::string::npos) << lines[4];
}

TEST(QuenmarProvider, SubscriptionEndsWhenItsReceiverGoes) {
  WsPeer* self = nullptr;
  WsPeer peer([&](PeerSocket& ws, int) {
    const json req = self->read(ws);
    ws.write(asio::buffer(answer(req, true)));
    // Events until the client hangs up.
    boost::system::error_code ec;
    // Writes through the overload with an error code, so the client's hang-up ends the loop
    // quietly; the upper bound keeps the script finite if that never happens.
    for (int i = 0; i < 100000 && !ec; ++i)
      ws.write(asio::buffer(notify({{"DeviceRemoved", {{"device_id", "d"}}}}).dump()), ec);
  });
  self = &peer;
  auto [tx, rx] = orvane::core::make_drop_oldest_channel<ll::QuenmarEvent>(4);
  asio::io_context io;
  const QuenmarProvider p(peer.endpoint(), quick());
  // No stop token is passed, so the loss of the receiver is the one thing in this test meant to
  // end the subscription.
  auto done = asio::co_spawn(io, p.subscribe_events_with_sender(std::move(tx)), asio::use_future);
  std::thread runner([&] { io.run(); });
  // Waiting for one event first makes sure that the subscription is up and delivering before its
  // receiver is destroyed.
  ASSERT_TRUE(rx.recv_blocking().has_value());
  { auto gone = std::move(rx); }
  runner.join();  // the subscription returned by itself
  // Losing the receiver is a normal end: the future holds no exception.
  EXPECT_NO_THROW(done.get());
}
