// The device and niche management window: its connection line and the tab row that picks the view.

#include <gtest/gtest.h>

#include <thread>

#include "orvane/testing/journal_support.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/parked/ecosystem/quenmar_ui_manager.hpp"

namespace orvane::ui::ecosystem {
namespace {

using journal_testing::entries;

// Drives the management window without a display and checks both what it draws and the state it
// ends up in. Window pairs a manager with a frame recorder: a test changes the manager, calls run,
// and then reads labels from the journal the frames left, so it has to run again after a change
// before looking for new text. Connected stands for the other end, a scripted peer on a socket
// plus a clock moved by hand, and its settle carries the peer's answer into the manager. Some
// tests leave the connection out and hand listings or events straight to the manager.
struct Window {
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::RuntimeOptions{1});
  // Declared after runtime because members are initialised in declaration order and this one is
  // built from it.
  QuenmarUIManager m{nullptr, runtime};
  desktop::HeadlessFrames frames;
  // Kept apart from run so that a test can also draw the same content through frames.run and look
  // at the journal in between.
  void body(desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& u) { m.ui(u); }); }
  void run() { frames.run_until_idle([this](desktop::Ui& ui) { body(ui); }); }
  std::vector<std::string> labels() { return journal_testing::label_texts(frames.journal()); }
  bool shows(std::string_view text) { return journal_testing::has_text(frames.journal(), text); }
  // Returns the first entry flagged as selected, in journal order. With none selected the result
  // is empty, so a comparison with a tab name fails instead of throwing.
  std::string selected_tab() {
    for (const auto& e : entries(frames.journal(), "selectable"))
      if (e["selected"] == true) return e["text"];
    return "";
  }
};

// Walks all four combinations of the two inputs. The first two rows expect the same warning with
// and without a provider, which is what pins the order of the tests: looking at the provider first
// would turn the first row into the connected line.
TEST(QuenmarManager, ConnectionLineTestsTheFlagFirst) {
  struct Case {
    bool degraded;
    bool provider;
    std::vector<std::string> row;  // the labels after the separator, up to the tabs
    desktop::Color32 colour;
  };
  const Case cases[] = {
      {true, true, {"⚠ Ecosystem unavailable (offline/degraded)", "(serving cached sample data)"}, {255, 255, 0, 255}},
      {true, false, {"⚠ Ecosystem unavailable (offline/degraded)", "(serving cached sample data)"}, {255, 255, 0, 255}},
      {false, true, {"✓ Connected to Quenmar"}, {0, 255, 0, 255}},
      {false, false, {"✗ No ecosystem connection", "(panels empty until Quenmar is reachable)"}, {255, 0, 0, 255}},
  };
  // Each case gets a new window, so neither flags nor journal entries carry over from the previous
  // one.
  for (const Case& c : cases) {
    Window w;
    w.m.degraded = c.degraded;
    if (c.provider) w.m.provider = "ws://127.0.0.1:1/events";
    w.run();
    const auto labels = w.labels();
    // Asserted rather than expected, because the range built below reads that far: a row of two
    // labels needs at least three in the journal, counting the heading.
    ASSERT_GE(labels.size(), 1 + c.row.size());
    EXPECT_EQ(labels[0], "🌸 Quenmar Device & Niche Management");
    // Label 0 is the heading, so the row starts at index 1. Only as many labels as the row holds
    // are compared, which leaves the ones drawn after it out of the check.
    EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.begin() + 1 + c.row.size()), c.row)
        << c.degraded << c.provider;
    // The journal holds a colour as an array of four numbers, so the expected one is built in the
    // same red, green, blue, alpha order. Only the first label of the row is checked for colour.
    const auto first = journal_testing::find_label(w.frames.journal(), c.row[0]);
    EXPECT_EQ(first["color"], (nlohmann::json{c.colour.r, c.colour.g, c.colour.b, c.colour.a}));
  }
}

// Starts from the tab a new manager selects by itself, then clicks another one at the centre of
// its journal entry.
TEST(QuenmarManager, TabsPickTheViewInTheFrameOfTheClick) {
  Window w;
  w.run();
  EXPECT_EQ(w.selected_tab(), "🖥️ Devices");
  EXPECT_TRUE(w.shows("🖥️ Devices")) << "the device panel is drawn";
  EXPECT_FALSE(w.shows("Select a template to start designing"));
  // The frame that sees the click already draws the designer.
  for (const auto& e : entries(w.frames.journal(), "selectable"))
    if (e["text"] == "🎨 Niche Designer") w.frames.click(journal_testing::centre_of(e));
  // Steps with run instead of run_until_idle so that the journal is examined after every step. The
  // flag turns true only if the clicked entry and the designer's text are in the same journal; a
  // designer that appeared one step after the click would leave it false. Twenty steps bound the
  // wait if the click is never reported.
  bool switched_in_frame = false;
  for (int i = 0; i < 20 && !switched_in_frame; ++i) {
    w.frames.run([&](desktop::Ui& ui) { w.body(ui); });
    for (const auto& e : entries(w.frames.journal(), "selectable"))
      if (e["text"] == "🎨 Niche Designer" && e["clicked"] == true)
        switched_in_frame = w.shows("Select a template to start designing");
  }
  EXPECT_TRUE(switched_in_frame);
  // Draws until idle once more, to show that the choice is stored in the manager and outlasts the
  // frame of the click.
  w.run();
  EXPECT_EQ(w.m.tab, ManagerTab::NicheDesigner);
  EXPECT_EQ(w.selected_tab(), "🎨 Niche Designer");
}

TEST(QuenmarManager, RpcInterfaceLogsItsCreation) {
  Window w;
  // The manager is moved into the shared lock, the form the RPC object takes it in, so w.m must
  // not be used after this line.
  auto shared = std::make_shared<core::AsyncRwLock<QuenmarUIManager>>(std::move(w.m));
  const std::string log = orvane::testing::capture_log([&] { QuenmarUIRPC rpc(shared); }, "info");
  EXPECT_NE(log.find("📡 Creating Quenmar UI RPC interface"), std::string::npos) << log;
}

std::string veltan_list(const std::vector<std::pair<std::string, std::string>>& services) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, health] : services)
    list.push_back({{"id", id}, {"name", "Service " + id}, {"veltan_type", "compute"}, {"endpoint", "unix:///" + id},
                    {"capabilities", {"compute"}}, {"health", health}, {"last_seen", 0}});
  return nlohmann::json{{"jsonrpc", "2.0"}, {"result", list}}.dump();
}

// The coordination service as a fake peer on its socket, and a connection on a clock the test moves.
struct Connected {
  // Declared first so that it is destroyed last, after the connection and the peer that use the
  // socket path inside it.
  orvane::testing::TempDir dir;
  // Held by shared pointer and copied into the clock functions of both the runner and the
  // connection, so one change to the value moves time for the two together.
  std::shared_ptr<desktop::SteadyTime> t = std::make_shared<desktop::SteadyTime>(desktop::SteadyTime{} + std::chrono::hours(1));
  std::shared_ptr<desktop::TaskRunner> runner = std::make_shared<desktop::TaskRunner>(
      desktop::TaskRunnerOptions{.max_threads = 1, .max_tasks = 8, .clock = [t = t] { return *t; }});
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::RuntimeOptions{1, 1, "test-quenmar"});
  // Takes the socket path before anything listens there; the peer may come, go and come back at
  // that path while this connection lives on.
  QuenmarConnection c{runner, QuenmarConnection::coordination_service(runtime, dir.file("nerith.sock")),
                      [t = t] { return *t; }};
  // Empty means that nothing listens. Resetting it is how a test takes the service away.
  std::optional<orvane::testing::FakePeer> peer;
  void serve(std::string answer) {
    // The argument of emplace is evaluated before emplace drops the old value, so without this
    // reset the new peer would be created on the path while the old one still existed.
    peer.reset();
    peer.emplace(orvane::testing::FakePeer::unix_socket(dir.file("nerith.sock"),
                                                        {orvane::testing::Script::canned(std::move(answer))}));
  }
  // Updates until the look it started has come back (the peer is real: real time).
  void settle(QuenmarUIManager& m) {
    // Starts a look if one is due. If none is, looking is false at once and the loop is skipped,
    // so settling costs no real time. Otherwise the loop waits up to 500 times 10 ms, about 5 s.
    // The test's clock stands still throughout.
    c.update(m);
    for (int i = 0; i < 500 && c.looking(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      c.update(m);
    }
    c.update(m);
  }
  // Moves only the test's clock, which decides when a look is due; the sleeps in settle run on
  // real time.
  void advance(std::chrono::seconds s) { *t += s; }
};

// Keeps the order of the list and any duplicates, so comparing the result checks those as well as
// the names.
std::vector<std::string> ids(const std::vector<livelink::Veltan>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.id);
  return out;
}

// One continuous story: first answer, repeat, outage, return. Each stage relies on the state the
// one before left behind, so the steps cannot be reordered or run alone.
TEST(QuenmarConnection, FillsTheViewsThenServesThemCachedWhileTheServiceIsAway) {
  Window w;
  Connected net;
  // Health as the coordination service words it, in lower case.
  net.serve(veltan_list({{"a", "healthy"}, {"b", "critical"}, {"c", "critical"}}));
  std::string log = orvane::testing::capture_log([&] { net.settle(w.m); }, "info");
  EXPECT_EQ(w.m.provider, net.dir.file("nerith.sock").string());
  EXPECT_FALSE(w.m.degraded);
  EXPECT_EQ(ids(w.m.veltan_panel.veltans), (std::vector<std::string>{"a", "b", "c"}));
  // One listing fills both views, so the designer must offer the same veltans in the same order.
  EXPECT_EQ(ids(w.m.niche_designer.available_veltans), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(w.m.veltan_panel.veltans[0].health, livelink::Health::Healthy);
  // The word "critical" is shown as Offline, although the service did list the veltan.
  EXPECT_EQ(w.m.veltan_panel.veltans[1].health, livelink::Health::Offline);
  w.run();
  EXPECT_TRUE(w.shows("✓ Connected to Quenmar"));

  // An assignment the runtime reported survives the next listing of the same veltan.
  w.m.veltan_panel.apply_events({panels::DeviceAssigned{"gpu-0", "a"}});
  net.advance(std::chrono::seconds(9));
  net.settle(w.m);
  EXPECT_EQ(net.peer->requests().size(), 1u) << "9 s after an answer: no second look";
  // Brings the clock to 10 s after the answer. The request count goes from 1 at 9 s to 2 here,
  // which places the wait after a good answer above 9 s and at no more than 10 s.
  net.advance(std::chrono::seconds(1));
  log = orvane::testing::capture_log([&] { net.settle(w.m); }, "info");
  EXPECT_EQ(net.peer->requests().size(), 2u);
  EXPECT_EQ(log.find("Veltan discovered"), std::string::npos) << "an unchanged listing announces nothing: " << log;
  EXPECT_EQ(w.m.veltan_panel.veltans[0].assigned_devices, (std::vector<std::string>{"gpu-0"}));

  // Gone: the views stay as they were, the window reads degraded, and the streak warns once.
  net.peer.reset();
  // Each round moves the clock 61 s, enough for another look to be due after every failure: four
  // rounds give the count of 4 checked below. The whole outage is captured in one log so that its
  // warnings can be counted together.
  log = orvane::testing::capture_log([&] {
    for (int i = 0; i < 4; ++i) {
      net.advance(std::chrono::seconds(61));
      net.settle(w.m);
    }
  });
  EXPECT_EQ(net.c.failures(), 4u);
  EXPECT_TRUE(w.m.degraded);
  EXPECT_EQ(ids(w.m.veltan_panel.veltans), (std::vector<std::string>{"a", "b", "c"}));
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    // Resumes one character after each hit and stops when nothing more is found.
    for (auto p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("⚠ Ecosystem unavailable:"), 1u) << log;
  w.run();
  EXPECT_TRUE(w.shows("⚠ Ecosystem unavailable (offline/degraded)"));

  // Back with one veltan fewer.
  net.serve(veltan_list({{"a", "warning"}, {"c", "critical"}}));
  // The last look failed, so the clock must move on before the connection tries the new peer.
  net.advance(std::chrono::seconds(61));
  net.settle(w.m);
  EXPECT_FALSE(w.m.degraded);
  // A single good answer clears the whole streak of four.
  EXPECT_EQ(net.c.failures(), 0u);
  EXPECT_EQ(ids(w.m.veltan_panel.veltans), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(w.m.veltan_panel.veltans[0].health, livelink::Health::Degraded);
  // The listing carries no assignments, so "gpu-0" can only come from the event applied before the
  // outage. Replacing the records whole, instead of merging by id, would lose it here.
  EXPECT_EQ(w.m.veltan_panel.veltans[0].assigned_devices, (std::vector<std::string>{"gpu-0"}));
  EXPECT_EQ(ids(w.m.niche_designer.available_veltans), (std::vector<std::string>{"a", "c"}));
}

// Checks the mapping without a socket by passing the status to the conversion directly. Two of the
// names change on the way, Warning to Degraded and Critical to Offline, while the id and
// capabilities carry over as they are.
TEST(QuenmarConnection, ServiceHealthReadsAsVeltanHealth) {
  const std::pair<core::VeltanHealthStatus, livelink::Health> cases[] = {
      {core::VeltanHealthStatus::Healthy, livelink::Health::Healthy},
      {core::VeltanHealthStatus::Warning, livelink::Health::Degraded},
      {core::VeltanHealthStatus::Critical, livelink::Health::Offline},
      {core::VeltanHealthStatus::Unknown, livelink::Health::Unknown}};
  for (const auto& [in, out] : cases) {
    const core::VeltanInfo info("a", "Alpha", "compute", "", {"compute"}, in, 0);
    const livelink::Veltan v = veltan_from_info(info);
    EXPECT_EQ(v.health, out) << static_cast<int>(in);
    EXPECT_EQ(v.id, "a");
    EXPECT_EQ(v.capabilities, std::vector<std::string>{"compute"});
  }
}

// An answer that arrives but holds an error, or something other than a list, counts as a failure
// just as silence does.
TEST(QuenmarConnection, NeverReachedLeavesTheViewsEmpty) {
  const struct {
    const char* what;
    std::optional<std::string> answer;  // none: nothing listens
  } cases[] = {{"nothing listens", std::nullopt},
               {"an error answer", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"no"},"id":{id}})"},
               {"no list", R"({"jsonrpc":"2.0","result":{"veltans":7},"id":{id}})"}};
  for (const auto& c : cases) {
    Window w;
    Connected net;
    if (c.answer) net.serve(*c.answer);
    net.settle(w.m);
    // Exactly one failure, because the clock does not move during settle and no second look falls
    // due.
    EXPECT_EQ(net.c.failures(), 1u) << c.what;
    EXPECT_FALSE(w.m.provider) << c.what;
    // Degraded means that earlier data is still being served; with no answer ever received there
    // is none, so the window must show the plain no-connection line.
    EXPECT_FALSE(w.m.degraded) << c.what;
    EXPECT_TRUE(w.m.veltan_panel.veltans.empty()) << c.what;
    w.run();
    EXPECT_TRUE(w.shows("✗ No ecosystem connection")) << c.what;
  }
}

// The name is derived from the id, so "d1" is drawn as "gpu-d1", the text the tests look for on
// screen.
livelink::Device device(std::string id, livelink::DeviceStatus status = livelink::DeviceStatus::Online) {
  livelink::Device d;
  d.id = id;
  d.name = "gpu-" + id;
  d.device_type = livelink::DeviceType::GPU;
  d.status = status;
  // A default JSON value is null, so the empty object has to be set explicitly.
  d.metadata = nlohmann::json::object();
  return d;
}

// Works for any record with an id that converts to a string, here devices and templates, and keeps
// their order.
template <class R>
std::vector<std::string> ids_of(const std::vector<R>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// Covers the listings of the runtime, which bring devices and templates, by calling the manager
// directly with no connection involved.
TEST(QuenmarManager, RuntimeListingsFillDevicesAndTemplatesAndStayWhileItIsAway) {
  Window w;
  livelink::NicheTemplate studio;
  studio.id = "t1";
  studio.name = "Studio";
  w.m.runtime_unreachable();
  EXPECT_FALSE(w.m.degraded) << "never reached: nothing cached to serve";

  // The braces hold the provider address, the devices and the templates, in that order.
  w.m.runtime_listed({"ws://127.0.0.1:9/events", {device("d1"), device("d2")}, {studio}});
  EXPECT_EQ(w.m.provider, "ws://127.0.0.1:9/events");
  EXPECT_FALSE(w.m.degraded);
  EXPECT_EQ(ids_of(w.m.device_panel.devices()), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(ids_of(w.m.niche_designer.templates), std::vector<std::string>{"t1"});
  w.run();
  EXPECT_TRUE(w.shows("gpu-d1"));
  EXPECT_TRUE(w.shows("gpu-d2"));

  // The next listing: d1 gone, d2 busy, d3 new.
  w.m.runtime_listed({"ws://127.0.0.1:9/events", {device("d2", livelink::DeviceStatus::Busy), device("d3")}, {}});
  // The listing replaces the earlier one: d1 disappears, d2 takes its new status, and the order is
  // that of the new list.
  EXPECT_EQ(ids_of(w.m.device_panel.devices()), (std::vector<std::string>{"d2", "d3"}));
  EXPECT_EQ(w.m.device_panel.devices()[0].status, livelink::DeviceStatus::Busy);
  // An empty list that was really received clears the template t1, unlike an outage, which keeps
  // what is there.
  EXPECT_TRUE(w.m.niche_designer.templates.empty());

  // The same call as at the start now sets the flag, because a listing has been received in
  // between.
  w.m.runtime_unreachable();
  EXPECT_TRUE(w.m.degraded);
  EXPECT_EQ(ids_of(w.m.device_panel.devices()), (std::vector<std::string>{"d2", "d3"}));
  w.run();
  EXPECT_TRUE(w.shows("⚠ Ecosystem unavailable (offline/degraded)"));
  EXPECT_TRUE(w.shows("gpu-d3"));

  // The coordination service answering does not hide that the runtime is away.
  w.m.connected({"/run/nerith.sock", {}});
  EXPECT_TRUE(w.m.degraded);
  // It takes a listing from the runtime to clear the flag that the coordination service's answer
  // left set.
  w.m.runtime_listed({"ws://127.0.0.1:9/events", {device("d3")}, {studio}});
  EXPECT_FALSE(w.m.degraded);
}

// Checks two stages: first the translation of a pushed event into a panel event, then the way from
// the shared handler through take_events into the panels.
TEST(QuenmarManager, PushedEventsReachThePanelsThroughTheHandler) {
  // An empty out means that the event is not passed on: a health word that is not recognised, such
  // as "on fire", or a kind with no panel event. Health words are accepted in lower case and
  // capitalised.
  const struct {
    livelink::QuenmarEvent in;
    std::optional<events::UIEvent> out;
  } cases[] = {
      {livelink::DeviceAdded{device("d1")}, events::DeviceDiscovered{device("d1")}},
      {livelink::DeviceRemoved{"d1"}, events::DeviceRemoved{"d1"}},
      {livelink::VeltanStatus{"v1", "degraded"}, events::VeltanHealthChanged{"v1", livelink::Health::Degraded}},
      {livelink::VeltanStatus{"v1", "Offline"}, events::VeltanHealthChanged{"v1", livelink::Health::Offline}},
      {livelink::VeltanStatus{"v1", "on fire"}, std::nullopt},
      {livelink::NicheDeployed{"n1"}, std::nullopt},
  };
  // The variant's index is printed to tell which kind of event failed.
  for (const auto& c : cases) EXPECT_EQ(ui_event_of(c.in), c.out) << c.in.index();

  Window w;
  // The veltan is put in the panel first, so that the health change sent later by id finds a
  // record to update.
  w.m.veltan_panel.apply_events({events::VeltanDiscovered{livelink::Veltan{"v1", "Render", {}, livelink::Health::Healthy, 0, {}, {}}}});
  // Every element is wrapped in UIEvent because a braced list in a loop needs one common type. The
  // order matters: d1 must be added before it is removed.
  for (const auto& e : {events::UIEvent(events::DeviceDiscovered{device("d1")}), events::UIEvent(events::DeviceDiscovered{device("d2")}),
                        events::UIEvent(events::DeviceRemoved{"d1"}),
                        events::UIEvent(events::VeltanHealthChanged{"v1", livelink::Health::Offline})})
    w.runtime->block_on([](events::SharedEventHandler h, events::UIEvent e) -> boost::asio::awaitable<void> {
      // The write lock is held until the event has been handled, and block_on waits for the
      // coroutine to finish, so the events reach the handler one after another in list order.
      auto guard = co_await h->write();
      co_await guard->handle_event(std::move(e));
    }(w.m.event_handler, e));
  // Until this call the events wait with the handler; here they are applied to the panels.
  w.m.take_events();
  EXPECT_EQ(ids_of(w.m.device_panel.devices()), std::vector<std::string>{"d2"});
  EXPECT_EQ(w.m.veltan_panel.veltans.at(0).health, livelink::Health::Offline);
  // The discovery was given only to the veltan panel, so finding v1 here shows that the designer's
  // list is brought in line with it.
  EXPECT_EQ(w.m.niche_designer.available_veltans.at(0).health, livelink::Health::Offline);
  w.m.take_events();
  EXPECT_EQ(ids_of(w.m.device_panel.devices()), std::vector<std::string>{"d2"}) << "each event is applied once";
}

}  // namespace
}  // namespace orvane::ui::ecosystem
