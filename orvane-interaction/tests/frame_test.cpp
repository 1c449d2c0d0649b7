/*
 * Builds frame snapshots by hand and checks the questions that can be asked of them, the way a
 * recorder replaces one with the next, and the JSON they are written as and read from. Most checks
 * start from one sample frame whose panels mix visible and hidden, built-in and custom. The
 * recorder holds the last frame, and a frame can be recorded either with its own bound data or
 * with those of the frame before it. Bound data sit in a shared list, so the tests also pin when
 * that list is filled, how often, and what a change through one copy does to the others.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/interaction/modality.hpp"
#include "read_errors.hpp"

namespace orvane::interaction::frame {
namespace {

namespace serial = core::serial;
using PK = PanelKind::Kind;
using PI = PanelId::Kind;

// Three panels are visible and two hidden. The Dashboard kind occurs once in each group and
// VeltanDetails only among the hidden ones, so a query that forgot the visible flag would give a
// wrong count or a wrong kind. Several tests index into these lists, so the order of the pushes
// matters.
FrameIntrospection sample() {
  FrameIntrospection f = FrameIntrospection::empty(3);
  f.panels.push_back({PI::LeftSidebar, PK::Controls, true, std::nullopt, 4});
  f.panels.push_back({PI::AudioPanel, PK::Dashboard, true, std::nullopt, 0});
  f.panels.push_back({PanelId::custom("side"), PanelKind::custom("mine"), true, std::nullopt, 0});
  f.panels.push_back({PI::TrustDashboard, PK::Dashboard, false, std::nullopt, 0});
  f.panels.push_back(PanelSnapshot{PI::GraphStats, PK::VeltanDetails, false, std::nullopt, 1}.with_data_source("svc"));
  f.bound_data.push_back({PI::LeftSidebar, "svc-1", BindingType::GraphNode});
  f.possible_interactions.push_back({PI::LeftSidebar, InteractionKind::Refresh, std::nullopt});
  return f;
}

TEST(FrameIntrospection, Queries) {
  const FrameIntrospection empty = FrameIntrospection::empty(1);
  EXPECT_EQ(empty.visible_panel_count(), 0u);
  EXPECT_TRUE(empty.visible_panel_kinds().empty());
  EXPECT_FALSE(empty.is_showing_data("svc-1"));

  const FrameIntrospection f = sample();
  EXPECT_EQ(f.visible_panel_count(), 3u);
  // Kinds come in panel order: Controls from the sidebar, Dashboard from the audio panel, then the
  // custom one. The hidden TrustDashboard panel adds no second Dashboard.
  EXPECT_EQ(f.visible_panel_kinds(), (std::vector<PanelKind>{PK::Controls, PK::Dashboard, PanelKind::custom("mine")}));
  EXPECT_TRUE(f.is_showing_data("svc-1"));
  // An object id must match in full; a prefix of "svc-1" is not enough.
  EXPECT_FALSE(f.is_showing_data("svc-"));
  EXPECT_TRUE(f.is_panel_visible(PanelKind::custom("mine")));
  // A custom kind that spells a built-in name stays a different kind, although a visible panel has
  // the built-in Controls.
  EXPECT_FALSE(f.is_panel_visible(PanelKind::custom("Controls")));
  EXPECT_FALSE(f.is_panel_visible(PK::VeltanDetails));  // present but hidden
}

TEST(ContentAwareness, KeepsTheLatestFrame) {
  ContentAwareness c;
  EXPECT_TRUE(c.visible_panels().empty());
  c.record(sample());
  EXPECT_EQ(c.visible_panels(), (std::vector<PanelId>{PI::LeftSidebar, PI::AudioPanel, PanelId::custom("side")}));
  c.record(FrameIntrospection::empty(4));
  EXPECT_TRUE(c.visible_panels().empty());
  // The counts follow the number of calls to record, not the frame ids: frames 3 and 4 make 2.
  EXPECT_EQ(c.frame_count(), 2u);
  EXPECT_EQ(c.record_count(), 2u);
  EXPECT_EQ(c.last_frame()->frame_id, 4u);
}

// A reader's copy of the last frame shares its bound data and never sees the window's changes;
// a frame recorded as keeping the bound data takes them over.
TEST(ContentAwareness, ACopiedFrameKeepsItsBoundData) {
  ContentAwareness c;
  c.record(sample());
  const FrameIntrospection taken = *c.last_frame();
  // Frame 4 brings no bound data of its own, so svc-1 can only come from frame 3, recorded before
  // it.
  c.record_keeping_bound_data(FrameIntrospection::empty(4));
  EXPECT_TRUE(c.is_showing_data("svc-1"));
  // This copy starts with the svc-1 entry carried over, so two pushes make three entries. The
  // earlier copy must stay at one, which requires the push to detach a list that is still shared.
  FrameIntrospection next = *c.last_frame();
  next.bound_data.push_back({PI::TopMenu, "svc-2", BindingType::Label});
  next.bound_data.push_back({PI::TopMenu, "svc-3", BindingType::Label});
  c.record(std::move(next));
  ASSERT_EQ(taken.bound_data.size(), 1u);
  EXPECT_EQ(taken.bound_data[0].data_object_id, "svc-1");
  EXPECT_EQ(c.last_frame()->bound_data.size(), 3u);
  // The shared list is written as a plain JSON array of objects, with no wrapper that would show
  // the sharing.
  EXPECT_EQ(serial::write_json(c.last_frame()->bound_data).substr(0, 2), "[{");
  EXPECT_TRUE(c.is_showing_data("svc-3"));
  EXPECT_FALSE(taken.is_showing_data("svc-3"));
}

// Bound data listed when first read: never before, once for every frame and reader sharing them
// (from several reader threads at once too), and a change made through a copy leaves the rest.
TEST(ContentAwareness, BoundDataListedWhenReadAreListedOnce) {
  // The counter is atomic because the list may be made on whichever reader thread comes first.
  std::atomic<int> listed = 0;
  ContentAwareness c;
  FrameIntrospection f = FrameIntrospection::empty(5);
  // The callable holds a reference to the counter, so the counter is declared before everything
  // that may keep the callable.
  f.bound_data = SharedList<BoundDataObject>::made_when_read([&listed] {
    ++listed;
    return std::vector<BoundDataObject>{{PI::TopMenu, "svc-1", BindingType::GraphNode},
                                        {PI::TopMenu, "a->b", BindingType::GraphEdge}};
  });
  c.record(std::move(f));
  c.record_keeping_bound_data(FrameIntrospection::empty(6));
  const FrameIntrospection taken = *c.last_frame();
  EXPECT_EQ(listed, 0) << "recorded and copied, not read";
  std::vector<std::thread> readers;
  // The four readers race for the first read of one shared frame. Each must see the finished list,
  // and the count below must still be one.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { EXPECT_TRUE(taken.is_showing_data("a->b")); });
  for (auto& r : readers) r.join();
  EXPECT_TRUE(c.is_showing_data("svc-1"));
  EXPECT_EQ(listed, 1);
  // The copy is pushed to after the list has been made, so it grows to three from the two listed
  // entries while the source keeps two, and the maker does not run again.
  FrameIntrospection changed = taken;
  changed.bound_data.push_back({PI::TopMenu, "svc-2", BindingType::Label});
  EXPECT_EQ(changed.bound_data.size(), 3u);
  EXPECT_EQ(taken.bound_data.size(), 2u);
  // The recorded frame still writes the two original entries, the same text as a list that was
  // filled directly.
  EXPECT_EQ(serial::write_json(c.last_frame()->bound_data),
            serial::write_json(SharedList<BoundDataObject>{{PI::TopMenu, "svc-1", BindingType::GraphNode},
                                                           {PI::TopMenu, "a->b", BindingType::GraphEdge}}));
  EXPECT_EQ(listed, 1);
}

TEST(FrameIntrospection, JsonForms) {
  const FrameIntrospection f = sample();
  EXPECT_EQ(serial::write_json(f.panels[2]),
            R"({"id":{"Custom":"side"},"kind":{"Custom":"mine"},"visible":true,"data_source":null,"widget_count":0})");
  EXPECT_EQ(serial::write_json(f.panels[4]),
            R"({"id":"GraphStats","kind":"VeltanDetails","visible":false,"data_source":"svc","widget_count":1})");
  EXPECT_EQ(serial::write_json(f.bound_data[0]),
            R"({"panel_id":"LeftSidebar","data_object_id":"svc-1","binding_type":"GraphNode"})");
  EXPECT_EQ(serial::write_json(f.possible_interactions[0]),
            R"({"panel_id":"LeftSidebar","intent":"Refresh","target":null})");
  // Read back, also from the array form.
  const auto snap = serial::read_json<PanelSnapshot>(serial::write_json(f.panels[2]));
  EXPECT_EQ(snap.id, PanelId::custom("side"));
  // In the array form the values stand in field order without names: panel id, intent, target.
  const auto cap = serial::read_json<InteractionCapability>(R"(["TopMenu","Export","x"])");
  EXPECT_EQ(cap.target, "x");
}

TEST(FrameIntrospection, ReaderErrors) {
  // The fragments tell the failures apart: a value of the wrong type, a name that is no variant,
  // and a custom variant whose content is not a string.
  testing::expect_read_errors<PanelId>({
      {R"(5)", "expected value"},
      {R"("Nowhere")", "unknown variant `Nowhere`"},
      {R"({"Custom":1})", "expected a string"},
  });
  // The second text lacks two fields as well, yet the repeated one is what gets reported, since it
  // is met before the end of the object.
  testing::expect_read_errors<BoundDataObject>({
      {R"({"panel_id":"TopMenu","data_object_id":"a"})", "missing field `binding_type`"},
      {R"({"panel_id":"TopMenu","panel_id":"TopMenu"})", "duplicate field `panel_id`"},
      {R"("text")", "expected struct BoundDataObject"},
      {R"({"panel_id":"TopMenu","data_object_id":"a","binding_type":"Node"})", "unknown variant `Node`"},
  });
}

TEST(Modalities, NamesAndDisplay) {
  // The display text is a separate form from the JSON name: a custom modality shows as
  // "custom:pedal" but is written as an object with the key Custom.
  EXPECT_EQ(display_text(InputModality::Kind::PointerMouse), "mouse");
  EXPECT_EQ(display_text(InputModality::custom("pedal")), "custom:pedal");
  EXPECT_EQ(serial::write_json(InputModality::custom("pedal")), R"({"Custom":"pedal"})");
  EXPECT_EQ(serial::read_json<InputModality>(R"("EyeGaze")"), InputModality::Kind::EyeGaze);
  EXPECT_EQ(serial::write_json(OutputModality::Headless), R"("Headless")");
  EXPECT_EQ(serial::read_json<OutputModality>(R"("Braille")"), OutputModality::Braille);
}

}  // namespace
}  // namespace orvane::interaction::frame
