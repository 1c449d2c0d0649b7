/*
 * Pins the JSON form of AudioParam and HapticCommand: exact output text, round trips through text
 * and through a generic JSON tree, and the wording of read errors. The literals are compared
 * character by character, so a change in key order, number format or message text fails here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/scene/audio_param.hpp"
#include "orvane/scene/haptic.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::scene {
namespace {

namespace serial = core::serial;

// Both types are written once and read back from that same text, so the writer and the reader are
// checked against each other as well as against the literal.
TEST(ModalityOutputJson, WritesKeysInOrderAndReadsBack) {
  const AudioParam tone{440.0, 0.5, -1.0, 0.25};
  const std::string tone_text = serial::write_json(tone);
  EXPECT_EQ(tone_text, R"({"frequency":440.0,"amplitude":0.5,"pan":-1.0,"duration_secs":0.25})");
  EXPECT_EQ(serial::read_json<AudioParam>(tone_text), tone);
  // A record may also be given as an array, matched to fields by position, and integers are
  // accepted where doubles are expected.
  EXPECT_EQ(serial::read_json<AudioParam>("[440,0.5,-1,0.25]"), tone);

  const HapticCommand cmd{0.75, 0.1, {0.25, 1.0}, HapticPattern::Ramp};
  const std::string cmd_text = serial::write_json(cmd);
  EXPECT_EQ(cmd_text, R"({"intensity":0.75,"duration_secs":0.1,"position":[0.25,1.0],"pattern":"Ramp"})");
  EXPECT_EQ(serial::read_json<HapticCommand>(cmd_text), cmd);
  EXPECT_EQ(serial::from_value<HapticCommand>(to_generic_value(cmd)), cmd);
  // Keys come out alphabetically here because nlohmann::json keeps objects sorted, while
  // write_json keeps the declared order.
  EXPECT_EQ(to_generic_value(cmd).dump(),
            R"({"duration_secs":0.1,"intensity":0.75,"pattern":"Ramp","position":[0.25,1.0]})");
  EXPECT_EQ(to_generic_value(tone)["pan"], -1.0);
}

TEST(ModalityOutputJson, PatternNamesInDeclaredOrder) {
  const std::vector<std::pair<HapticPattern, const char*>> cases = {{HapticPattern::Pulse, "\"Pulse\""},
                                                                    {HapticPattern::Sustained, "\"Sustained\""},
                                                                    {HapticPattern::Ramp, "\"Ramp\""},
                                                                    {HapticPattern::Texture, "\"Texture\""}};
  for (const auto& [pattern, text] : cases) {
    EXPECT_EQ(serial::write_json(pattern), text);
    EXPECT_EQ(serial::read_json<HapticPattern>(text), pattern);
  }
}

TEST(ModalityOutputJson, ReadErrors) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Each input has a single fault, so the expected message does not depend on which field is
  // checked first.
  const std::vector<Case> cases = {
      {R"({"frequency":1,"amplitude":1,"pan":0})", "missing field `duration_secs`"},
      {R"({"intensity":1,"duration_secs":1,"position":[0.5],"pattern":"Pulse"})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"intensity":1,"duration_secs":1,"position":[0,0],"pattern":"Buzz"})",
       "unknown variant `Buzz`, expected one of `Pulse`, `Sustained`, `Ramp`, `Texture`"},
      {R"({"intensity":"x","duration_secs":1,"position":[0,0],"pattern":"Pulse"})",
       "invalid type: string \"x\", expected f64"},
  };
  for (const Case& c : cases) {
    const std::string message = orvane::testing::error_text<serial::ReadError>([&] {
      // The target type is chosen by searching the input for "frequency"; a new AudioParam case
      // must contain that word or it will be read as a HapticCommand.
      if (std::string(c.input).find("frequency") != std::string::npos) serial::from_value<AudioParam>(nlohmann::json::parse(c.input));
      else serial::from_value<HapticCommand>(nlohmann::json::parse(c.input));
    });
    EXPECT_EQ(message, c.message) << c.input;
  }
}

}  // namespace
}  // namespace orvane::scene
