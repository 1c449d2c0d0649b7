/*
 * Follows an interaction from sensor event to changed view: adapters turn events into intents,
 * inverse pipelines turn screen or audio positions into data objects, and the engine applies the
 * outcome to perspectives. The value types underneath come first, namely object ids, filters,
 * events and selections, because the later checks compare them or their JSON. Adapters and
 * pipelines are then tested alone, and the engine with several of them registered. The engine
 * tests keep state between calls, so within one test the order of the events matters. Time comes
 * from a manual clock, which makes the timestamps exact.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/interaction_engine.hpp"
#include "test_clock.hpp"

namespace orvane::interaction {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace sn = sensor;
using Dir = NavigationDirection::Kind;
using testing::ManualClock;

DataObjectId id(std::string source, json key) { return DataObjectId::make(std::move(source), std::move(key)); }
const Instant kT{};

TEST(DataObjectId, TextEqualityAndHash) {
  EXPECT_EQ(id("agent", 7).text(), "agent:7");
  EXPECT_EQ(id("agent", nullptr).text(), "agent:null");
  EXPECT_EQ(id("agent", "a").text(), "agent:\"a\"");
  struct Case { json a, b; bool equal; };
  // Keys compare by type as well as value: the string "7" is not 7, and 1 is not 1.0, even inside
  // an object. Signed and unsigned integers of one value are the same, and the order of object
  // members does not count. 0.0 equals -0.0 although their bits differ.
  const Case cases[] = {
      {"7", 7, false},
      {1, 1.0, false},
      {json(std::uint64_t{5}), json(std::int64_t{5}), true},
      {-1, json(std::uint64_t{1}), false},
      {1.5, 1.5, true},
      {0.0, -0.0, true},
      {json{{"a", 1}, {"b", 2}}, json{{"b", 2}, {"a", 1}}, true},
      {json{{"a", 1}}, json{{"a", 1.0}}, false},
      {json::array({1, "x"}), json::array({json(std::uint64_t{1}), "x"}), true},
      {json::array({1}), json::array({1, 1}), false},
      {true, 1, false},
  };
  for (const Case& c : cases) {
    const DataObjectId a = id("s", c.a), b = id("s", c.b);
    EXPECT_EQ(a == b, c.equal) << c.a.dump() << " vs " << c.b.dump();
    if (c.equal) {
      // Equal ids must hash alike, or a look-up would miss them. A hash over raw bits or over the
      // integer's signedness would break this for the zero pair and the pair of fives.
      EXPECT_EQ(DataObjectIdHash{}(a), DataObjectIdHash{}(b)) << c.a.dump();
    }
  }
  // The source is part of the identity, so equal keys from two sources are two objects.
  EXPECT_NE(id("s", 1), id("t", 1));
}

TEST(FilterExpr, CopiesAreDeepAndEqual) {
  // The filter is nested two levels deep, so a copy that shared its inner nodes would show up in
  // the change below.
  FilterExpr f = FilterExpr::all({FilterExpr::negate(FilterExpr::eq("a", core::serial::JsonValue(json(1)))),
                                  FilterExpr::negate(FilterExpr::contains("b", "x"))});
  FilterExpr copy = f;
  EXPECT_EQ(copy, f);
  // Changing the innermost node of the copy must leave the field "a" in the original.
  copy.children[0].children[0].field = "changed";
  EXPECT_EQ(f.children[0].children[0].field, "a");
  EXPECT_EQ(core::serial::write_json(InteractionTarget{target::DataSet{f}}),
            R"({"DataSet":{"filter":{"And":[{"Not":{"Eq":{"field":"a","value":1}}},{"Not":{"Contains":{"field":"b","text":"x"}}}]}}})");
}

TEST(InteractionEvent, FromResultAndTimestamps) {
  struct Case { InteractionIntent intent; std::uint32_t nanos; std::string type, stamp; };
  // The fraction is written with none, three, six or nine digits, the shortest of these that loses
  // nothing: 500000000 ns gives .500, 1000 ns gives .000001 and 7 ns needs all nine.
  const Case cases[] = {
      {intent::Manipulate{target::Current{}, {}}, 0, "manipulate", "2026-12-15T10:20:30+00:00"},
      {intent::Dismiss{}, 500'000'000, "dismiss", "2026-12-15T10:20:30.500+00:00"},
      {intent::Focus{target::Current{}}, 1'000, "focus", "2026-12-15T10:20:30.000001+00:00"},
      {intent::Command{"x", {}}, 7, "command", "2026-12-15T10:20:30.000000007+00:00"},
  };
  for (const Case& c : cases) {
    core::UtcDateTime t = core::UtcDateTime::parse_rfc3339("2026-12-15T10:20:30Z");
    t.nanos = c.nanos;
    // The positional fields are the intent, the targets, the state changes, the perspective id and
    // the timestamp in milliseconds.
    const InteractionResult r{c.intent, {id("s", 1)}, {}, 4, 0};
    const auto e = InteractionEvent::from_result(r, "peer", [t] { return t; });
    EXPECT_EQ(e.event_type, c.type);
    EXPECT_EQ(e.timestamp, c.stamp);
    EXPECT_EQ(e.perspective_id, 4u);
    EXPECT_EQ(e.targets, r.targets);
  }
}

TEST(Perspective, SelectionOperations) {
  Perspective p;
  const DataObjectId a = id("s", "a"), b = id("s", "b"), c = id("s", "c");
  EXPECT_FALSE(p.is_selected(a));
  p.selection = {a, b, c};
  // Removing by toggle fills the gap with the last entry: {a, b, c} without a becomes {c, b}, not
  // {b, c}.
  p.toggle_selection(a);
  EXPECT_EQ(p.selection, (std::vector<DataObjectId>{c, b}));
  p.toggle_selection(a);
  EXPECT_EQ(p.selection.back(), a);
  // Here a is the last entry itself, so nothing has to move and {c, b} is left.
  p.toggle_selection(a);
  EXPECT_EQ(p.selection, (std::vector<DataObjectId>{c, b}));
  // b is already selected, so adding it changes nothing.
  p.add_to_selection(b);
  EXPECT_EQ(p.selection.size(), 2u);
  // The number 1 and the string "1" are different keys, so two entries become four.
  p.add_to_selection(id("s", 1));
  p.add_to_selection(id("s", "1"));
  EXPECT_EQ(p.selection.size(), 4u);
  p.select(a);
  EXPECT_EQ(p.selection, std::vector<DataObjectId>{a});
}

// A selection is a set kept in the order of selecting, whichever way it is filled: an agent may
// name a hundred thousand objects, each found by one look-up.
TEST(Perspective, SelectionIsASetInTheOrderOfSelecting) {
  Perspective p;
  const DataObjectId a = id("s", "a"), b = id("s", "b"), c = id("s", "c");
  // Assigning a list drops repeats and keeps the first place of each object.
  p.selection = {a, b, a, c, b};
  EXPECT_EQ(p.selection, (std::vector<DataObjectId>{a, b, c}));

  constexpr int kMany = 100'000;
  p.clear_selection();
  // The second round adds ids that are all present, so the size must stay at one hundred thousand.
  // A linear search for every add would make this loop very slow.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kMany; ++i) p.add_to_selection(id("ai", std::to_string(i)));
  ASSERT_EQ(p.selection.size(), std::size_t{kMany});
  EXPECT_EQ(p.selection.front(), id("ai", "0"));
  EXPECT_EQ(p.selection.back(), id("ai", std::to_string(kMany - 1)));
  EXPECT_TRUE(p.is_selected(id("ai", "4242")));
  // The ids were added with string keys, so the number 4242 is not among them.
  EXPECT_FALSE(p.is_selected(id("ai", 4242)));

  // Toggling and removing keep membership and order in step with each other.
  p.toggle_selection(id("ai", "0"));
  // The last id took the place of the removed "0", so the list now begins 99999, 1, 2.
  EXPECT_EQ(p.selection.front(), id("ai", std::to_string(kMany - 1)));
  EXPECT_FALSE(p.is_selected(id("ai", "0")));
  // The id removed here is the one that was just moved. It is found at the front only if the
  // look-up was updated along with the move; 99998 then takes its place.
  p.toggle_selection(id("ai", std::to_string(kMany - 1)));
  EXPECT_EQ(p.selection.front(), id("ai", std::to_string(kMany - 2)));
  EXPECT_EQ(p.selection.size(), std::size_t{kMany - 2});
  // Erasing a group keeps the order of the rest, unlike a toggle: 99998, 1, 2, 3 becomes 99998, 3.
  // An id that is not selected is passed over.
  p.selection.erase({id("ai", "1"), id("ai", "2"), id("ai", "absent")});
  EXPECT_EQ(p.selection[1], id("ai", "3"));
  EXPECT_FALSE(p.is_selected(id("ai", "2")));
  EXPECT_TRUE(p.is_selected(id("ai", std::to_string(kMany - 2))));
  p.add_to_selection(id("ai", "2"));
  EXPECT_EQ(p.selection.back(), id("ai", "2"));
  // From 100000, two toggles and two erased ids leave 99996, and the id added again makes 99997.
  EXPECT_EQ(p.selection.size(), std::size_t{kMany - 3});
}

// The viewport is 800 by 600, so screen point (400, 300) is its centre; the hit tests below count
// on that.
InteractionContext ctx_at(std::uint64_t perspective = 1) {
  InteractionContext ctx;
  ctx.perspective_id = perspective;
  ctx.viewport_width = 800;
  ctx.viewport_height = 600;
  return ctx;
}

sn::SensorEvent key(sn::Key k, sn::KeyModifiers m = {}) { return sn::KeyPress{kT, std::move(k), m}; }

TEST(InputAdapters, PointerAndKeyboardTables) {
  using C = sn::Key::Code;
  const InteractionContext ctx = ctx_at();
  const PointerAdapter pointer;
  struct PCase { sn::SensorEvent e; std::string json; };
  // A pointer position becomes a region of zero size, since the adapter knows nothing of the
  // objects there. For scrolling the sign picks the direction and the absolute value is the
  // magnitude; zero counts as Out. An event the adapter has no meaning for gives null.
  const PCase pcases[] = {
      {sn::PointerMove{kT, {1, 2}}, R"({"Focus":{"target":{"Region":{"bounds":{"min_x":1.0,"min_y":2.0,"max_x":1.0,"max_y":2.0}}}}})"},
      {sn::Click{kT, {0, 0}, sn::MouseButton::Secondary}, R"({"Inspect":{"target":{"Region":{"bounds":{"min_x":0.0,"min_y":0.0,"max_x":0.0,"max_y":0.0}}},"depth":"Summary"}})"},
      {sn::Click{kT, {0, 0}, sn::MouseButton::Middle}, R"("Dismiss")"},
      {sn::Click{kT, {0, 0}, sn::MouseButton::Other}, "null"},
      {sn::Scroll{kT, {0, 0}}, R"({"Navigate":{"direction":"Out","magnitude":0.0}})"},
      {sn::Scroll{kT, {0, -2.5f}}, R"({"Navigate":{"direction":"Out","magnitude":2.5}})"},
      {sn::Scroll{kT, {0, 3}}, R"({"Navigate":{"direction":"In","magnitude":3.0}})"},
      {key(C::Enter), "null"},
  };
  for (const auto& c : pcases) EXPECT_EQ(core::serial::write_json(pointer.translate(c.e, ctx)), c.json);

  const KeyboardAdapter keyboard;
  // The first flag is control and the third is shift, as the names of the three constants show.
  const sn::KeyModifiers ctrl{true, false, false, false}, shift{false, false, true, false}, both{true, false, true, false};
  // Characters match only with the right modifier: "/" without control, "i" with it. On Enter
  // shift goes before control, so both together mean Add. Control turns ArrowUp into a zoom, while
  // shift raises the magnitude of an arrow from 1 to 5.
  const std::pair<sn::SensorEvent, std::string> kcases[] = {
      {key(sn::Key::chr(U'/')), R"({"Command":{"name":"search","args":null}})"},
      {key(sn::Key::chr(U'/'), ctrl), "null"},
      {key(sn::Key::chr(U'i'), ctrl), R"({"Inspect":{"target":"Current","depth":"Detail"}})"},
      {key(sn::Key::chr(U'I')), "null"},
      {key(C::Escape, both), R"("Dismiss")"},
      {key(C::Enter, both), R"({"Select":{"target":"Current","mode":"Add"}})"},
      {key(C::Enter, ctrl), R"({"Select":{"target":"Current","mode":"Toggle"}})"},
      {key(C::Enter), R"({"Select":{"target":"Current","mode":"Replace"}})"},
      {key(C::Tab, shift), R"({"Navigate":{"direction":"Backward","magnitude":1.0}})"},
      {key(C::Delete, ctrl), R"({"Manipulate":{"target":"Current","op":"Delete"}})"},
      {key(C::Backspace), "null"},
      {key(C::ArrowUp, ctrl), R"({"Navigate":{"direction":"In","magnitude":1.0}})"},
      {key(C::ArrowDown, shift), R"({"Navigate":{"direction":"Down","magnitude":5.0}})"},
      {key(C::ArrowLeft), R"({"Navigate":{"direction":"Left","magnitude":1.0}})"},
      {key(sn::Key::fn(3)), "null"},
      {sn::KeyRelease{kT, C::Enter, {}}, "null"},
  };
  for (const auto& [e, text] : kcases) EXPECT_EQ(core::serial::write_json(keyboard.translate(e, ctx)), text);
}

TEST(InputAdapters, AgentCommands) {
  InteractionContext ctx = ctx_at();
  // Without a target, or with an empty one, select falls back to the current target, but focus
  // gives nothing without a target and takes an empty string as a row key. Unknown or capitalised
  // directions become Forward, and a magnitude that is no number becomes 1. Bad JSON, brackets
  // nested 200 deep and a byte that is not UTF-8 all give null instead of throwing.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"action":"select"})", R"({"Select":{"target":"Current","mode":"Replace"}})"},
      {R"({"action":"select","target":""})", R"({"Select":{"target":"Current","mode":"Replace"}})"},
      {R"({"action":"select","target":"n1"})",
       R"({"Select":{"target":{"DataRow":{"id":{"source":"agent","row_key":"n1"}}},"mode":"Replace"}})"},
      {R"({"action":"inspect","target":"n1"})",
       R"({"Inspect":{"target":{"DataRow":{"id":{"source":"agent","row_key":"n1"}}},"depth":"Detail"}})"},
      {R"({"action":"focus"})", "null"},
      {R"({"action":"focus","target":""})", R"({"Focus":{"target":{"DataRow":{"id":{"source":"agent","row_key":""}}}}})"},
      {R"({"action":"navigate","direction":"sideways","magnitude":"2"})", R"({"Navigate":{"direction":"Forward","magnitude":1.0}})"},
      {R"({"action":"navigate","direction":"out","magnitude":3})", R"({"Navigate":{"direction":"Out","magnitude":3.0}})"},
      {R"({"action":"navigate","direction":"Up"})", R"({"Navigate":{"direction":"Forward","magnitude":1.0}})"},
      {R"({"action":"command"})", R"({"Command":{"name":"unknown","args":null}})"},
      {R"({"action":"command","verb":"zoom","arguments":{"to":2}})", R"({"Command":{"name":"zoom","args":{"to":2}}})"},
      {R"({"action":"dismiss"})", R"("Dismiss")"},
      {R"({"action":"Dismiss"})", "null"},
      {R"({"verb":"x"})", "null"},
      {R"(not json)", "null"},
      {R"({"action":7})", "null"},
      {std::string(200, '[') + std::string(200, ']'), "null"},
      {"{\"action\":\"select\",\"target\":\"\xff\"}", "null"},
  };
  const AgentInputAdapter agent;
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(core::serial::write_json(agent.translate(sn::AgentCommand{kT, text}, ctx)), expected) << text;
  // When the context names an active target, a select without a target of its own takes that one
  // in place of Current.
  ctx.active_target = target::Primitive{9, 0, 0};
  EXPECT_EQ(core::serial::write_json(AgentInputAdapter::translate_text(R"({"action":"select"})", ctx)),
            R"({"Select":{"target":{"Primitive":{"id":9,"x":0.0,"y":0.0}},"mode":"Replace"}})");
}

TEST(InversePipelines, VisualHitTesting) {
  // At zoom 1 a box reaches 30 world units to each side of its centre, and its edge does not
  // belong to it.
  VisualInversePipeline v(30, 20);
  v.register_target(0, 0, id("svc", "a"), 10);
  v.register_target(5, 0, id("svc", "b"), 11);
  InteractionContext ctx = ctx_at();
  const auto at = [&](float sx, float sy) { return v.resolve(sn::Click{kT, {sx, sy}, {}}, ctx); };
  // The screen centre is world (0, 0); both boxes hold it and the first registered wins.
  EXPECT_EQ(at(400, 300), InteractionTarget{target::DataRow{id("svc", "a")}});
  // World x is 30 here. That is exactly 30 from a, a miss, but 25 from b, a hit.
  EXPECT_EQ(at(430, 300), InteractionTarget{target::DataRow{id("svc", "b")}});  // |0-30| = 30 misses a
  // World x 35 is 30 from b as well, so nothing is hit and the click resolves to the bare point
  // instead of to nothing.
  EXPECT_EQ(at(435, 300), InteractionTarget{target::Region{BoundingBox::point(35, 0)}});
  EXPECT_EQ(at(420, 300), InteractionTarget{target::DataRow{id("svc", "a")}});
  ctx.zoom = 2.0;  // boxes half as large in world units
  // At zoom 2 the screen offset of 40 is 20 world units and the reach shrinks to 15. The point is
  // 20 from a and 15 from b, so both miss.
  EXPECT_EQ(at(440, 300), InteractionTarget{target::Region{BoundingBox::point(20, 0)}});  // world 20 hit at zoom 1
  // A key press has no position, so there is nothing to resolve, not even a region.
  EXPECT_EQ(v.resolve(key(sn::Key::Code::Enter), ctx), std::nullopt);
  // The number given at registration is the primitive id. It leads to the data id, and the data id
  // leads back to it; an unknown number gives nothing.
  EXPECT_EQ(v.resolve_to_data_id(target::Primitive{11, 0, 0}), id("svc", "b"));
  EXPECT_EQ(v.resolve_to_data_id(target::Primitive{99, 0, 0}), std::nullopt);
  EXPECT_EQ(v.nearest_primitive(target::DataRow{id("svc", "b")}), 11u);
  EXPECT_EQ(v.data_at(target::DataRow{id("svc", 3)})->dump(), R"({"source":"svc","row_key":3})");
  EXPECT_EQ(v.data_at(target::Current{}), std::nullopt);
}

TEST(InversePipelines, AudioCursor) {
  AudioInversePipeline a;
  for (const char* k : {"x", "y", "z"}) a.register_target(id("snd", k));
  // The cursor counts from zero, so 1 stands for the second target, "y".
  a.set_current(1);
  const InteractionContext ctx = ctx_at();
  // A switch press carries no position and resolves to the target under the cursor. A pointer move
  // means nothing to this pipeline.
  EXPECT_EQ(a.resolve(sn::SwitchPress{kT, 0}, ctx), InteractionTarget{target::DataRow{id("snd", "y")}});
  EXPECT_EQ(a.resolve(sn::PointerMove{kT, {}}, ctx), std::nullopt);
  EXPECT_EQ(a.data_at(target::Current{})->dump(), R"({"source":"snd","sequence_index":1,"row_key":"y"})");
  EXPECT_EQ(a.nearest_primitive(target::Current{}), 1u);
  // Three targets end at index 2. A cursor beyond them is kept and resolves to nothing; it is not
  // pulled back to the last target.
  a.set_current(3);
  EXPECT_EQ(a.resolve_to_data_id(target::Current{}), std::nullopt);
  a.clear_targets();
  // Clearing the targets also sends the cursor back to the start, so it does not point past the
  // targets registered next.
  EXPECT_EQ(a.current(), 0u);
  EXPECT_FALSE(InversePipelineImpl(NullInversePipeline{OutputModality::Svg}).resolve_to_data_id(target::DataRow{id("s", 1)}));
}

struct EngineFixture : ::testing::Test {
  ManualClock clock;
  // The clock must stay declared before the engine, because members are made in order and this
  // initialiser already uses the clock.
  InteractionEngine engine{clock.fn()};
  std::uint64_t main_id = 0;
  void SetUp() override {
    engine.register_adapter(PointerAdapter{});
    engine.register_adapter(KeyboardAdapter{});
    VisualInversePipeline visual(30, 20);
    // The one target sits at world (0, 0), which is the centre of the viewport that ctx_at
    // describes.
    visual.register_target(0, 0, id("svc", "a"), 1);
    engine.register_inverse(visual);
    main_id = engine.add_perspective(Perspective{});
  }
  const Perspective& main() const { return *engine.perspective(main_id); }
};

TEST_F(EngineFixture, FilteredKindsGiveNoResult) {
  engine.register_adapter(AgentInputAdapter{});
  // The agent command would be a valid dismiss for the adapter registered above, so the empty
  // result shows that the engine holds this kind of event back itself.
  const std::vector<sn::SensorEvent> skipped = {
      sn::AgentCommand{kT, R"({"action":"dismiss"})"}, sn::KeyRelease{kT, sn::Key::Code::Escape, {}},
      sn::FocusGained{kT}, sn::FocusLost{kT}, sn::FrameInterval{kT, 1ms}, sn::CommandAcknowledged{kT, 1},
      sn::DisplayStatus{kT, true}};
  EXPECT_TRUE(engine.process_events(skipped, ctx_at(main_id)).empty());
  EXPECT_TRUE(engine.process_events({}, ctx_at(main_id)).empty());
}

TEST_F(EngineFixture, SelectionFocusAndDismiss) {
  const InteractionContext ctx = ctx_at(main_id);
  clock.advance(1500ms);
  // The pointer move yields the first result and the Enter key the second, in the order of the
  // events.
  auto r = engine.process_events({sn::PointerMove{kT, {400, 300}}, key(sn::Key::Code::Enter)}, ctx);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].targets, std::vector<DataObjectId>{id("svc", "a")});
  // The result takes its time from the engine's clock, advanced by 1500 ms, and not from the
  // events, which carry kT.
  EXPECT_EQ(r[0].timestamp_ms, 1500u);
  EXPECT_EQ(main().focus, id("svc", "a"));
  EXPECT_TRUE(std::holds_alternative<intent::Select>(r[1].intent));  // the keyboard adapter's
  EXPECT_TRUE(r[1].targets.empty());  // Current resolves through no pipeline

  r = engine.process_events({sn::Click{kT, {400, 300}, {}}}, ctx);
  EXPECT_EQ(main().selection, std::vector<DataObjectId>{id("svc", "a")});
  // The corner (0, 0) lies outside the target's box. Moving there clears the focus and clicking
  // there empties the selection, each reported as its own state change.
  r = engine.process_events({sn::PointerMove{kT, {0, 0}}, sn::Click{kT, {0, 0}, {}}}, ctx);
  EXPECT_EQ(core::serial::write_json(r[0].state_changes), R"([{"FocusChanged":{"focus":null}}])");
  EXPECT_EQ(core::serial::write_json(r[1].state_changes), R"([{"SelectionChanged":{"selection":[]}}])");

  // Selects the object again, so that Escape has a selection to clear.
  engine.process_events({sn::Click{kT, {400, 300}, {}}}, ctx);
  r = engine.process_events({key(sn::Key::Code::Escape)}, ctx);
  EXPECT_EQ(core::serial::write_json(r[0].state_changes),
            R"([{"SelectionChanged":{"selection":[]}},{"FocusChanged":{"focus":null}}])");
}

TEST_F(EngineFixture, Navigation) {
  const InteractionContext ctx = ctx_at(main_id);
  const sn::KeyModifiers ctrl{true, false, false, false};
  std::vector<double> zooms;
  // Each step multiplies the zoom by 1.1, which gives 1.1, 1.21 and 1.331; adding 0.1 each time
  // would give 1.2 at the second step.
  for (int i = 0; i < 3; ++i) {
    engine.process_events({key(sn::Key::Code::ArrowUp, ctrl)}, ctx);
    zooms.push_back(main().viewport.zoom);
  }
  EXPECT_NEAR(zooms[0], 1.1, 1e-12);
  EXPECT_NEAR(zooms[1], 1.21, 1e-12);
  EXPECT_NEAR(zooms[2], 1.331, 1e-12);
  // Sixty steps in and then 120 steps out are enough to run into both limits. The zoom must stop
  // at exactly 100 and exactly 0.1, so the comparison needs no tolerance.
  for (int i = 0; i < 60; ++i) engine.process_events({sn::Scroll{kT, {0, 5}}}, ctx);
  EXPECT_EQ(main().viewport.zoom, 100.0);
  for (int i = 0; i < 120; ++i) engine.process_events({sn::Scroll{kT, {0, -5}}}, ctx);
  EXPECT_EQ(main().viewport.zoom, 0.1);

  InteractionEngine e2(clock.fn());
  e2.register_adapter(KeyboardAdapter{});
  Perspective p;
  p.viewport.zoom = 2.0;
  const auto pid = e2.add_perspective(p);
  // The step shrinks as the zoom grows: 10 units at zoom 1 are 5 at zoom 2, so a key press moves
  // the same distance on the screen.
  auto r = e2.process_events({key(sn::Key::Code::ArrowRight)}, ctx_at(pid));
  EXPECT_EQ(e2.perspective(pid)->viewport.x, 5.0);
  // Tab asks for Forward, which moves nothing in this view, but the result still reports the view
  // as it stands, with x left at 5.
  r = e2.process_events({key(sn::Key::Code::Tab)}, ctx_at(pid));
  EXPECT_EQ(core::serial::write_json(r[0].state_changes), R"([{"ViewChanged":{"x":5.0,"y":0.0,"zoom":2.0}}])");
}

TEST(InteractionEngineNavigate, NonFiniteValuesLeaveTheViewAlone) {
  ManualClock clock;
  InteractionEngine engine(clock.fn());
  engine.register_adapter(PointerAdapter{});
  engine.register_adapter(KeyboardAdapter{});
  Perspective p;
  p.viewport.x = std::numeric_limits<double>::max();
  p.viewport.zoom = 1e-300;  // a step of 1e301 takes x past the largest double
  const auto pid = engine.add_perspective(p);
  const float inf = std::numeric_limits<float>::infinity();
  // Three inputs would spoil the view: a move that overflows x, an infinite scroll and a scroll
  // that is not a number. None of them may put a non-finite value into the view, since later steps
  // build on it.
  engine.process_events({key(sn::Key::Code::ArrowRight), sn::Scroll{kT, {0, inf}}, sn::Scroll{kT, {0, std::nanf("")}}},
                        ctx_at(pid));
  EXPECT_EQ(engine.perspective(pid)->viewport.x, std::numeric_limits<double>::max());
  EXPECT_EQ(engine.perspective(pid)->viewport.zoom, 0.1);  // only the clamp applied
}

TEST_F(EngineFixture, SharingAndInjection) {
  // The first of these keeps the default sync setting, which shares the selection as the checks
  // below show.
  Perspective shared, full, independent, viewport;
  full.sync = PerspectiveSync::Full;
  independent.sync = PerspectiveSync::Independent;
  viewport.sync = PerspectiveSync::SharedViewport;
  const auto s_id = engine.add_perspective(shared), f_id = engine.add_perspective(full);
  const auto i_id = engine.add_perspective(independent), v_id = engine.add_perspective(viewport);
  engine.process_events({sn::Click{kT, {400, 300}, {}}}, ctx_at(main_id));
  const std::vector<DataObjectId> a = {id("svc", "a")};
  // A selection made in one perspective reaches the default and the Full ones. The independent one
  // and the one that shares just its viewport keep their own.
  EXPECT_EQ(engine.perspective(s_id)->selection, a);
  EXPECT_EQ(engine.perspective(f_id)->selection, a);
  EXPECT_TRUE(engine.perspective(i_id)->selection.empty());
  EXPECT_TRUE(engine.perspective(v_id)->selection.empty());
  // Sharing is also closed in the other direction: clearing the independent perspective leaves the
  // selection of the shared one alone.
  engine.process_events({key(sn::Key::Code::Escape)}, ctx_at(i_id));
  EXPECT_EQ(engine.perspective(s_id)->selection, a);

  // No perspective has the id 77. The intent is still reported under that id, but with no state
  // changes, as there is no state to change.
  const auto missing = engine.process_events({key(sn::Key::Code::Escape)}, ctx_at(77));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].perspective_id, 77u);
  EXPECT_TRUE(missing[0].state_changes.empty());

  const std::vector<DataObjectId> b = {id("peer", 2)};
  engine.inject_ipc_event({"select", b, "peer", "", 9});
  engine.inject_ipc_event({"hover", b, "peer", "", 10});
  engine.inject_ipc_event({"focus", {}, "peer", "", 11});
  // The peer's select takes effect at injection, before any call to process_events, and passes
  // over the independent perspective.
  EXPECT_EQ(main().selection, b);
  EXPECT_EQ(engine.perspective(f_id)->selection, b);
  EXPECT_TRUE(engine.perspective(i_id)->selection.empty());
  // An empty batch still hands out the three waiting results, in the order of injection and with
  // the perspective ids the peer gave. After that the queue is empty.
  const auto r = engine.process_events({}, ctx_at(main_id));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].perspective_id, 10u);
  // A select from a peer is reported as replacing the current selection; the objects it named are
  // in the result's targets.
  EXPECT_EQ(core::serial::write_json(r[0].intent), R"({"Select":{"target":"Current","mode":"Replace"}})");
  EXPECT_EQ(r[0].targets, b);
  EXPECT_EQ(engine.pending_ipc_results(), 0u);

  // A peer that names an object twice selects it once.
  const DataObjectId c = id("peer", 3);
  engine.inject_ipc_event({"select", {c, b[0], c}, "peer", "", 12});
  EXPECT_EQ(main().selection, (std::vector<DataObjectId>{c, b[0]}));
}

TEST_F(EngineFixture, InjectionIsBounded) {
  for (std::uint64_t i = 0; i < 1100; ++i) engine.inject_ipc_event({"hover", {}, "p", "", i});
  // The queue holds 1024 results, however many are injected.
  EXPECT_EQ(engine.pending_ipc_results(), 1024u);
  InteractionEvent big{"select", {}, "p", "", 1};
  for (int i = 0; i < 2000; ++i) big.targets.push_back(id("p", i));
  engine.inject_ipc_event(big);
  // In total 1101 results were injected, and 1101 less 1024 is 77. Ids 0 to 76 are gone and the
  // front is 77.
  const auto r = engine.process_events({}, ctx_at(main_id));
  EXPECT_EQ(r.front().perspective_id, 77u);  // the oldest 77 were dropped
  // The targets of a single event are cut to 1024 as well, and the selection receives the
  // shortened list, so a large event cannot get round the limit.
  EXPECT_EQ(r.back().targets.size(), 1024u);
  EXPECT_EQ(main().selection.size(), 1024u);
}

TEST(InteractionEngineSwitch, StateChangesOnlyAfterTheBatch) {
  ManualClock clock;
  InteractionEngine engine(clock.fn());
  engine.register_adapter(SwitchInputAdapter{});
  engine.add_perspective(Perspective{});
  // Runs one batch and joins the first three letters of each intent's name, so "nav" is navigate
  // and "sel" is select.
  const auto kinds = [&](std::vector<sn::SensorEvent> events) {
    std::string out;
    for (const auto& r : engine.process_events(events, ctx_at(1))) out += std::string(event_type_name(r.intent).substr(0, 3)) + " ";
    return out;
  };
  // The switch alternates between moving on and selecting, but the turn comes after the batch. Two
  // presses in one batch therefore both navigate, and the next batch selects.
  EXPECT_EQ(kinds({sn::SwitchPress{kT, 0}, sn::SwitchPress{kT, 0}}), "nav nav ");
  EXPECT_EQ(kinds({sn::SwitchPress{kT, 0}}), "sel ");
  EXPECT_EQ(kinds({sn::SwitchPress{kT, 0}}), "nav ");
  engine.inject_ipc_event({"select", {}, "p", "", 1});
  // The first "sel" is the injected result and the second is the press, which was due to select
  // after the navigate before it.
  EXPECT_EQ(kinds({sn::SwitchPress{kT, 0}}), "sel sel ");  // the injected result resets it
  EXPECT_EQ(kinds({sn::SwitchPress{kT, 0}}), "nav ");
}

}  // namespace
}  // namespace orvane::interaction
