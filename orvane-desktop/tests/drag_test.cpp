/*
 * Drags a tile across a small scene in headless frames and checks where its payload ends up.
 * DragScene draws the targets and the source anew each frame and gathers what the targets report.
 * Its fields add up over frames, so each case builds its own scene. The tests compare those fields
 * with the journal entries that kinds() picks out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"

namespace orvane::desktop {
namespace {

using nlohmann::json;

// A device tile that can be dragged, two cards that take devices, and one area that takes files.
struct DragScene {
  // Rects are given as two corners, not corner and size: card b ends at (420, 260), so a release
  // at (600, 400) misses it, where a size of 420 by 260 would reach it.
  const Rect tile{{20, 20}, {80, 60}};
  const Rect card_a{{300, 20}, {420, 80}};
  const Rect card_b{{300, 200}, {420, 260}};
  std::vector<std::string> received;  // "card:value"
  bool hovered_a = false, file_area_saw = false;

  void frame(Ui& ui) {
    ui.fixed_area("scene", {0, 0}, [&](Ui& u) {
      // Targets before the source: delivery must not depend on drawing order.
      for (auto [name, rect] : {std::pair{"a", card_a}, std::pair{"b", card_b}}) {
        DropResponse d = u.drop_target(name, rect, "device");
        if (std::string(name) == "a") hovered_a = hovered_a || d.hovered;
        if (d.dropped) received.push_back(std::string(name) + ":" + *d.dropped);
      }
      // Shares card a's rectangle but takes another kind, so a device held or released there must
      // leave this target untouched.
      DropResponse f = u.drop_target("files", card_a, "file");
      file_area_saw = file_area_saw || f.hovered || f.dropped;
      Response r = u.interact("tile", tile);
      u.drag_source(r, "device", "dev-1", "Drag to assign");
      u.allocate("space", {500, 300});
    });
  }
};

std::vector<json> kinds(const Journal& j, const std::string& kind) {
  std::vector<json> out;
  for (const auto& e : j.entries()) {
    // On this mutable value operator[] adds a null for a missing key, so an entry without a kind
    // is skipped; text that is not JSON throws.
    json v = json::parse(e);
    if (v["kind"] == kind) out.push_back(v);
  }
  return out;
}

TEST(DragDropTest, APayloadGoesOnlyToTheTargetItIsReleasedOver) {
  struct Case {
    const char* name;
    Vec2 release;
    std::vector<std::string> received;
  };
  const Case cases[] = {
      {"over card a", {350, 50}, {"a:dev-1"}},
      {"over card b", {350, 230}, {"b:dev-1"}},
      {"beside the cards", {600, 400}, {}},
      {"between the cards", {360, 140}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessFrames frames;
    DragScene scene;
    auto body = [&](Ui& ui) { scene.frame(ui); };
    frames.run(body);
    frames.drag({50, 40}, c.release, 6);
    bool saw_drag = false, saw_caption = false;
    std::vector<json> drops;
    // Entries are gathered after each single frame, because the drag and its caption must be
    // caught while the payload is still carried.
    for (int i = 0; i < 40; ++i) {
      frames.run(body);
      saw_drag = saw_drag || !kinds(frames.journal(), "drag").empty();
      for (const json& t : kinds(frames.journal(), "text")) saw_caption = saw_caption || t["text"] == "Drag to assign";
      for (json& d : kinds(frames.journal(), "drop")) drops.push_back(d);
    }
    EXPECT_TRUE(saw_drag);
    EXPECT_TRUE(saw_caption);
    EXPECT_EQ(scene.received, c.received);
    EXPECT_FALSE(scene.file_area_saw);
    ASSERT_EQ(drops.size(), 1u);  // the payload ends once, delivered or not
    EXPECT_EQ(drops[0]["value"], "dev-1");
    // The journal names the target alone, so "a:dev-1" is cut to "a"; a miss is journalled with a
    // null target.
    if (c.received.empty())
      EXPECT_TRUE(drops[0]["target"].is_null());
    else
      EXPECT_EQ(drops[0]["target"], c.received[0].substr(0, 1));

    // Afterwards nothing is pending: resting on or clicking a card delivers nothing.
    frames.move_to(scene.card_a.center());
    frames.click(scene.card_b.center());
    frames.run_until_idle(body);
    EXPECT_EQ(scene.received, c.received);
  }
}

TEST(DragDropTest, ACarriedPayloadIsHoveredOverATargetAndVisibleToIt) {
  HeadlessFrames frames;
  DragScene scene;
  // Overwritten by each frame and null when no device is carried, so the value is copied out while
  // the pointer is set.
  const DragPayload* carried_seen = nullptr;
  std::string carried_value;
  auto body = [&](Ui& ui) {
    scene.frame(ui);
    if ((carried_seen = ui.carried("device"))) carried_value = carried_seen->value;
  };
  frames.run(body);
  frames.push(InputEvent::move({50, 40}));
  frames.push(InputEvent::button(0, true));
  // Only the last step, x = 350, lies inside card a (300 to 420), and the button stays down there.
  for (float x : {70.0f, 150.0f, 250.0f, 350.0f}) frames.push(InputEvent::move({x, 50}));
  frames.run_until_idle(body);
  EXPECT_TRUE(scene.hovered_a);
  EXPECT_EQ(carried_value, "dev-1");
  auto hover = kinds(frames.journal(), "drop_hover");
  ASSERT_EQ(hover.size(), 1u);
  EXPECT_EQ(hover[0]["target"], "a");
  EXPECT_EQ(hover[0]["rect"], json::array({300, 20, 420, 80}));
  EXPECT_TRUE(scene.received.empty());  // still held
  frames.push(InputEvent::button(0, false));
  frames.run_until_idle(body);
  EXPECT_EQ(scene.received, std::vector<std::string>{"a:dev-1"});
  EXPECT_FALSE(carried_seen);
}

}  // namespace
}  // namespace orvane::desktop
