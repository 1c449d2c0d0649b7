/*
 * Pins the sentences written for channel bindings, and the sounds and taps derived from game
 * scenes and soundscapes. The texts are compared whole, so rounding, cut-offs and wording are all
 * fixed here. The scene functions read loose JSON, where fields may be absent or the whole value
 * may be no object.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/compiler/describe.hpp"

namespace orvane::compiler {
namespace {

using nlohmann::json;
using types::DataBinding;
using types::JsonValue;

TEST(Describe, Texts) {
  struct Case {
    DataBinding binding;
    const char* text;
  };
  json entities = json::array();
  for (int i = 0; i < 10; ++i) entities.push_back(json{{"id", "e" + std::to_string(i)}});
  // A velocity of 0.005 along each axis is too small to count as moving and reads as stationary.
  entities[0] = json{{"id", "e1"}, {"velocity", {0.005, -0.005}}};
  // The position is rounded to (1,3), and positive velocities read as up and right.
  entities[1] = json{{"label", "<Orc>"}, {"entity_type", "enemy"}, {"position", {1.4, 2.6}}, {"health", 0.5}, {"velocity", {0.5, 1}}};
  // Rounding follows the stored double: 1.005 lies just below its decimal form and prints 1.00,
  // and 1.25 is an exact tie that goes to the even 1.2. Bars list at most five pairs and entities
  // eight, while the totals count them all. A choice that is not text is skipped but keeps its
  // number, so Stay is still 3. A distribution without values has the range inf to -inf.
  const std::vector<Case> cases = {
      {DataBinding::TimeSeries{"t", "T", "x", "y", "", {1}, {5}}, "Time series 'T': 1 points, x vs y, trend single point."},
      {DataBinding::TimeSeries{"t", "T", "x", "y", "", {1, 2}, {}}, "Time series 'T': 2 points, x vs y, trend flat."},
      {DataBinding::Distribution{"d", "D", "", {}, 1.005, 2, 0},
       "Distribution 'D': 0 values, mean 1.00, standard deviation 2.00, range inf to -inf."},
      {DataBinding::Bar{"b", "B", {"a", "b", "c", "d", "e", "f", "g"}, {1, 2, 3, 4, 5, 6, 7}, "u"},
       "Bar chart 'B': 7 categories (u). a: 1.0. b: 2.0. c: 3.0. d: 4.0. e: 5.0. ...and 2 more."},
      {DataBinding::Bar{"b", "B", {"a", "b", "c", "d", "e", "f", "g"}, {1, 2, 3}, "u"},
       "Bar chart 'B': 7 categories (u). a: 1.0. b: 2.0. c: 3.0."},
      {DataBinding::Gauge{"g", "G", 10, 0, 100, "%", {0, 10}, {5, 20}}, "Gauge 'G': 10.0 % (range 0 to 100). Status: normal."},
      {DataBinding::ColorGrid{"c", "C", 4, 3, {}, 1.7}, "Color grid 'C': 4\u00d73 (12 cells, 170% revealed)."},
      {DataBinding::ColorGrid{"c", "C", 4, 3, {}, 1.0}, "Color grid 'C': 4\u00d73 (12 cells, fully revealed)."},
      {DataBinding::GameScene{"g", "L", JsonValue(json{{"description", 5}})}, "Narrative scene 'L':"},
      {DataBinding::GameScene{"g", "L", JsonValue(json{{"node", "n1"}, {"choices", {"Go", 7, "Stay"}}})},
       "Narrative scene 'L': Node: n1. 3 choices: 1. Go; 3. Stay;"},
      {DataBinding::GameScene{"g", "L", JsonValue(json{{"sprites", {{{"visible", false}}}}, {"entities", entities}})},
       "Game scene 'L': 10 entities. e1 (entity), stationary. <Orc> (enemy) at (1,3), health 50%, moving up-right. "
       "e2 (entity). e3 (entity). e4 (entity). e5 (entity). e6 (entity). e7 (entity)."},
      {DataBinding::Soundscape{"s", "S", JsonValue()}, "Soundscape 'S': empty."},
      {DataBinding::Soundscape{"s", "S", JsonValue(json::object())}, "Soundscape 'S': 0.0 seconds, 0 layers."},
      {DataBinding::Soundscape{"s", "S", JsonValue(json{{"name", "N"}, {"duration_secs", 2}, {"layers", {{{"id", "a"}, {"waveform", "sine"}, {"frequency", 440}, {"amplitude", 0.5}, {"pan", -1}, {"offset_secs", 1.25}}}}})},
       "Soundscape 'N': 2.0 seconds, 1 layers. a: sine 440Hz amplitude 50% left, starts at 1.2s."},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_binding(c.binding), c.text);
}

TEST(Describe, SonifyAndHaptics) {
  const json scene = {{"camera_center", {16, 0}},
                      {"entities", {{{"entity_type", "enemy"}, {"health", 0.5}, {"position", {48, 0}}},
                                    {{"entity_type", "player"}, {"health", 2}},
                                    {{"entity_type", "enemy"}, {"health", 0}}}}};
  const auto tones = sonify_game_scene(scene);
  // Entities with missing fields or health 0 still give one tone each.
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0], (scene::AudioParam{220, 0.35, 1.0, 0.15}));
  const auto taps = hapticize_game_scene(scene);
  // Among enemies, less health is felt more strongly: 0.5 gives 0.75 here and 0 gives 1.0 below.
  EXPECT_EQ(taps[0].intensity, 0.75);
  EXPECT_EQ(taps[0].position, (std::pair<double, double>{0.75, 0.0}));
  EXPECT_EQ(taps[1].intensity, 1.0);
  EXPECT_EQ(taps[1].pattern, scene::HapticPattern::Sustained);
  EXPECT_EQ(taps[2].intensity, 1.0);
  EXPECT_TRUE(sonify_game_scene(json(3)).empty());

  // The pattern follows the frequency: 150 is sustained, 200 already pulses and 600 ramps. Pan -1
  // puts the tap at x 0, the left end.
  const auto layers = hapticize_soundscape({{"layers", {{{"frequency", 150}}, {{"frequency", 200}, {"pan", -1}}, {{"frequency", 600}}}}});
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].pattern, scene::HapticPattern::Sustained);
  EXPECT_EQ(layers[1].pattern, scene::HapticPattern::Pulse);
  EXPECT_EQ(layers[1].position, (std::pair<double, double>{0.0, 0.5}));
  EXPECT_EQ(layers[2].pattern, scene::HapticPattern::Ramp);
}

}  // namespace
}  // namespace orvane::compiler
