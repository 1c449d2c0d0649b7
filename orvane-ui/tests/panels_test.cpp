// The device and service lists, their events, filters and the drag of a device onto a service card,
// in headless frames asserted on the journal; the metrics panel's pure preparation and reader.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/parked/events/event_handler.hpp"
#include "orvane/parked/panels/device_panel.hpp"
#include "orvane/ui/panels/metrics_panel.hpp"
#include "orvane/ui/panels/registry.hpp"
#include "orvane/parked/panels/veltan_panel.hpp"

namespace orvane::ui::panels {
namespace {

using livelink::Device;
using livelink::DeviceStatus;
using livelink::DeviceType;
using livelink::Health;
using livelink::Veltan;
using nlohmann::json;

// Every device is a GPU at half usage unless an event changes it, so the tests vary only id, name,
// status and assignment.
Device device(std::string id, std::string name, DeviceStatus s = DeviceStatus::Online,
              std::optional<std::string> assigned = std::nullopt) {
  return Device{std::move(id), std::move(name), DeviceType::GPU, s, 0.5, std::move(assigned), nullptr};
}
Veltan veltan(std::string id, std::string name, Health h = Health::Healthy, std::vector<std::string> caps = {}) {
  return Veltan{std::move(id), std::move(name), std::move(caps), h, 0.2, {}, nullptr};
}

// Keeps the journal's order, which the usage bar check relies on when it walks the bars from top
// to bottom.
std::vector<json> journal_of(const desktop::Journal& j, const std::string& kind) {
  std::vector<json> out;
  for (const auto& e : j.entries()) {
    json v = json::parse(e);
    // The kind is read before the move, since v must not be used after it.
    if (v["kind"] == kind) out.push_back(std::move(v));
  }
  return out;
}
std::vector<std::string> card_ids(const desktop::Journal& j) {
  std::vector<std::string> ids;
  for (const json& c : journal_of(j, "card")) ids.push_back(c["id"]);
  return ids;
}
// A rect is left, top, right, bottom, so the centre is the mean of entries 0 and 2 and of 1 and 3.
// With several matches the first one is taken.
desktop::Vec2 centre_of(const desktop::Journal& j, const std::string& kind, const std::string& key, const std::string& value) {
  for (const json& e : journal_of(j, kind))
    if (e[key] == value) {
      auto r = e["rect"];
      return {(r[0].get<float>() + r[2].get<float>()) / 2, (r[1].get<float>() + r[3].get<float>()) / 2};
    }
  // Marks the test as failed but lets it run on, with the default position as the target.
  ADD_FAILURE() << "no " << kind << " with " << key << " " << value;
  return {};
}

TEST(PanelEventsTest, DeviceEventsReplaceRepeatedIdsAndFollowAssignments) {
  DevicePanel p;
  // The second "a" replaces the first where it stands: the list stays a, b, and index 0 takes the
  // new name and status.
  p.apply_ui_events({DeviceDiscovered{device("a", "first")}, DeviceDiscovered{device("b", "gpu-0")},
                     DeviceDiscovered{device("a", "again", DeviceStatus::Busy)}});
  ASSERT_EQ(p.devices().size(), 2u);
  EXPECT_EQ(p.devices()[0].name, "again");  // in place, counted once
  p.selected_device_id = "b";
  // An event for an id not in the list is ignored, and it creates no entry. Of two assignments of
  // the same device the later one holds.
  p.apply_ui_events({DeviceStatusChanged{"nobody", DeviceStatus::Error}, DeviceAssigned{"a", "v1"},
                     DeviceAssigned{"a", "v2"}, DeviceUsageChanged{"b", 0.95}});
  EXPECT_EQ(p.devices()[0].assigned_to, "v2");
  EXPECT_EQ(p.devices()[1].resource_usage, 0.95);
  EXPECT_EQ(compute_device_stats(p.devices()), (DeviceStats{2, 1, 1}));
  // Removing another device leaves the selection alone; only the removal of the selected one,
  // below, clears it.
  p.apply_ui_events({DeviceUnassigned{"a", "some other"}, DeviceRemoved{"a"}});
  EXPECT_EQ(p.selected_device_id, "b");
  p.apply_ui_events({DeviceRemoved{"b"}});
  EXPECT_TRUE(p.devices().empty());
  EXPECT_FALSE(p.selected_device_id);
}

TEST(PanelEventsTest, VeltanEventsKeepAssignedDevicesAndCapTheList) {
  std::vector<Veltan> list;
  // Names an id before the list holds it, and the selection must survive the events that follow.
  std::optional<std::string> selected = "v2";
  // Device "d" goes to v1 and then to v2, which takes it off v1, as a device belongs to one
  // service at a time. "e" is assigned twice to v2 but listed once, and the event for "ghost"
  // changes nothing.
  apply_veltan_events(list, selected,
                      {VeltanDiscovered{veltan("v1", "one")}, VeltanDiscovered{veltan("v2", "two")},
                       DeviceAssigned{"d", "v1"}, DeviceAssigned{"d", "v2"}, DeviceAssigned{"e", "v2"},
                       DeviceAssigned{"e", "v2"}, VeltanHealthChanged{"v1", Health::Offline},
                       VeltanLoadChanged{"ghost", 0.5}, VeltanDiscovered{veltan("v1", "one again", Health::Degraded)}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "one again");
  EXPECT_EQ(list[0].assigned_devices, std::vector<std::string>{});  // replaced whole, and "d" moved on
  EXPECT_EQ(list[1].assigned_devices, (std::vector<std::string>{"d", "e"}));
  // Removing v1 moves v2 from index 1 to index 0. The selection is kept by id, so it still points
  // at v2.
  apply_veltan_events(list, selected, {DeviceUnassigned{"d", "v2"}, VeltanRemoved{"v1"}});
  EXPECT_EQ(list[0].assigned_devices, std::vector<std::string>{"e"});
  EXPECT_EQ(selected, "v2");
  apply_veltan_events(list, selected, {VeltanRemoved{"v2"}});
  EXPECT_FALSE(selected);

  std::vector<UIEvent> many;
  // The bound is inclusive, so this makes one entry more than the list may hold.
  for (std::size_t i = 0; i <= kMaxListEntries; ++i) many.push_back(VeltanDiscovered{veltan("id" + std::to_string(i), "n")});
  apply_veltan_events(list, selected, std::move(many));
  // The list was empty before, so the entry turned away is the newest; id5 is still found at index
  // 5 below.
  EXPECT_EQ(list.size(), kMaxListEntries);
  apply_veltan_events(list, selected, {VeltanDiscovered{veltan("id5", "renamed")}});  // a full list still replaces
  EXPECT_EQ(list[5].name, "renamed");
}

TEST(PanelFilterTest, FiltersSearchesAndColours) {
  const Device gpu = device("dev-7", "gpu-0"), taken = device("x", "gpu-1", DeviceStatus::Online, "v");
  // Holds a pointer to one of the two devices above, which outlive the loop.
  struct DeviceCase {
    const Device* d;
    DeviceFilter f;
    const char* search;
    bool shown;
  };
  // Both the filter and the search must let a device through: "GP" matches gpu-1, but that device
  // is assigned, so Available hides it. The search ignores case, looks at name and id, and lets
  // everything through when empty.
  for (const DeviceCase& c : {DeviceCase{&gpu, DeviceFilter::Available, "GP", true},
                              DeviceCase{&taken, DeviceFilter::Available, "GP", false},
                              DeviceCase{&taken, DeviceFilter::Assigned, "", true},
                              DeviceCase{&gpu, DeviceFilter::Assigned, "", false},
                              DeviceCase{&gpu, DeviceFilter::All, "DEV-7", true},  // by id
                              DeviceCase{&gpu, DeviceFilter::All, "cpu", false}})
    EXPECT_EQ(device_passes(*c.d, c.f, c.search), c.shown) << c.d->name << " " << c.search;

  // A name outside ASCII and one capability, so the search can be tried on each text of a service.
  const Veltan off = veltan("id-9", "Ünïcode", Health::Offline, {"Storage"});
  struct VeltanCase {
    HealthFilter f;
    const char* search;
    bool shown;
  };
  // Case is ignored beyond ASCII as well: "ÜNÏ" finds "Ünïcode". "STOR" matches through the
  // capability and "ID-9" through the id.
  for (const VeltanCase& c : {VeltanCase{HealthFilter::Offline, "", true}, VeltanCase{HealthFilter::Degraded, "", false},
                              VeltanCase{HealthFilter::All, "ÜNÏ", true}, VeltanCase{HealthFilter::All, "STOR", true},
                              VeltanCase{HealthFilter::All, "ID-9", true}, VeltanCase{HealthFilter::Healthy, "", false}})
    EXPECT_EQ(veltan_passes(off, c.f, c.search), c.shown) << c.search;

  const desktop::Color32 green{0, 255, 0, 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255};
  // The limits belong to the lower band: 0.7 is still green and 0.9 still yellow, with red only
  // above that. NaN is above neither limit and stays green.
  for (auto [usage, colour] : {std::pair{0.7, green}, {0.9, yellow}, {0.91, red}, {0.71, yellow},
                               {std::numeric_limits<double>::quiet_NaN(), green}})
    EXPECT_EQ(usage_color(usage), colour) << usage;
}

// The device panel beside the service list, as the fixture shows them, over one event handler.
struct Scene {
  // The handler and the runtime must be built before veltans, whose initialiser takes both.
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::RuntimeOptions{1});
  events::SharedEventHandler handler = std::make_shared<core::AsyncRwLock<events::UIEventHandler>>();
  DevicePanel devices;
  VeltanPanel veltans{handler, runtime};
  desktop::HeadlessFrames frames;
  // Numbers the markers, so one left in a queue by an earlier call cannot be mistaken for the one
  // now awaited.
  int markers = 0;

  // What the drops handed to the device list and the service list: a marker handed over after
  // them is waited for, so every earlier hand-over has arrived (one worker takes them in order).
  std::pair<std::vector<UIEvent>, std::vector<UIEvent>> handed_over() {
    const UIEvent marker = DeviceUnassigned{"marker", std::to_string(++markers)};
    EXPECT_TRUE(events::hand_over(*runtime, handler, marker));
    // Copies the events out while both read locks are held and lets them go on return, so waiting
    // does not keep the worker from writing. Reading takes nothing out of the queue.
    const auto list = [&](bool device_list) {
      const auto h = handler->read_blocking();
      const events::SharedEventQueue q = device_list ? h->device_panel_events() : h->veltan_panel_events();
      const auto held = q->read_blocking();
      return std::vector<UIEvent>(held->events().begin(), held->events().end());
    };
    // Waits until this marker is last in both lists, for at most 2000 times 5 ms, about 10 s.
    for (int i = 0; i < 2000 && (list(true).empty() || !(list(true).back() == marker) || list(false).empty() ||
                                 !(list(false).back() == marker));
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto d = list(true), v = list(false);
    EXPECT_TRUE(!d.empty() && d.back() == marker && !v.empty() && v.back() == marker) << "the marker never arrived";
    // Drops the markers of earlier calls too, since they stay queued. The result thus covers every
    // hand-over since the scene was made, not only those since the last call.
    const auto not_a_marker = [](const UIEvent& e) {
      const auto* u = std::get_if<DeviceUnassigned>(&e);
      return !u || u->device_id != "marker";
    };
    std::pair<std::vector<UIEvent>, std::vector<UIEvent>> out;
    std::copy_if(d.begin(), d.end(), std::back_inserter(out.first), not_a_marker);
    std::copy_if(v.begin(), v.end(), std::back_inserter(out.second), not_a_marker);
    return out;
  }

  // The events go straight to the panels and not through the handler, so the handler's queues hold
  // only what drops hand over.
  Scene() {
    devices.apply_ui_events({DeviceDiscovered{device("gpu-0", "GPU Zero")}, DeviceDiscovered{device("cpu-1", "CPU One")}});
    veltans.apply_events({VeltanDiscovered{veltan("v-a", "Alpha")}, VeltanDiscovered{veltan("v-b", "Beta", Health::Offline)},
                          VeltanDiscovered{veltan("v-c", "Gamma", Health::Unknown)}});
    // The first frames must be drawn here, because card() takes its positions from the journal.
    run();
  }
  void body(desktop::Ui& ui) {
    ui.side_panel("devices", desktop::Side::Left, 520, [&](desktop::Ui& u) { devices.ui(u); });
    ui.central_panel([&](desktop::Ui& u) { veltans.ui(u); });
  }
  void run() { frames.run_until_idle([this](desktop::Ui& ui) { body(ui); }); }
  // The position is the one last drawn; look it up again after anything that can move the cards.
  desktop::Vec2 card(const std::string& id) { return centre_of(frames.journal(), "card", "id", id); }
};

TEST(PanelFramesTest, ADeviceIsAssignedOnlyWhenReleasedOverAServiceCard) {
  // The expected events are the same for both lists, as one drop is handed to the device side and
  // the service side alike.
  struct Case {
    const char* name;
    const char* release_on;  // a card id, or nothing for beside the cards
    std::vector<UIEvent> assigned;  // what both lists of the handler get
  };
  for (const Case& c : {Case{"on Beta", "veltan:v-b", {DeviceAssigned{"gpu-0", "v-b"}}}, Case{"beside the cards", nullptr, {}}}) {
    SCOPED_TRACE(c.name);
    // A new scene for each case, since the queues keep what an earlier drop put there.
    Scene s;
    desktop::Vec2 from = s.card("device:gpu-0");
    // A null target means the fixed point, which lies in the service panel's area, right of the
    // 520 wide device panel, but over no card.
    desktop::Vec2 to = c.release_on ? s.card(c.release_on) : desktop::Vec2{1300, 850};
    s.frames.drag(from, to, 8);
    s.run();
    // Nothing stays pending: resting on a card and clicking it afterwards delivers nothing more.
    s.frames.move_to(s.card("veltan:v-a"));
    s.frames.click(s.card("veltan:v-a"));
    s.run();
    // Read only after the extra click, so a drop that fired a second time would show up as a
    // second event.
    const auto [device_list, service_list] = s.handed_over();
    EXPECT_EQ(device_list, c.assigned);
    EXPECT_EQ(service_list, c.assigned);
  }
}

TEST(PanelFramesTest, ACarriedDeviceOutlinesTheCardUnderThePointer) {
  Scene s;
  desktop::Vec2 from = s.card("device:gpu-0"), to = s.card("veltan:v-a");
  s.frames.push(desktop::InputEvent::move(from));
  s.frames.push(desktop::InputEvent::button(0, true));
  // Six moves of a sixth of the way each; the last has i / 6 = 1 and ends exactly on the card's
  // centre. The button stays down, so the device is still being carried when the frames are drawn.
  for (int i = 1; i <= 6; ++i) s.frames.push(desktop::InputEvent::move(from + (to - from) * (i / 6.0f)));
  s.run();
  bool outlined = false;
  // The outline is known by its colour and its width of 2 together.
  for (const json& r : journal_of(s.frames.journal(), "rect"))
    outlined = outlined || (r.contains("stroke") && r["stroke"] == json::array({173, 216, 230, 255}) && r["width"] == 2.0);
  EXPECT_TRUE(outlined);
  bool hint = false;
  // The hint shows the service's name, Alpha, while the event on release carries its id, v-a.
  for (const json& t : journal_of(s.frames.journal(), "text")) hint = hint || t["text"] == "Drop device here to assign to Alpha";
  EXPECT_TRUE(hint);
  EXPECT_EQ(s.handed_over().first, std::vector<UIEvent>{}) << "carried, not yet dropped";
  // Released without another move, so the drop lands where the pointer last was, over Alpha.
  s.frames.push(desktop::InputEvent::button(0, false));
  s.run();
  EXPECT_EQ(s.handed_over().first, (std::vector<UIEvent>{DeviceAssigned{"gpu-0", "v-a"}}));
}

TEST(PanelFramesTest, HealthBadgesAndUsageBarsEndAtTheCardsInnerMargin) {
  Scene s;
  // Like centre_of, but returns the whole rect; a missing entry fails the test and gives four
  // zeros, so the caller can still read its edges.
  const auto rect_of = [&](const std::string& kind, const std::string& key, const std::string& value) {
    for (const json& e : journal_of(s.frames.journal(), kind))
      if (e[key] == value) return e["rect"];
    ADD_FAILURE() << "no " << kind << " " << value;
    return json::array({0, 0, 0, 0});
  };
  // Names of different lengths: every badge ends 8 points inside its card's right edge; a health
  // never reported reads as unknown, in grey, not as offline.
  for (const auto& [badge, card] : {std::pair{"● Healthy", "veltan:v-a"}, std::pair{"● Offline", "veltan:v-b"},
                                    std::pair{"● Unknown", "veltan:v-c"}}) {
    const json b = rect_of("label", "text", badge), c = rect_of("card", "id", card);
    // Entry 2 is the right edge. The tolerance of one point leaves room for rounding in the
    // layout.
    EXPECT_NEAR(b[2].get<float>(), c[2].get<float>() - 8, 1.0f) << badge;
    // The badge must also start far to the right, which rules out one that is merely stretched
    // across the card.
    EXPECT_GT(b[0].get<float>(), c[0].get<float>() + 200) << badge;
  }
  for (const json& l : journal_of(s.frames.journal(), "label")) {
    // That this badge exists is already settled by rect_of above, so only its colour is left to
    // check.
    if (l["text"] == "● Unknown") {
      EXPECT_EQ(l["color"], json::array({160, 160, 160, 255}));
    }
  }
  // Only Beta counts as offline; Gamma, whose health is Unknown, does not.
  EXPECT_EQ(s.veltans.compute_veltan_stats().offline, 1u);
  // Each device card's usage bar, whatever its name's length, ends there too.
  const auto bars = journal_of(s.frames.journal(), "progress");
  // The index runs on from one card to the next and is never set back, so the cards below must be
  // named from top to bottom.
  std::size_t i = 0;
  for (const char* card : {"device:gpu-0", "device:cpu-1"}) {
    ASSERT_LT(i, bars.size());
    const json c = rect_of("card", "id", card);
    while (i < bars.size() && bars[i]["rect"][1].get<float>() < c[1].get<float>()) ++i;
    // Reached after skipping the bars that start above this card's top edge; if none is left, the
    // card has no bar.
    ASSERT_LT(i, bars.size()) << card;
    EXPECT_NEAR(bars[i]["rect"][2].get<float>(), c[2].get<float>() - 8, 1.0f) << card;
    // Steps past the bar just checked, so the next card cannot be matched with it.
    ++i;
  }
}

TEST(PanelFramesTest, FilterLabelsSearchAndSelectionFollowThePointerAndKeys) {
  Scene s;
  // The label reads "Error", but the filter it sets is HealthFilter::Offline.
  s.frames.click(centre_of(s.frames.journal(), "selectable", "text", "Error"));
  s.run();
  EXPECT_EQ(s.veltans.filter, HealthFilter::Offline);
  std::vector<std::string> ids = card_ids(s.frames.journal());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "veltan:v-a"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "veltan:v-b"), 1);

  s.frames.click(s.card("device:cpu-1"));
  s.run();
  EXPECT_EQ(s.devices.selected_device_id, "cpu-1");
  // A second click on the selected card takes the selection back.
  s.frames.click(s.card("device:cpu-1"));
  s.run();
  EXPECT_FALSE(s.devices.selected_device_id);

  // The click gives the field the keyboard; the characters pushed afterwards go to whichever field
  // has it.
  s.frames.click(centre_of(s.frames.journal(), "text_field", "id", "device_search"));
  for (char32_t ch : std::u32string(U"gp")) s.frames.push(desktop::InputEvent::text(ch));
  s.run();
  EXPECT_EQ(s.devices.search_query, "gp");
  ids = card_ids(s.frames.journal());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "device:gpu-0"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "device:cpu-1"), 0);

  // Adds to the text already there, making "gpz", which matches neither device.
  s.frames.push(desktop::InputEvent::text(U'z'));
  s.run();
  bool none = false;
  for (const json& l : journal_of(s.frames.journal(), "label"))
    none = none || (l["text"] == "No devices found" && l["color"] == json::array({160, 160, 160, 255}));
  EXPECT_TRUE(none);
}

TEST(MetricsDisplayTest, UptimeAgeAndDisplayState) {
  // 3599 s is 59 minutes and 59 seconds and reads "59m"; one second more brings in the hour and
  // keeps its "0m".
  for (auto [s, text] : std::initializer_list<std::pair<std::uint64_t, const char*>>{
           {0, "0m"}, {59, "0m"}, {3599, "59m"}, {3600, "1h 0m"}, {86399, "23h 59m"}, {86400, "1d 0h 0m"}, {90061, "1d 1h 1m"}})
    EXPECT_EQ(format_uptime(s), text) << s;
  EXPECT_EQ(format_update_age(0), "Updated 0s ago");
  EXPECT_EQ(format_update_age(29), "Updated 29s ago");
  // The switch to stale comes at 30 itself, though the text says more than 30.
  EXPECT_EQ(format_update_age(30), "Stale (>30s)");

  // Without figures there is no summary and no age text, yet the age of 31 still marks the state
  // as stale and the error is passed through.
  MetricsPanelDisplayState none = prepare_metrics_panel_display(std::nullopt, 31, std::string("x"));
  EXPECT_FALSE(none.summary);
  EXPECT_FALSE(none.update_age);
  EXPECT_TRUE(none.is_stale);
  EXPECT_EQ(none.error, "x");
  // A CPU figure above 100 on purpose: the preparation hands it on as it is and does not clamp it.
  SystemMetrics m{"t", {150.0, 1, 2, 3.5, 90061}, {"fam", 4, 5, 0}};
  MetricsPanelDisplayState some = prepare_metrics_panel_display(m, 3, std::nullopt);
  ASSERT_TRUE(some.summary);
  EXPECT_EQ(some.summary->uptime, "1d 1h 1m");
  EXPECT_EQ(some.summary->cpu_percent, 150.0);
  EXPECT_EQ(some.update_age, "Updated 3s ago");
  EXPECT_FALSE(some.is_stale);
}

TEST(MetricsDisplayTest, OnlyAWholeReplyReads) {
  // The unknown key "extra" is ignored, and the whole number 12 is accepted for a figure held as a
  // double.
  const std::string good =
      R"({"timestamp":"now","extra":1,"system":{"cpu_percent":12,"memory_used_mb":1,"memory_total_mb":2,)"
      R"("memory_percent":50.5,"uptime_seconds":7},"nerith_api":{"family_id":"kez0","active_veltans":3,)"
      R"("graphs_available":2,"active_executions":1}})";
  SystemMetrics m = read_system_metrics(good);
  EXPECT_EQ(m.system.cpu_percent, 12.0);
  EXPECT_EQ(m.nerith_api.family_id, "kez0");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // Replaces the first occurrence only. The searched text must be in the reply: otherwise find
    // gives npos and replace throws here, outside the check below.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // In turn a missing field, a negative and a fractional value for a whole number, a number where
  // text belongs, and a key given twice. nlohmann's plain parse accepts a repeated key, so the
  // reader has to refuse that itself.
  for (const std::string& bad : {with(R"("timestamp":"now",)", ""), with(R"("memory_used_mb":1)", R"("memory_used_mb":-1)"),
                                 with(R"("memory_used_mb":1)", R"("memory_used_mb":1.5)"),
                                 with(R"("family_id":"kez0")", R"("family_id":7)"),
                                 with(R"("active_veltans":3)", R"("active_veltans":3,"active_veltans":4)")})
    EXPECT_ANY_THROW(read_system_metrics(bad)) << bad;
}

TEST(PanelEventsTest, EventLinesReadByTheirVariant) {
  // An event line is an object whose single key names the variant. For two fields its value is an
  // array in fixed order, here the device first and then the service.
  auto e = read_ui_event(R"({"DeviceAssigned": ["gpu-0", "v-a"]})");
  ASSERT_TRUE(std::holds_alternative<DeviceAssigned>(e));
  EXPECT_EQ(std::get<DeviceAssigned>(e).veltan_id, "v-a");
  auto s = read_ui_event(R"({"DeviceStatusChanged": ["gpu-0", "Busy"]})");
  EXPECT_EQ(std::get<DeviceStatusChanged>(s).status, DeviceStatus::Busy);
  auto h = read_ui_event(R"({"VeltanHealthChanged": ["v-a", "Unknown"]})");
  EXPECT_EQ(std::get<VeltanHealthChanged>(h).health, Health::Unknown);
  // One field too few, an unknown variant, a number for an id, an unknown status, a device with
  // only an id, and JSON that breaks off: each must throw and not yield a partly filled event.
  for (const char* bad : {R"({"DeviceAssigned": ["gpu-0"]})", R"({"Nope": 1})", R"({"DeviceRemoved": 3})",
                          R"({"DeviceStatusChanged": ["a", "Sleeping"]})",  R"({"DeviceDiscovered": {"id": "a"}})", "[1,"})
    EXPECT_ANY_THROW(read_ui_event(bad)) << bad;
}

}  // namespace
}  // namespace orvane::ui::panels

namespace orvane::ui::panels {
namespace {

scenario::CustomPanelConfig entry(std::string type, std::string title) {
  scenario::CustomPanelConfig c;
  c.panel_type = std::move(type);
  c.title = std::move(title);
  return c;
}

TEST(PanelRegistryTest, KindsAreExactSortedAndEachEntryGetsItsOwnWindow) {
  // Kinds are compared exactly, so "Metrics" and "doom_game" match no factory and are passed over
  // without an exception. Two metrics entries and one proprioception entry remain, which makes
  // three instances.
  CustomPanels shell(PanelServices{}, {entry("metrics", "a"), entry("Metrics", "b"), entry("doom_game", "c"),
                                      entry("proprioception", "d"), entry("metrics", "e")});
  EXPECT_EQ(shell.registry().available_types(), (std::vector<std::string>{"metrics", "proprioception"}));
  EXPECT_FALSE(shell.registry().has_type(""));
  ASSERT_EQ(shell.instances().size(), 3u);
  try {
    shell.registry().create(entry("Metrics", "b"));
    // Reached only if create returned normally. It records a failure without throwing, so the
    // handler below is not involved.
    ADD_FAILURE() << "created an unknown kind";
  } catch (const PanelError& e) {
    EXPECT_EQ(e.kind(), PanelError::Kind::UnknownType);
    EXPECT_STREQ(e.what(), "Unknown panel type: Metrics");
  }
  PanelRegistry again;
  again.register_factory(std::make_shared<PanelFactoryImpl>(MetricsPanelFactory{}));
  // Registering the same kind again leaves one entry in the list of types, not two.
  again.register_factory(std::make_shared<PanelFactoryImpl>(MetricsPanelFactory{}));
  EXPECT_EQ(again.available_types(), std::vector<std::string>{"metrics"});

  desktop::HeadlessFrames frames;
  frames.run([&](desktop::Ui& ui) { shell.render_all(ui); });
  std::vector<std::string> texts;
  for (const json& l : journal_of(frames.journal(), "label")) texts.push_back(l["text"]);
  // Without a service: the start hint in both kinds, one window per instance.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Start SORVENNE to see metrics:"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Start SORVENNE to see proprioception:"), 1);
}

}  // namespace
}  // namespace orvane::ui::panels

namespace orvane::ui::panels {
namespace {

TEST(PanelFramesTest, ALongListDrawsTheCardsInSightAndScrollsToTheLast) {
  DevicePanel p;
  std::vector<UIEvent> events;
  // Fills the list exactly to its limit. The last id is d9999, as checked at the end, so the limit
  // is 10000 entries.
  for (std::size_t i = 0; i < kMaxListEntries; ++i) events.push_back(DeviceDiscovered{device("d" + std::to_string(i), "n")});
  p.apply_ui_events(std::move(events));
  desktop::HeadlessFrames frames({600, 800});
  auto body = [&](desktop::Ui& ui) { ui.central_panel([&](desktop::Ui& u) { p.ui(u); }); };
  frames.run(body);
  frames.run(body);
  std::vector<std::string> ids = card_ids(frames.journal());
  EXPECT_GT(ids.size(), 3u);
  // Far fewer cards than entries: those out of sight are not drawn, which keeps a frame's cost
  // independent of the list's length.
  EXPECT_LT(ids.size(), 40u);
  EXPECT_EQ(ids.front(), "device:d0");
  // The pointer must be over the list, as scrolling acts on what lies under it.
  frames.move_to({300, 500});
  for (int i = 0; i < 40; ++i) frames.scroll(-500);
  // Lets the scrolling come to rest before the cards are read.
  frames.run_until_idle(body);
  ids = card_ids(frames.journal());
  ASSERT_FALSE(ids.empty());
  // The last entry can be reached although most cards were never drawn, so the scroll range must
  // cover the whole list and not only the drawn part.
  EXPECT_EQ(ids.back(), "device:d9999");
  EXPECT_LT(ids.size(), 40u);
}

}  // namespace
}  // namespace orvane::ui::panels
