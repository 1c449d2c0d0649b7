// Easing, animation sequences and their player, the fixed-step clock, the physics world and
// game-scene records.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/source.hpp"
#include "orvane/render/animation.hpp"
#include "orvane/render/game_loop.hpp"
#include "orvane/render/physics.hpp"
#include "orvane/render/sprite.hpp"

namespace orvane::render {
namespace {

// Input outside 0..1 gives exactly 0 or 1 for each curve, while NaN passes through as NaN instead
// of being clamped. Only the input is bounded: a spring may still overshoot 1 on the way.
TEST(Easing, CurvesClampAndMeetTheirEnds) {
  for (Easing e : {Easing::Linear, Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut, Easing::Spring, Easing::Bounce}) {
    EXPECT_EQ(apply_easing(e, -0.5), 0.0);
    EXPECT_EQ(apply_easing(e, 7.0), 1.0);
    EXPECT_TRUE(std::isnan(apply_easing(e, std::nan(""))));
  }
  EXPECT_EQ(apply_easing(Easing::Bounce, 1.0), 1.0);
  EXPECT_EQ(apply_easing(Easing::Spring, 1.0), 1.0);
  EXPECT_EQ(apply_easing(Easing::EaseInOut, 0.5), 0.5);
  EXPECT_GT(apply_easing(Easing::Spring, 0.2), 1.2);
  // 0.5454... is 6/11, the centre of the second bounce arc: 7.5625 * (-0.04545)^2 + 0.75 is about
  // 0.765625. The comparison is exact, so the expected value uses a fused multiply-add with the
  // same grouping; a plain product and sum could round differently.
  EXPECT_EQ(apply_easing(Easing::Bounce, 0.5), std::fma(7.5625 * (0.5 - 0.5454545454545454), 0.5 - 0.5454545454545454, 0.75));
}

// Takes the delay before the easing, the reverse of the field order in Animation, so that tests
// can give a delay and leave the easing linear.
Animation anim(AnimationTarget t, double duration, double delay = 0, Easing e = Easing::Linear) {
  return {std::move(t), duration, e, delay};
}

TEST(AnimationPlayer, WritesValuesAndDropsFinished) {
  scene::SceneGraph g;
  g.add_to_root(scene::SceneNode("n"));
  AnimationPlayer player;
  // A zero duration must not divide by zero or linger: the first tick writes the end value and
  // drops the animation. The result of tick is the number of animations still held.
  player.play(anim({target::Opacity{"n", 0.25f, 1.0f}}, 0));
  EXPECT_EQ(player.tick(0.1, g), 0u);
  EXPECT_EQ(g.get("n")->opacity, 1.0f);

  player.play(anim({target::Opacity{"n", 0.0f, 1.0f}}, 1, 2));
  EXPECT_EQ(player.tick(0.5, g), 1u);
  EXPECT_EQ(g.get("n")->opacity, 0.0f);  // holds its start value during the delay

  // A fresh player keeps the delayed opacity animation above out of the ticks that follow.
  AnimationPlayer rot;
  rot.play(anim({target::Rotation{"n", 0, std::numbers::pi / 2}}, 1));
  rot.tick(0.5, g);
  // Halfway through a quarter turn is pi/4. The cosine is built from the interpolated angle, with
  // the same rounding as a fused lerp, because the transforms are compared exactly.
  const double c = std::cos(std::fma(std::numbers::pi / 2, 0.5, 0.0));
  EXPECT_EQ(g.get("n")->transform, (scene::Transform2D{c, -std::sin(std::numbers::pi / 4), 0, std::sin(std::numbers::pi / 4), c, 0}));

  // An animation whose node does not exist still ages and finishes: 0.6 s leaves it active, 0.4 s
  // more reaches its 1 s duration. The graph must stay untouched meanwhile, so removing a node
  // cannot leave its animations behind for ever.
  AnimationPlayer missing;
  missing.play(anim({target::Translate{"gone", {0, 0}, {1, 1}}}, 1));
  const scene::SceneGraph before = g;
  EXPECT_EQ(missing.tick(0.6, g), 1u);
  EXPECT_EQ(missing.tick(0.4, g), 0u);
  EXPECT_EQ(g, before);
}

TEST(Sequence, TotalDurationAndJson) {
  // The end of an animation is delay plus duration: a ends at 1, b at 1 + 2 = 3. The list takes
  // the latest end, not the sum, which would be 4.
  const Animation a = anim({target::StrokeDraw{"n"}}, 1, 0), b = anim({target::Scale{"n", 1, 2}}, 2, 1);
  // Both start at play: the list ends after 3 seconds, as it is played.
  EXPECT_EQ((Sequence{Sequence::Sequential{{a, b}}}.total_duration()), 3.0);
  EXPECT_EQ((Sequence{Sequence::Parallel{{a, b}}}.total_duration()), 3.0);
  EXPECT_EQ((Sequence{Sequence::Parallel{}}.total_duration()), 0.0);
  // A group adds up its members' lengths, 2 + 3 = 5, yet play_sequence hands both animations to
  // the player at once, hence two active entries below.
  const Sequence group{Sequence::Group{{Sequence{Sequence::Parallel{{anim({target::StrokeDraw{"x"}}, 2)}}},
                                        Sequence{Sequence::Parallel{{anim({target::StrokeDraw{"y"}}, 3)}}}}}};
  EXPECT_EQ(group.total_duration(), 5.0);
  AnimationPlayer p;
  p.play_sequence(group);
  EXPECT_EQ(p.active().size(), 2u);

  const Sequence seq{Sequence::Sequential{
      {anim({target::Translate{"n", {0, 1}, {2, 3}}}, 1, 0.5, Easing::Bounce), anim({target::Opacity{"n", 0, 1}}, 1)}}};
  const std::string json = write_sequence_json(seq);
  // Pins field order and number format: whole numbers keep their ".0", and the target comes first.
  // The prefix stops before the delay, which the round trip below covers.
  EXPECT_EQ(json.substr(0, 124),
            R"~({"Sequential":[{"target":{"Translate":{"node_id":"n","from":[0.0,1.0],"to":[2.0,3.0]}},"duration_secs":1.0,"easing":"Bounce")~");
  EXPECT_EQ(read_sequence_json(json), seq);
  EXPECT_EQ(read_sequence_json(write_sequence_json(group)), group);
  // An unknown target name is an error, not a skipped animation.
  EXPECT_THROW(read_sequence_json(R"~({"Sequential":[{"target":{"Blink":{}},"duration_secs":1,"easing":"Linear","delay_secs":0}]})~"),
               core::serial::ReadError);
  // JSON has no NaN, so a duration that is not finite is written as null.
  const Sequence odd{Sequence::Parallel{{anim({target::StrokeDraw{"n"}}, std::nan(""))}}};
  EXPECT_NE(write_sequence_json(odd).find("\"duration_secs\":null"), std::string::npos);
}

TEST(TickClock, StepsCapsAndSwitches) {
  std::uint64_t now = 0;
  // The time source captures now by reference, so assigning to now later moves this clock without
  // any real waiting.
  TickClock clock({}, [&] { return now; });
  EXPECT_EQ(tick_frame(clock, nullptr, nullptr, nullptr), TickOutcome{});
  // 10 ms is less than one step of 16,667,000 ns, so the time is only saved up and nothing runs.
  clock.begin_frame_with_dt(0.01f);
  AnimationPlayer player;
  scene::SceneGraph g;
  EXPECT_EQ(tick_frame(clock, nullptr, &player, &g), TickOutcome{});
  now = 10'000'000;
  clock.begin_frame();  // 10 ms more: 20 ms in total, one step due
  // The first flag follows the physics world and the second the animation player; the third is set
  // here as in the physics-only case below.
  EXPECT_EQ(tick_frame(clock, nullptr, &player, &g), (TickOutcome{false, true, true}));
  EXPECT_EQ(clock.steps_this_frame(), 1u);

  TickClock big({});
  // One second is cut to the 250 ms cap, which bounds the catch-up work after a stall. 14 steps of
  // 16,667,000 ns use 233,338,000 ns and leave 16,662,000, just short of a fifteenth.
  big.begin_frame_with_dt(1.0f);
  PhysicsWorld empty;
  EXPECT_EQ(tick_frame(big, &empty, nullptr, nullptr), (TickOutcome{true, false, true}));
  EXPECT_EQ(big.steps_this_frame(), 14u);
  EXPECT_EQ(big.accumulator_ns(), 16'662'000u);

  // Negative and NaN frame times count as zero. Infinity need only stay within the cap, since
  // converting it unchecked to an integer would be undefined.
  for (float bad : {-1.0f, std::nanf(""), INFINITY}) {
    TickClock c({});
    c.begin_frame_with_dt(bad);
    EXPECT_LE(c.accumulator_ns(), 250'000'000u) << bad;
    if (bad != INFINITY) {
      EXPECT_EQ(c.accumulator_ns(), 0u) << bad;
    }
  }

  PhysicsWorld world;
  world.gravity = {0, -9.81, 0};
  world.time_step = 0.01;
  world.add_body({"b", {0, 0, 0}, {0, 0, 0}, 1, {shape::None{}}});
  // The clock steps every 1 ms but each step advances the world by its own time_step of 0.01 s, so
  // the two settings are independent.
  TickClock two({1'000'000, 250'000'000, true, true});
  two.begin_frame_with_dt(0.001f);
  tick_frame(two, &world, nullptr, nullptr);
  // Position moves with the velocity from before the step: the first step changes only the
  // velocity, to -0.0981, and the second moves the body by -0.0981 * 0.01. Updating velocity first
  // would already move it here.
  EXPECT_EQ(world.bodies[0].position, (Vec3d{0, 0, 0}));
  EXPECT_EQ(world.bodies[0].velocity[1], -9.81 * 0.01);
  two.begin_frame_with_dt(0.001f);
  tick_frame(two, &world, nullptr, nullptr);
  EXPECT_EQ(world.bodies[0].position[1], -9.81 * 0.01 * 0.01);

  // With both switches off, the frame leaves no saved time behind, so no backlog of steps is
  // waiting afterwards, and the world stays where it was.
  TickClock off({1'000'000, 250'000'000, false, false});
  off.begin_frame_with_dt(0.005f);
  EXPECT_EQ(tick_frame(off, &world, &player, &g), TickOutcome{});
  EXPECT_EQ(off.accumulator_ns(), 0u);
  EXPECT_EQ(world.bodies[0].position[1], -9.81 * 0.01 * 0.01);
}

TEST(PhysicsWorld, RequestAndResponse) {
  PhysicsWorld w;
  w.gravity = {0, -9.81, 0};
  w.time_step = 0.01;
  w.add_body({"ball", {0, 10, 0}, {1, 0, 0}, 1, {shape::Sphere{0.5}}});
  // Keys come out in alphabetical order because nlohmann::json keeps objects sorted by default,
  // not because of the order they are added in.
  EXPECT_EQ(w.to_ipc_request().dump(),
            R"~({"bodies":[{"collision_shape":{"Sphere":{"radius":0.5}},"id":"ball","mass":1.0,"position":[0.0,10.0,0.0],"velocity":[1.0,0.0,0.0]}],"gravity":[0.0,-9.81,0.0],"time_step":0.01})~");
  // The second body repeats the id on purpose: a response must move only the first match, which
  // the loop checks through bodies[1].
  w.add_body({"ball", {0, 0, 0}, {0, 0, 0}, 1, {shape::None{}}});
  EXPECT_EQ(w.to_ipc_request()["bodies"][1]["collision_shape"], "None");
  // A response of the wrong shape, or a position with too few numbers, changes nothing. In a long
  // enough position a non-number reads as 0 and extra elements are ignored, so [1,"x",3,99] gives
  // {1, 0, 3}.
  struct Case {
    const char* response;
    Vec3d first;
  } cases[] = {
      {R"~({"bodies":[{"id":"ball","position":[1,2]}]})~", {0, 10, 0}},
      {R"~([{"id":"ball","position":[1,2,3]}])~", {0, 10, 0}},
      {R"~({"nobodies":1})~", {0, 10, 0}},
      {R"~({"bodies":[{"id":"ball","position":[1,"x",3,99]}]})~", {1, 0, 3}},
  };
  for (const Case& c : cases) {
    PhysicsWorld copy = w;
    copy.apply_ipc_response(nlohmann::json::parse(c.response));
    EXPECT_EQ(copy.bodies[0].position, c.first) << c.response;
    EXPECT_EQ(copy.bodies[1].position, (Vec3d{0, 0, 0}));
  }
}

TEST(GameScene, ReadersAndSpriteNode) {
  const Sprite hero = read_sprite_json(R"~({"id":"hero","position":[1,2],"size":[16,16]})~");
  Sprite expected;
  expected.id = "hero";
  expected.position = {1, 2};
  expected.size = {16, 16};
  EXPECT_EQ(hero, expected);
  // A record may also be an array in field order. Trailing fields with defaults can be left off,
  // but the first three are required, so the two-element sprite further down is refused.
  EXPECT_EQ(read_sprite_json(R"~(["hero",[1,2],[16,16]])~"), hero);
  const GameScene empty = read_game_scene_json("{}");
  EXPECT_EQ(empty, GameScene{});
  EXPECT_EQ(empty.camera_zoom, 1.0);
  // Both tile forms appear in one list: an object with just its type, and an array of type, colour
  // and flag. A null health reads the same as an absent one.
  const GameScene g = read_game_scene_json(
      R"~({"tilemap":{"dimensions":[2,1],"tile_size":[8,8],"tiles":[{"tile_type":1},[2,[1,2,3,4],true]]},)~"
      R"~("entities":[{"id":"e","entity_type":"orc","position":[0,0],"health":null}]})~");
  EXPECT_EQ(g.tilemap->origin, (Vec2d{0, 0}));
  EXPECT_TRUE(g.tilemap->palette.empty());
  EXPECT_EQ(g.tilemap->tiles[1], (Tile{2, {1, 2, 3, 4}, true}));
  EXPECT_EQ(g.entities[0].health, std::nullopt);
  EXPECT_EQ(g.entities[0].size, (Vec2d{1, 1}));
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"~({"tilemap":{"dimensions":[1,1],"tile_size":[1,1]}})~", "missing field `tiles`"},
      {R"~({"sprites":[{"id":"a","position":[0,0],"size":[1,1],"tint":[1,1,1,1],"tint":[1,1,1,1]}]})~", "duplicate field `tint`"},
      {R"~({"tilemap":{"dimensions":[1,1],"tile_size":[1,1],"tiles":[{"tile_type":1,"color":[1,2,3]}]}})~", "invalid length 3"},
      {R"~({"sprites":[{"position":[0,0]}]})~", "missing field `id`"},
      {R"~({"sprites":[["a",[0,0]]]})~", "invalid length 2, expected struct Sprite with 10 elements"},
  };
  // Messages are matched as substrings, so a reader may add context such as a position around
  // them.
  for (const Case& c : cases) {
    try {
      read_game_scene_json(c.text);
      ADD_FAILURE() << c.text;
    } catch (const core::serial::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }

  Sprite s = hero;
  s.tint = {255, 0, 0, 128};
  s.visible = false;
  // The tint alpha goes into the texture, both in its colour and as its opacity: 128 / 255 is
  // about 0.502. The node's own opacity stays 1 and its visible flag stays true even though the
  // sprite is hidden.
  const scene::SceneNode node = sprite_to_node(s);
  EXPECT_EQ(node.label, "hero");
  EXPECT_TRUE(node.visible);
  EXPECT_EQ(node.opacity, 1.0f);
  const auto& t = std::get<scene::prim::Texture>(node.primitives.at(0).value);
  EXPECT_EQ(t.tint, (scene::Color{1, 0, 0, static_cast<float>(128 / 255.0)}));
  EXPECT_EQ(t.opacity, static_cast<float>(128 / 255.0));
  EXPECT_EQ(t.data_id, "hero");
  EXPECT_EQ(t.texture_id, "");
}

}  // namespace
}  // namespace orvane::render
