/*
 * Checks that channels count signals, that a registry finds them by id, and that snapshots survive
 * JSON. A channel's counters are live; snapshot() copies them out at one moment and derives
 * throughput and activity, so the tests take a new snapshot after each change. The last test fixes
 * the JSON form of a snapshot, including exact error messages and columns.
 */
#include "orvane/core/model/signal_channel.hpp"

#include <gtest/gtest.h>

#include "orvane/testing/read_errors.hpp"

namespace orvane::core {
namespace {

using testing::json_error;
using testing::tree_error;
using K = ChannelModality::Kind;

TEST(Channel, CountersAndSnapshots) {
  Channel c("c", ChannelDirection::Afferent, K::Pointer);
  // With no signals yet, throughput must be 0 and not the NaN that 0 / 0 would give.
  ChannelSnapshot s = c.snapshot();
  EXPECT_EQ(s.signals_in, 0u);
  EXPECT_EQ(s.signals_out, 0u);
  EXPECT_EQ(s.throughput, 0.0f);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.node_count, 0u);
  EXPECT_FALSE(c.last_signal);

  for (int i = 0; i < 3; ++i) c.record_signal_in();
  EXPECT_EQ(c.signals_out, 0u);  // recording an incoming signal never lets it through
  ASSERT_TRUE(c.last_signal);
  EXPECT_GE(*c.last_signal, c.created_at);
  // Throughput is signals out divided by signals in. After three incoming signals it is 0 / 3 = 0,
  // yet the channel already counts as active.
  s = c.snapshot();
  EXPECT_EQ(s.throughput, 0.0f);
  EXPECT_TRUE(s.active);

  // The outgoing counter is set directly, as recording input leaves it alone: 3 / 3 gives 1, and 6
  // / 3 below gives 2.
  c.signals_out = 3;
  EXPECT_EQ(c.snapshot().throughput, 1.0f);
  c.signals_out = 6;
  EXPECT_EQ(c.snapshot().throughput, 2.0f);  // not clamped

  c.add_node(ClassificationNode{"rate", SignalClassifier{SignalClassifier::RateLimit{10}}});
  EXPECT_EQ(c.snapshot().node_count, 1u);
}

TEST(ChannelRegistry, StandardChannelsAndLookup) {
  ChannelRegistry r = standard_channels();
  const auto snaps = r.snapshots();
  const std::pair<const char*, ChannelDirection> expected[] = {
      {"keyboard-afferent", ChannelDirection::Afferent}, {"pointer-afferent", ChannelDirection::Afferent},
      {"ipc-afferent", ChannelDirection::Afferent},      {"config-afferent", ChannelDirection::Afferent},
      {"visual-efferent", ChannelDirection::Efferent},   {"audio-efferent", ChannelDirection::Efferent},
      {"ui-control-efferent", ChannelDirection::Efferent},
  };
  // Runs parallel to the table above, index by index. Snapshots come in registration order, so
  // reordering the standard channels breaks this test.
  const K modalities[] = {K::Keyboard, K::Pointer, K::Ipc, K::Config, K::Visual, K::Audio, K::UiControl};
  ASSERT_EQ(snaps.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(snaps[i].id, expected[i].first);
    EXPECT_EQ(snaps[i].direction, expected[i].second);
    EXPECT_EQ(snaps[i].modality.kind(), modalities[i]);
  }

  // Lookup needs the full id; a prefix finds nothing and returns null.
  EXPECT_EQ(r.get("keyboard"), nullptr);
  EXPECT_EQ(r.get("keyboard-afferent"), &r.channels()[0]);
  // A repeated id is neither refused nor replaced: the new channel goes to the end as the eighth,
  // and lookup keeps returning the first match.
  r.register_channel(Channel("keyboard-afferent", ChannelDirection::Efferent, ChannelModality::custom("x")));
  EXPECT_EQ(r.get("keyboard-afferent"), &r.channels()[0]);
  // get() hands out the stored channel and not a copy, so the count shows up in entry 0 while its
  // namesake at entry 7 stays at 0.
  r.get("keyboard-afferent")->record_signal_in();
  const auto after = r.snapshots();
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after[0].signals_in, 1u);
  EXPECT_EQ(after[7].signals_in, 0u);
  EXPECT_EQ(after[7].modality.custom_text(), "x");
}

TEST(ChannelSnapshot, JsonForm) {
  const char* text =
      R"({"id":"k","direction":"Efferent","modality":{"Custom":"haptic"},"node_count":0,"signals_in":4,)"
      R"("signals_out":2,"throughput":0.5,"active":true,"extra":[1]})";
  // The unknown member "extra" is skipped on reading and therefore absent from the text written
  // back.
  const ChannelSnapshot s = serial::read_json<ChannelSnapshot>(text);
  EXPECT_EQ(s.direction, ChannelDirection::Efferent);
  EXPECT_EQ(s.modality, ChannelModality::custom("haptic"));
  EXPECT_EQ(s.throughput, 0.5f);
  EXPECT_EQ(serial::write_json(s),
            R"({"id":"k","direction":"Efferent","modality":{"Custom":"haptic"},"node_count":0,"signals_in":4,)"
            R"("signals_out":2,"throughput":0.5,"active":true})");
  EXPECT_EQ(serial::from_value<ChannelSnapshot>(serial::to_value(s)), s);

  // A snapshot can also be read from an array, with values in the order in which the fields are
  // written.
  const ChannelSnapshot arr = serial::read_json<ChannelSnapshot>(R"(["v","Afferent","UiControl",0,1,1,1.0,true])");
  EXPECT_EQ(arr.modality.kind(), K::UiControl);

  // Every standard snapshot round-trips.
  for (const auto& snap : standard_channels().snapshots()) {
    EXPECT_EQ(serial::read_json<ChannelSnapshot>(serial::write_json(snap)), snap);
  }

  // The shared head is 44 characters long, so a quoted six-letter modality fills columns 45 to 52.
  // That is where the column 52 in the messages below comes from: errors point at the last
  // character read.
  const std::string head = R"({"id":"k","direction":"Afferent","modality":)";
  struct Case {
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {head + R"("Visual","node_count":0,"signals_in":0,"signals_out":0,"throughput":0})",
       "missing field `active` at line 1 column 114"},
      {head + R"("Haptic"})", "unknown variant `Haptic`, expected one of `Visual`, `Audio`, `Pointer`, `Keyboard`, "
                              "`Ipc`, `Config`, `UiControl`, `Custom` at line 1 column 52"},
      {head + R"("Custom"})", "invalid type: unit variant, expected newtype variant at line 1 column 52"},
      {head + R"("Visual","id":"x"})", "duplicate field `id` at line 1 column 57"},
      {R"({"direction":"Inward"})", "unknown variant `Inward`, expected `Afferent` or `Efferent` at line 1 column 21"},
      {head + R"("Visual","node_count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 68"},
  };
  // The first problem met while reading wins: the row with "Inward" also lacks an id, but the bad
  // variant is reported. Missing fields are noticed at the closing brace.
  for (const auto& c : cases) EXPECT_EQ(json_error<ChannelSnapshot>(c.json), c.message) << c.json;
  // A document tree keeps no text positions, so its messages carry no line or column.
  EXPECT_EQ(tree_error<ChannelSnapshot>(head + "3}"), "invalid type: integer `3`, expected string or map");
}

}  // namespace
}  // namespace orvane::core
