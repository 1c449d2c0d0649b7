/*
 * Checks how a soundscape definition is drawn: the waveform previews, the channel with its
 * heading, a single layer's row and the stereo field. Each drawing test paints a frame without a
 * window and reads the journal of painted shapes back as JSON. Shapes carry no names there, so the
 * tests pick them out by kind, fill colour or line width, and a change of those constants in the
 * painter must be repeated here. Positions are checked relative to a painted rectangle, not to
 * fixed screen places.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/paint/charts.hpp"
#include "orvane/paint/soundscape_chart.hpp"

namespace orvane::paint {
namespace {

using desktop::HeadlessFrames;
using desktop::Ui;
using nlohmann::json;
using render::Waveform;

// Paints the definition as a channel titled "amb" in one frame. The HeadlessFrames is new for each
// call, so the result holds the shapes of this painting only.
std::vector<json> paint(const json& definition) {
  types::DataBinding::Soundscape s{"", "amb", types::JsonValue(definition)};
  HeadlessFrames h;
  h.run([&](Ui& ui) { ui.central_panel([&](Ui& ui) { draw_channel(ui, s, std::nullopt); }); });
  std::vector<json> out;
  for (const auto& e : h.journal().entries()) out.push_back(json::parse(e));
  return out;
}
// The defaults make a layer fill the 10 s that scape() gives the whole soundscape.
json layer(const char* id, const char* wave, double amp, double pan, double offset = 0, double dur = 10) {
  return {{"id", id},     {"waveform", wave}, {"frequency", 440}, {"amplitude", amp}, {"duration_secs", dur},
          {"pan", pan},   {"fade_in_secs", 0}, {"fade_out_secs", 0}, {"offset_secs", offset}};
}
json scape(std::vector<json> layers) {
  return {{"name", "n"}, {"duration_secs", 10}, {"layers", layers}, {"master_amplitude", 0.5}, {"sample_rate", 44100}};
}
std::size_t count_text(const std::vector<json>& j, std::string_view t) {
  std::size_t n = 0;
  // The kind is tested first because a const json must not be indexed with a key it lacks, and
  // only text entries are sure to have "text".
  for (const auto& e : j) n += e["kind"] == "text" && e["text"] == t;
  return n;
}

TEST(SoundscapeChartTest, Previews) {
  for (int i = 0; i < 128; ++i) {
    // The preview fits three periods into 128 points, and f is the place within the period. At i =
    // 21 it is 0.492, so the square is high; at i = 22 it is 0.516, so it is low.
    double f = 3.0 * i / 128 - std::trunc(3.0 * i / 128);
    EXPECT_EQ(waveform_preview(Waveform::Square, i), f < 0.5 ? 1.0 : -1.0) << i;
    // The noise depends on the index alone, so repeated frames draw the same shape.
    EXPECT_EQ(waveform_preview(Waveform::WhiteNoise, i), waveform_preview(Waveform::WhiteNoise, i));
    EXPECT_GE(waveform_preview(Waveform::WhiteNoise, i), -1.0);
    EXPECT_LT(waveform_preview(Waveform::WhiteNoise, i), 1.0);
  }
  EXPECT_EQ(waveform_preview(Waveform::Triangle, 0), -1.0);
  EXPECT_EQ(waveform_short_name(Waveform::Sawtooth), "saw");
  // Alpha is scaled along with the colour: 255 * 0.7 = 178.5, rounded to 179.
  EXPECT_EQ(waveform_color(Waveform::Square).scaled(0.7f), (desktop::Color32{179, 98, 42, 179}));
}

TEST(SoundscapeChartTest, InvalidAndStereoField) {
  auto j = paint(json("not an object"));
  ASSERT_EQ(j.size(), 1u);
  // Only the start is compared, as the parser's reason follows it.
  EXPECT_EQ(j[0]["text"].get<std::string>().rfind("\U0001F50A amb (invalid soundscape: ", 0), 0u);

  j = paint(scape({layer("a", "sine", 0.5, 0)}));
  EXPECT_EQ(count_text(j, "\U0001F50A amb"), 1u);
  EXPECT_EQ(count_text(j, "10.0s \u00b7 1 layers \u00b7 master 50%"), 1u);
  EXPECT_EQ(count_text(j, "Stereo Field"), 0u);
  j = paint(scape({layer("a", "sine", 0.5, 0), layer("b", "square", 0.5, 1)}));
  EXPECT_EQ(count_text(j, "Stereo Field"), 1u);
}

TEST(SoundscapeChartTest, LayerRow) {
  HeadlessFrames h;
  // Both rows are painted through the same HeadlessFrames. The later check that the level bar is
  // gone relies on the journal holding only the latest frame.
  auto row = [&](const render::SoundLayer& l) {
    h.run([&](Ui& ui) { ui.central_panel([&](Ui& ui) { draw_layer_row(ui, l, 10); }); });
    std::vector<json> out;
    for (const auto& e : h.journal().entries()) out.push_back(json::parse(e));
    return out;
  };
  auto rects_with = [](const std::vector<json>& j, json fill) {
    std::vector<json> out;
    for (const auto& e : j)
      if (e["kind"] == "rect" && e.contains("fill") && e["fill"] == fill) out.push_back(e["rect"]);
    return out;
  };
  // Amplitude 1.5, 4 s long, pan -1, starting at 8 s. In a 10 s row it would end at 12 s, so its
  // span is cut at the row's end and covers 0.8 to 1.0 of the width.
  render::SoundLayer l{"x", Waveform::Sine, 440, 1.5, 4, -1, 0, 0, 8};
  auto j = row(l);
  auto bg = rects_with(j, json::array({25, 25, 25, 255}));
  ASSERT_EQ(bg.size(), 1u);
  float left = bg[0][0], right = bg[0][2];
  float a_left = left + 110, wa = right - 4 - a_left;
  // This is the level bar's colour (80, 180, 255) at alpha 20 with the channels premultiplied: 80
  // * 20 / 255 is about 6, 180 * 20 / 255 about 14.
  auto span = rects_with(j, json::array({6, 14, 20, 20}));
  ASSERT_EQ(span.size(), 1u);
  EXPECT_NEAR(span[0][0].get<float>(), a_left + 0.8f * wa, 0.01);
  EXPECT_NEAR(span[0][2].get<float>(), a_left + wa, 0.01);
  auto level = rects_with(j, json::array({80, 180, 255, 255}));
  ASSERT_EQ(level.size(), 1u);
  EXPECT_NEAR(level[0][2].get<float>() - level[0][0].get<float>(), 80, 0.01);  // amplitude 1.5 counts as 1
  std::size_t segments = 0;
  // Width 1.5 marks the waveform's line; 128 preview points are joined by 127 segments.
  for (const auto& e : j) segments += e["kind"] == "segment" && e["width"] == 1.5;
  EXPECT_EQ(segments, 127u);
  for (const auto& e : j) {
    if (e["kind"] == "circle") {
      EXPECT_NEAR(e["center"][0].get<float>(), left + 82, 0.01);  // pan -1: 8 left of "L"
    }
  }

  // A negative amplitude counts as 0, which leaves no level bar and a flat wave. Pan 0 puts the
  // dot at 90, 8 to the right of where pan -1 had it.
  l.amplitude = -1;
  l.pan = 0;
  j = row(l);
  EXPECT_TRUE(rects_with(j, json::array({80, 180, 255, 255})).empty());
  for (const auto& e : j) {
    if (e["kind"] == "segment" && e["width"] == 1.5) {
      EXPECT_EQ(e["points"][0][1], e["points"][1][1]);  // flat
    }
    if (e["kind"] == "circle") {
      EXPECT_NEAR(e["center"][0].get<float>(), left + 90, 0.01);
    }
  }
}

TEST(SoundscapeChartTest, StereoDots) {
  // The second layer has amplitude 0 and must still get its dot.
  const render::SoundLayer layers[] = {{"a", Waveform::Sine, 1, 0.5, 1, -1, 0, 0, 0},
                                       {"b", Waveform::Sine, 1, 0, 1, 0, 0, 0, 0}};
  HeadlessFrames h;
  h.run([&](Ui& ui) { ui.central_panel([&](Ui& ui) { draw_stereo_field(ui, layers); }); });
  std::vector<json> circles;
  float centre = 0;
  for (const auto& e : h.journal().entries()) {
    json v = json::parse(e);
    if (v["kind"] == "circle") circles.push_back(v);
    // The middle of the painted rectangle stands for pan 0; pan -1 lies 45 to its left.
    if (v["kind"] == "rect") centre = (v["rect"][0].get<float>() + v["rect"][2].get<float>()) / 2;
  }
  ASSERT_EQ(circles.size(), 2u);
  EXPECT_NEAR(circles[0]["center"][0].get<float>(), centre - 45, 0.01);
  EXPECT_NEAR(circles[1]["center"][0].get<float>(), centre, 0.01);
  EXPECT_EQ(circles[0]["radius"], 6.0);
  // The sine colour (80, 180, 255) scaled by 0.7, alpha included.
  EXPECT_EQ(circles[0]["fill"], json::array({56, 126, 179, 179}));
}

}  // namespace
}  // namespace orvane::paint
