// The niche designer: validation through selection, drops and unassignment; deployment as a task
// that reaches the handler's niche-designer queue; the drawn designer driven by a dragged veltan.

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/parked/events/niche_designer.hpp"

namespace orvane::ui::events {
namespace {

using livelink::NicheTemplate;
using livelink::Veltan;

// The id is copied, not moved, because the name and the description are built from it afterwards.
NicheTemplate tmpl(std::string id, std::vector<std::string> required, std::vector<std::string> optional = {}) {
  NicheTemplate t;
  t.id = id;
  t.name = "Template " + id;
  t.description = "about " + id;
  t.required_veltans = std::move(required);
  t.optional_veltans = std::move(optional);
  return t;
}

Veltan veltan(std::string id, std::string name, std::vector<std::string> caps) {
  Veltan v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.capabilities = std::move(caps);
  return v;
}

// The runtime and handler are declared before the designer because its initialiser uses both.
struct Fixture {
  std::shared_ptr<core::Runtime> runtime = std::make_shared<core::Runtime>(core::RuntimeOptions{1});
  SharedEventHandler handler = std::make_shared<core::AsyncRwLock<UIEventHandler>>();
  NicheDesigner d{handler, runtime};
  Fixture() {
    d.available_veltans = {veltan("v-c", "Cruncher", {"compute"}), veltan("v-s", "Store", {"storage"}),
                           veltan("v-cs", "Both", {"compute", "storage"})};
    // t1 needs two capabilities and offers one optional slot that none of the veltans above can
    // fill. t0 has no slots at all, so it is deployable as soon as it is selected.
    d.templates = {tmpl("t1", {"compute", "storage"}, {"cache"}), tmpl("t0", {})};
  }
  // Deployments land from the runtime: wait (generously) for `n` events in the designer's queue.
  std::vector<UIEvent> deployed(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      {
        // The inner scope releases both read locks before the sleep. Holding them would keep out
        // the deployment that this loop is waiting for.
        auto h = handler->read_blocking();
        auto q = h->niche_designer_events()->read_blocking();
        // The events are copied while the lock is held, so the caller can read them after it is
        // released.
        if (q->size() >= n) return {q->events().begin(), q->events().end()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A timeout gives an empty vector, which the callers' size assertions turn into a failure.
    return {};
  }
};

TEST(NicheDesigner, ValidationFollowsTheDesign) {
  Fixture f;
  NicheDesigner& d = f.d;
  EXPECT_EQ(d.validation, ValidationResult{Valid{}});
  d.select_template(d.templates[0]);
  // The missing capabilities are listed in the order in which the template names them.
  EXPECT_EQ(d.validation, (ValidationResult{MissingRequired{{"compute", "storage"}}}));
  EXPECT_FALSE(can_deploy(d.validation));
  d.drop_veltan("storage", "v-s");
  EXPECT_EQ(d.validation, (ValidationResult{MissingRequired{{"compute"}}}));
  d.drop_veltan("cache", "v-c");  // not offered by Cruncher: refused
  d.drop_veltan("compute", "nobody");  // unknown ids are ignored
  // Both drops above left the map as it was: one veltan lacks the capability, the other id does
  // not exist.
  EXPECT_EQ(d.assignments, (std::map<std::string, std::string>{{"storage", "v-s"}}));
  d.drop_veltan("compute", "v-c");
  EXPECT_EQ(d.validation, ValidationResult{Valid{}});
  // v-cs offers both capabilities, so it may replace v-c here while v-s stays in the storage slot.
  d.drop_veltan("compute", "v-cs");  // a filled slot takes the new occupant
  EXPECT_EQ(d.assignments.at("compute"), "v-cs");
  d.unassign_veltan("storage");
  // Only storage is missing now, which shows that unassigning revalidates and leaves the compute
  // slot filled.
  EXPECT_EQ(d.validation, (ValidationResult{MissingRequired{{"storage"}}}));
  // An empty slot is not revalidated.
  d.validation = Warning{"kept"};
  // The slot was emptied above, so this call has nothing to remove. The hand-set warning would be
  // overwritten by any revalidation, and its survival shows that none took place.
  d.unassign_veltan("storage");
  EXPECT_EQ(d.validation, ValidationResult{Warning{"kept"}});
  // Re-selecting the same template starts it afresh.
  d.select_template(d.templates[0]);
  // Selecting clears the assignments even when the template is the one already in use; here the
  // veltan in the compute slot goes too.
  EXPECT_TRUE(d.assignments.empty());
  EXPECT_EQ(d.validation, (ValidationResult{MissingRequired{{"compute", "storage"}}}));
  // No required slot: valid at once.
  d.select_template(d.templates[1]);
  EXPECT_TRUE(can_deploy(d.validation));
  EXPECT_EQ(validation_label(MissingRequired{{"a", "b"}}), "✖ Missing required capabilities: a, b");
  EXPECT_EQ(slot_drop_hover_text("gpu"), "Drop veltan here to assign to gpu capability");
}

TEST(NicheDesigner, ARefusedDropWarnsAndChangesNothing) {
  Fixture f;
  f.d.select_template(f.d.templates[0]);
  // Cruncher offers only compute, so the storage slot refuses it. The capture asks for the warning
  // level, at which the refusal must be visible.
  const std::string log = testing::capture_log([&] { f.d.drop_veltan("storage", "v-c"); }, "warn");
  EXPECT_NE(log.find("⚠ Veltan Cruncher does not have capability storage"), std::string::npos) << log;
  EXPECT_TRUE(f.d.assignments.empty());
}

TEST(NicheDesigner, EmptySlotUnassignmentLogsNothing) {
  Fixture f;
  f.d.select_template(f.d.templates[0]);
  const std::string log = testing::capture_log([&] { f.d.unassign_veltan("compute"); });
  EXPECT_EQ(log, "");
}

TEST(NicheDesigner, EachDeploymentHandsItsOwnNicheToTheHandler) {
  Fixture f;
  EXPECT_EQ(f.d.deploy_niche(), std::nullopt) << "nothing to deploy without a template";
  f.d.select_template(f.d.templates[1]);
  // The ids come back at once, while the events are delivered later by the runtime. Both calls use
  // the same template, so the ids must differ by themselves.
  const auto a = f.d.deploy_niche(), b = f.d.deploy_niche();
  ASSERT_TRUE(a && b);
  // The prefix is followed by a version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  const std::regex id("niche-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(*a, id)) << *a;
  EXPECT_TRUE(std::regex_match(*b, id)) << *b;
  EXPECT_NE(*a, *b);
  const std::vector<UIEvent> got = f.deployed(2);
  ASSERT_EQ(got.size(), 2u);
  // A set is used because the order in which the two deployments arrive is not part of the check;
  // only the ids returned above have to match.
  std::set<std::string> ids;
  for (const UIEvent& e : got) {
    const auto& n = std::get<NicheDeployed>(e);
    EXPECT_EQ(n.niche_template, f.d.templates[1]);
    ids.insert(n.niche_id);
  }
  EXPECT_EQ(ids, (std::set<std::string>{*a, *b}));
  // The handler counts each deployment once. The temporary lock guards last until the end of this
  // full expression, so the value is read while they are held.
  EXPECT_EQ(*f.handler->read_blocking()->event_count()->read_blocking(), 2u);
  EXPECT_TRUE(f.d.selected_template.has_value()) << "the design stays after deploying";
}

// The designer beside a chip that carries a veltan's id, as the fixture draws them.
struct Frames {
  Fixture f;
  desktop::HeadlessFrames frames;
  void body(desktop::Ui& ui) {
    ui.side_panel("chips", desktop::Side::Left, 200, [&](desktop::Ui& u) {
      for (const Veltan& v : f.d.available_veltans) {
        const desktop::Response r = u.allocate("chip:" + v.id, {150, 24});
        u.drag_source(r, kVeltanPayload, v.id, v.name);
        // The journal pointer can be null, and then nothing is recorded. The rectangle is stored
        // as min x, min y, max x, max y, the order that centre() relies on.
        if (desktop::Journal* j = u.journal())
          j->add(nlohmann::json{{"kind", "chip"}, {"id", v.id}, {"rect", {r.rect.min.x, r.rect.min.y, r.rect.max.x, r.rect.max.y}}}.dump());
      }
    });
    ui.central_panel([&](desktop::Ui& u) { f.d.ui(u); });
  }
  void run() { frames.run_until_idle([this](desktop::Ui& ui) { body(ui); }); }
  // Returns the first journal entry of the given kind, narrowed by one key and value if a key is
  // given. No match gives a JSON null, so callers test it with is_null() before reading fields.
  nlohmann::json find(const std::string& kind, const std::string& key = {}, const std::string& value = {}) {
    for (const auto& e : frames.journal().entries()) {
      auto v = nlohmann::json::parse(e);
      // Looking up a missing key in a non-const JSON object adds it as null. That compares unequal
      // to the value and affects only the local copy `v`.
      if (v["kind"] == kind && (key.empty() || v[key] == value)) return v;
    }
    return nullptr;
  }
  desktop::Vec2 centre(const nlohmann::json& e) {
    const auto& r = e.at("rect");
    // Averages the opposite edges: a rectangle {0, 0, 150, 24} gives (75, 12), a point well inside
    // the widget for clicks and drags.
    return {(r[0].get<float>() + r[2].get<float>()) / 2, (r[1].get<float>() + r[3].get<float>()) / 2};
  }
};

TEST(NicheDesignerFrames, DraggingAChipOntoASlotAssignsItAndEnablesDeploy) {
  Frames s;
  s.f.d.select_template(s.f.d.templates[0]);
  // Storage is filled in advance, so compute is the only slot that keeps the deploy button
  // disabled.
  s.f.d.drop_veltan("storage", "v-s");
  s.run();
  ASSERT_FALSE(s.find("niche_deploy").is_null());
  EXPECT_FALSE(s.find("niche_deploy")["enabled"].get<bool>());
  ASSERT_FALSE(s.find("niche_slot", "capability", "compute").is_null());
  // Released beside the slots: nobody gets it.
  s.frames.drag(s.centre(s.find("chip", "id", "v-c")), {1300, 880}, 8);
  s.run();
  EXPECT_FALSE(s.f.d.assignments.contains("compute"));
  // Both positions come from the journal of the latest run, so frames must have been drawn since
  // the last change in layout.
  s.frames.drag(s.centre(s.find("chip", "id", "v-c")), s.centre(s.find("niche_slot", "capability", "compute")), 8);
  s.run();
  EXPECT_EQ(s.f.d.assignments.at("compute"), "v-c");
  s.run();
  // The assignment is checked in the model first and in the drawing here, after another run has
  // recorded the slot with its new occupant.
  EXPECT_EQ(s.find("niche_slot", "capability", "compute")["occupant"], "v-c");
  ASSERT_TRUE(s.find("niche_deploy")["enabled"].get<bool>());
  s.frames.click(s.centre(s.find("niche_deploy")));
  s.run();
  // The click only starts the deployment. Its event arrives through the runtime, so the test polls
  // the queue and does not read it at once.
  const auto got = s.f.deployed(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<NicheDeployed>(got[0]).niche_template.id, "t1");
}

}  // namespace
}  // namespace orvane::ui::events
