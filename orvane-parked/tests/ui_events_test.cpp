// The interface events: their JSON form, debug forms, and the handler's routing into capped queues.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/testing/read_errors.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/parked/events/event_handler.hpp"

namespace orvane::ui::events {
namespace {

using livelink::DeviceStatus;
using livelink::Health;

// Sets only three fields. The JSON cases spell out the others as "", [] and null, and these must
// compare equal to the defaults left here.
livelink::NicheTemplate niche_template(std::string id) {
  livelink::NicheTemplate t;
  t.id = std::move(id);
  t.name = "Render farm";
  t.required_veltans = {"compute"};
  return t;
}

// The reasoning contains quotes so that both the JSON reader and the debug form have something to
// escape. 0.75 is exact in binary, so it can be compared and printed without rounding.
Suggestion suggestion() {
  return Suggestion{"s-1", SuggestionType::HealthWarning, 0.75, "hot \"gpu\"", {RemoveNiche{"n-1"}, AssignDevice{"d", "v"}}};
}

// One event of each variant, in declaration order.
std::vector<UIEvent> one_of_each() {
  // The routing test pairs this list with its table by index and checks only that the lengths
  // agree, so a new or moved variant must be placed at the same position in both.
  livelink::Device d;
  d.id = "gpu-0";
  livelink::Veltan v;
  v.id = "v-a";
  return {DeviceDiscovered{d},          DeviceRemoved{"gpu-0"},        DeviceStatusChanged{"gpu-0", DeviceStatus::Busy},
          DeviceUsageChanged{"gpu-0", 0.5}, VeltanDiscovered{v},          VeltanRemoved{"v-a"},
          VeltanHealthChanged{"v-a", Health::Degraded}, VeltanLoadChanged{"v-a", 0.25}, DeviceAssigned{"gpu-0", "v-a"},
          DeviceUnassigned{"gpu-0", "v-a"}, NicheDeployed{"niche-1", niche_template("t")}, NicheRemoved{"niche-1"},
          AISuggestion{suggestion()},   SuggestionAccepted{"s-1"},     SuggestionRejected{"s-1"}};
}

std::vector<UIEvent> queued(const SharedEventQueue& q) {
  // The guard is held while the events are copied out. The caller gets its own list and holds no
  // lock afterwards.
  auto g = q->read_blocking();
  return {g->events().begin(), g->events().end()};
}

// Each event is awaited before the next begins, so queue order equals list order. Callers inspect
// the queues right after this returns, and the lambda captures by reference, so run_async must not
// return before the coroutine has finished.
void handle(UIEventHandler& h, std::vector<UIEvent> events) {
  testing::run_async([&]() -> boost::asio::awaitable<void> {
    for (auto& e : events) co_await h.handle_event(std::move(e));
  });
}

TEST(UIEventJson, EachVariantReadsFromItsTaggedForm) {
  struct Case {
    const char* json;
    UIEvent want;
  };
  // An event is an object with one key, the variant name. A single value stands bare after it,
  // several go in an array by position. Actions use named fields instead, which is why
  // AssignDevice may list veltan_id before device_id here. A whole number is accepted for a
  // floating-point field: a load of 1 reads as 1.0.
  const Case cases[] = {
      {R"({"DeviceRemoved": "gpu-0"})", DeviceRemoved{"gpu-0"}},
      {R"({"DeviceStatusChanged": ["gpu-0", "Busy"]})", DeviceStatusChanged{"gpu-0", DeviceStatus::Busy}},
      {R"({"DeviceUsageChanged": ["gpu-0", 0.5]})", DeviceUsageChanged{"gpu-0", 0.5}},
      {R"({"VeltanHealthChanged": ["v-a", "Degraded"]})", VeltanHealthChanged{"v-a", Health::Degraded}},
      {R"({"VeltanLoadChanged": ["v-a", 1]})", VeltanLoadChanged{"v-a", 1.0}},
      {R"({"DeviceUnassigned": ["gpu-0", "v-a"]})", DeviceUnassigned{"gpu-0", "v-a"}},
      {R"({"NicheDeployed": ["niche-1", {"id": "t", "name": "Render farm", "description": "",
          "required_veltans": ["compute"], "optional_veltans": [], "metadata": null}]})",
       NicheDeployed{"niche-1", niche_template("t")}},
      {R"({"NicheRemoved": "niche-1"})", NicheRemoved{"niche-1"}},
      {R"({"AISuggestion": {"id": "s-1", "suggestion_type": "HealthWarning", "confidence": 0.75,
          "reasoning": "hot \"gpu\"", "actions": [{"RemoveNiche": {"niche_id": "n-1"}},
          {"AssignDevice": {"veltan_id": "v", "device_id": "d"}}]}})",
       AISuggestion{suggestion()}},
      {R"({"SuggestionRejected": "s-1"})", SuggestionRejected{"s-1"}},
  };
  for (const Case& c : cases) {
    UIEvent got;
    // A throw ends the test at once, since comparing a default-constructed event would only add
    // noise.
    ASSERT_NO_THROW(got = read_ui_event(c.json)) << c.json;
    EXPECT_EQ(got, c.want) << c.json;
  }
  // An action can also be read by itself, outside a suggestion, in the same tagged form.
  EXPECT_EQ(read_suggested_action(R"({"RemoveNiche": {"niche_id": "n-9"}})"), SuggestedAction{RemoveNiche{"n-9"}});
}

TEST(UIEventJson, WrongShapesNameWhatWasExpected) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // The cases move inwards: the tag, the shape of its payload, the number of elements, then the
  // fields inside. An array with one of two elements is reported by its length, while a payload
  // that is no array is reported by the variant it should have been. Text after a complete event
  // is an error too.
  const Case cases[] = {
      {R"({"Nope": 1})", "unknown variant `Nope`, expected one of `DeviceDiscovered`"},
      {R"("DeviceRemoved")", "invalid type: unit variant, expected newtype variant"},
      {R"({"DeviceStatusChanged": "gpu-0"})", "expected tuple variant UIEvent::DeviceStatusChanged"},
      {R"({"DeviceUsageChanged": ["gpu-0"]})", "invalid length 1, expected tuple variant UIEvent::DeviceUsageChanged"},
      {R"({"VeltanHealthChanged": ["v", 3]})", "invalid type: integer `3`, expected string or map"},
      {R"({"VeltanLoadChanged": {}})", "expected tuple variant UIEvent::VeltanLoadChanged"},
      {R"({"DeviceAssigned": 7})", "expected tuple variant UIEvent::DeviceAssigned"},
      {R"({"DeviceUnassigned": "x"})", "expected tuple variant UIEvent::DeviceUnassigned"},
      {R"({"NicheDeployed": null})", "expected tuple variant UIEvent::NicheDeployed"},
      {R"({"AISuggestion": 3})", "expected struct Suggestion"},
      {R"({"AISuggestion": {"id": "s", "suggestion_type": "Bogus", "confidence": 1, "reasoning": "", "actions": []}})",
       "unknown variant `Bogus`"},
      {R"({"AISuggestion": {"id": "s", "suggestion_type": "HealthWarning", "confidence": 1, "reasoning": ""}})",
       "missing field `actions`"},
      {R"({"AISuggestion": {"id": "s", "suggestion_type": "HealthWarning", "confidence": 1, "reasoning": "",
          "actions": [{"AssignDevice": "d"}]}})", "expected struct variant SuggestedAction::AssignDevice"},
      {R"({"DeviceDiscovered": {"id": "a"}})", "missing field"},
      {R"({"DeviceRemoved": "a"} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    const std::string err = testing::json_error<UIEvent>(c.json);
    // Only a part of the message is compared, so wording around it, such as a position, may vary.
    EXPECT_NE(err.find(c.message_part), std::string::npos) << c.json << "\n  got: " << err;
  }
  // Read as bare actions. The first three fail because the payload is not an object; an empty
  // object gets further and fails on the field it lacks.
  const struct {
    const char* json;
    const char* message_part;
  } actions[] = {
      {R"({"UnassignDevice": 1})", "expected struct variant SuggestedAction::UnassignDevice"},
      {R"({"DeployNiche": []})", "expected struct variant SuggestedAction::DeployNiche"},
      {R"({"RemoveNiche": "n"})", "expected struct variant SuggestedAction::RemoveNiche"},
      {R"({"RemoveNiche": {}})", "missing field `niche_id`"},
  };
  for (const auto& c : actions) {
    const std::string err = testing::json_error<SuggestedAction>(c.json);
    EXPECT_NE(err.find(c.message_part), std::string::npos) << c.json << "\n  got: " << err;
  }
  // A tree already parsed names the enums themselves where the text reader sees a wrong token.
  const Case tree_cases[] = {
      {"3", "invalid type: integer `3`, expected enum UIEvent"},
      {R"({"AISuggestion": {"id": "s", "suggestion_type": 1, "confidence": 1, "reasoning": "", "actions": []}})",
       "expected enum SuggestionType"},
      {R"({"AISuggestion": {"id": "s", "suggestion_type": "HealthWarning", "confidence": 1, "reasoning": "",
          "actions": [3]}})", "expected enum SuggestedAction"},
      {R"({"DeviceStatusChanged": ["gpu-0", 2]})", "expected enum DeviceStatus"},
      {R"({"DeviceUsageChanged": ["gpu-0", "half"]})", "expected f64"},
  };
  for (const Case& c : tree_cases) {
    // The same kind of mistake reads differently here: a number in place of a health value gave
    // "expected string or map" from text, while a number in place of a device status gives
    // "expected enum DeviceStatus" from a tree.
    const std::string err = testing::tree_error<UIEvent>(c.json);
    EXPECT_NE(err.find(c.message_part), std::string::npos) << c.json << "\n  got: " << err;
  }
  // Peers do not get to nest without bound.
  std::string deep = R"({"AISuggestion": {"id": "s", "suggestion_type": "HealthWarning", "confidence": 1, "reasoning": "", "actions": [)";
  // The brackets balance, so the text is well-formed JSON and the error must come from its depth.
  // The limit has to be reported before the nested arrays are judged as actions.
  deep += std::string(200, '[') + std::string(200, ']') + "]}}";
  EXPECT_NE(testing::json_error<UIEvent>(deep).find("recursion limit exceeded"), std::string::npos);
}

TEST(UIEventDebug, NamesTheVariantAndQuotesTexts) {
  EXPECT_EQ(debug_string(UIEvent{DeviceAssigned{"gpu-0", "v-a"}}), R"(DeviceAssigned("gpu-0", "v-a"))");
  // A whole floating-point value keeps its ".0", which sets it apart from an integer.
  EXPECT_EQ(debug_string(UIEvent{DeviceUsageChanged{"gpu-0", 1.0}}), R"(DeviceUsageChanged("gpu-0", 1.0))");
  // The expected text is a raw string: the newline in the id must come out as a backslash and an
  // n, so the form stays on one line.
  EXPECT_EQ(debug_string(UIEvent{VeltanHealthChanged{"v\n", Health::Healthy}}), R"(VeltanHealthChanged("v\n", Healthy))");
  // Named fields print in braces, positional ones in parentheses, and enum values bare. The quotes
  // inside the reasoning are escaped.
  EXPECT_EQ(debug_string(UIEvent{AISuggestion{suggestion()}}),
            R"(AISuggestion(Suggestion { id: "s-1", suggestion_type: HealthWarning, confidence: 0.75, )"
            R"(reasoning: "hot \"gpu\"", actions: [RemoveNiche { niche_id: "n-1" }, )"
            R"(AssignDevice { device_id: "d", veltan_id: "v" }] }))");
  livelink::NicheTemplate t = niche_template("t");
  // The helper leaves the metadata null. With a value set, the debug form also names the JSON
  // kinds: Object for the map and Number for the 2.
  t.metadata = nlohmann::json{{"tier", 2}};
  EXPECT_EQ(debug_string(UIEvent{NicheDeployed{"niche-1", t}}),
            R"(NicheDeployed("niche-1", NicheTemplate { id: "t", name: "Render farm", description: "", )"
            R"(required_veltans: ["compute"], optional_veltans: [], metadata: Object {"tier": Number(2)} }))");
}

TEST(UIEventHandler, RoutesEachVariantInOrderAndCountsIt) {
  // Which queues each variant of one_of_each() reaches: device, veltan, niche designer.
  const EventRoute want[] = {{true, false, false}, {true, false, false}, {true, false, false}, {true, false, false},
                             {false, true, false}, {false, true, false}, {false, true, false}, {false, true, false},
                             {true, true, false},  {true, true, false},  {false, false, true}, {false, false, true},
                             {true, true, true},   {true, true, true},   {true, true, true}};
  const std::vector<UIEvent> all = one_of_each();
  ASSERT_EQ(all.size(), std::size(want));
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A new handler for each variant, so queues and counter start empty and one variant cannot
    // hide a mistake in another.
    UIEventHandler h;
    const UIEvent second = SuggestionAccepted{"later"};  // reaches every queue, after the first
    handle(h, {all[i], second});
    // The counter counts events, not deliveries: a suggestion that reaches three queues still adds
    // one.
    EXPECT_EQ(*h.event_count()->read_blocking(), 2u) << variant_name(all[i]);
    // These point at queues owned by the handler, so they are valid only while h lives, within
    // this pass of the loop.
    const std::pair<bool, const SharedEventQueue*> queues[] = {{want[i].device_panel, &h.device_panel_events()},
                                                               {want[i].veltan_panel, &h.veltan_panel_events()},
                                                               {want[i].niche_designer, &h.niche_designer_events()}};
    for (std::size_t q = 0; q < 3; ++q) {
      const std::vector<UIEvent> got = queued(*queues[q].second);
      std::vector<UIEvent> expected;
      // A queue outside the route must hold the second event alone, which shows that the first was
      // left out and that the queue still works. For DeviceAssigned, index 8, the device and
      // veltan queues hold two events and the niche designer queue one.
      if (queues[q].first) expected.push_back(all[i]);
      expected.push_back(second);
      EXPECT_EQ(got, expected) << variant_name(all[i]) << " queue " << q;
    }
  }
}

TEST(UIEventHandler, QueuesKeepTheNewest1024AndCountWhatTheyDrop) {
  UIEventHandler h;
  std::vector<UIEvent> events;
  // One more than the capacity, all of a kind that goes to the niche designer queue only. n0 is
  // the one pushed out, leaving n1 to n1024.
  for (int i = 0; i < 1025; ++i) events.push_back(NicheRemoved{"n" + std::to_string(i)});
  handle(h, events);
  // The total includes the event that was dropped from the queue.
  EXPECT_EQ(*h.event_count()->read_blocking(), 1025u);
  {
    // The read guard lives only in this inner block. It has to be released before the write lock
    // is requested below, which would otherwise wait on this same thread.
    auto q = h.niche_designer_events()->read_blocking();
    ASSERT_EQ(q->size(), EventQueue::kCapacity);
    EXPECT_EQ(q->dropped(), 1u);
    EXPECT_EQ(q->events().front(), UIEvent{NicheRemoved{"n1"}});
    EXPECT_EQ(q->events().back(), UIEvent{NicheRemoved{"n1024"}});
  }
  // A consumer takes the whole list at once; later events start a new one.
  std::vector<UIEvent> taken = h.niche_designer_events()->write_blocking()->take();
  EXPECT_EQ(taken.size(), 1024u);
  handle(h, {NicheRemoved{"later"}});
  EXPECT_EQ(queued(h.niche_designer_events()), std::vector<UIEvent>{NicheRemoved{"later"}});
  // Taking the list empties the queue but does not reset the drop count: the 1 from the overflow
  // is still there.
  EXPECT_EQ(h.niche_designer_events()->read_blocking()->dropped(), 1u);
}

// The log output is installed once per process: one capture per test.
TEST(UIEventHandler, ConstructionLogsOneInfoLine) {
  // The handler is built and destroyed without any event, so whatever is captured comes from its
  // construction.
  const std::string info = testing::capture_log([] { UIEventHandler h; }, "info");
  // Counting newlines catches a second message that a search for the text alone would miss.
  EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 1) << info;
  EXPECT_NE(info.find("📡 Creating UI event handler"), std::string::npos) << info;
}

TEST(UIEventHandler, HandlingLogsTheEventsDebugForm) {
  const std::string debug = testing::capture_log([] {
    UIEventHandler h;
    handle(h, {DeviceAssigned{"gpu-0", "v-a"}});
  });
  // In this raw string the backslashes are literal: the log output escapes the quotes that the
  // debug form puts around each text.
  EXPECT_NE(debug.find(R"(📥 Handling event: DeviceAssigned(\"gpu-0\", \"v-a\"))"), std::string::npos) << debug;
}

}  // namespace
}  // namespace orvane::ui::events
