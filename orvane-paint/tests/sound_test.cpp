/*
 * Checks how a service graph is turned into sound: per-node audio attributes, spoken descriptions,
 * the panel's soundscape text, the exported WAV files and the raw waveforms behind them. The
 * description tests build a graph behind a lock, hand it to a renderer and compare exact strings,
 * including the text that builds up over several frames. The export tests write files into a
 * temporary directory, read them back as raw samples and measure them. Expected values are worked
 * out by hand, so a change to a mapping, a rounding or a limit shows up here as a failed number.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "orvane/paint/sonification.hpp"

namespace orvane::paint {
namespace {

namespace fs = std::filesystem;

// The int in each tuple is how many copies of "cap" the node gets, and the float is its x, with y
// at 0. One write guard covers the whole fill and is released on return, before a renderer reads
// the graph.
SharedGraph graph_with(std::vector<std::tuple<std::string, std::string, core::VeltanHealthStatus, int, float>> nodes) {
  auto g = std::make_shared<core::Guarded<core::GraphEngine>>();
  auto w = g->write();
  for (auto& [id, type, health, caps, x] : nodes) {
    std::vector<std::string> c(static_cast<std::size_t>(caps), "cap");
    w->add_node(core::VeltanInfo(id, "Name " + id, type, "e", c, health, 0));
    w->get_node_mut(id)->position = core::Position{x, 0, std::nullopt};
  }
  return g;
}

using H = core::VeltanHealthStatus;

TEST(SonificationTest, AttributesAndDescriptions) {
  AudioSonificationRenderer s(graph_with({{"sec", "Security", H::Healthy, 3, 600}, {"gw", "security-gateway", H::Unknown, 0, 150}}));
  auto attrs = s.generate_audio_attributes();
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_FLOAT_EQ(attrs[0].second.pitch, 0.75f);
  // This same 0.357 is described below as "Volume: 36%", so the text rounds to the nearest
  // percent.
  EXPECT_NEAR(attrs[0].second.volume, 0.357f, 1e-6);
  EXPECT_FLOAT_EQ(attrs[0].second.pan, 1.0f);
  EXPECT_EQ(attrs[0].second.instrument, Instrument::DeepBass);
  // The type "security-gateway" gets the default tone although "Security" gets the bass, so
  // containing the word is not enough to match.
  EXPECT_EQ(attrs[1].second.instrument, Instrument::DefaultTone);
  EXPECT_EQ(s.describe_node_audio("sec"),
            "Name sec: Playing deep bass. Status: harmonic, in-key. Volume: 36%. positioned to the right.");
  EXPECT_EQ(s.describe_node_audio("gw"), "Name gw: Playing default tone. Status: neutral tone. Volume: 21%. centered.");
  EXPECT_FALSE(s.describe_node_audio("nobody"));
  // Out-of-range volumes are clamped to 0..1. The order matters: the last pass leaves the master
  // at 0, which the "Volume: 0%" check after the loop relies on.
  for (auto [in, out] : {std::pair{1.5f, 1.0f}, {-0.2f, 0.0f}}) {
    s.set_master_volume(in);
    EXPECT_EQ(s.master_volume(), out);
  }
  EXPECT_NE(s.describe_node_audio("sec")->find("Volume: 0%"), std::string::npos);

  struct Case {
    SharedGraph g;
    std::string text;
  };
  // An Unknown node counts towards the total but towards none of the three health figures.
  // Instruments do not follow node order: the storage node comes last, yet its strings are listed
  // before the drums.
  const Case cases[] = {
      {graph_with({}), "Ecosystem is silent. No veltans detected."},
      {graph_with({{"a", "compute", H::Healthy, 0, 0}, {"b", "compute", H::Healthy, 0, 0}, {"c", "storage", H::Critical, 0, 0}}),
       "Ecosystem soundscape with 3 veltans. 2 healthy, 0 warnings, 1 critical. Dissonant tones detected. "
       "Instruments playing: 1 strings, 2 drums."},
      {graph_with({{"a", "x", H::Unknown, 0, 0}}),
       "Ecosystem soundscape with 1 veltans. 0 healthy, 0 warnings, 0 critical. Instruments playing: 1 default."},
      {graph_with({{"a", "ai", H::Healthy, 0, 0}, {"b", "Discovery", H::Healthy, 0, 0}}),
       "Ecosystem soundscape with 2 veltans. All veltans are playing in harmony. Instruments playing: 1 chimes, 1 synth."},
  };
  for (const auto& c : cases) {
    AudioSonificationRenderer r(c.g);
    EXPECT_EQ(r.describe_soundscape(), c.text);
    EXPECT_EQ(r.soundscape_for_frame(), c.text);  // a small graph is counted whole at each frame
  }
}

// The panel's text of a graph too large to walk every frame: counted a slice a frame, it is the
// whole graph's text once a count completes, and a change of structure is counted anew.
TEST(SonificationTest, ALargeGraphIsCountedOverFramesToTheSameText) {
  // With 2 * kSlice + 1 nodes a full count takes exactly three frames: two whole slices, then the
  // one node left over.
  constexpr std::size_t kSlice = AudioSonificationRenderer::kSoundscapeSlice;
  auto g = std::make_shared<core::Guarded<core::GraphEngine>>();
  {
    // The guard must end with this block, since the renderer reads the same graph right after it.
    auto w = g->write();
    w->reserve(2 * kSlice + 1, 0);
    for (std::size_t i = 0; i < 2 * kSlice + 1; ++i)
      w->add_node(core::VeltanInfo("n" + std::to_string(i), "n", i % 3 ? "compute" : "ai", "e", {},
                                   i % 5 ? H::Healthy : H::Critical, 0));
  }
  AudioSonificationRenderer s(g);
  // Counts everything in one call, which gives the reference text for the frame-by-frame count.
  const std::string whole = s.describe_soundscape();
  EXPECT_EQ(s.soundscape_for_frame(), "");  // a third counted
  EXPECT_EQ(s.soundscape_for_frame(), "");
  EXPECT_EQ(s.soundscape_for_frame(), whole);
  EXPECT_EQ(s.soundscape_for_frame(), whole);  // the next count under way keeps the text

  g->write()->add_node(core::VeltanInfo("late", "late", "storage", "e", {}, H::Warning, 0));
  const std::string grown = s.describe_soundscape();
  ASSERT_NE(grown, whole);
  // One more node still fits in the third slice, so the old text stays for two frames and the new
  // one arrives on the third.
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(s.soundscape_for_frame(), whole);
  EXPECT_EQ(s.soundscape_for_frame(), grown);
  for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(s.soundscape_for_frame(), grown);  // a count that stands

  // A record changed in place (no change of structure) is counted anew, and so is one changed
  // while a count is under way.
  g->write()->get_node_mut("late")->info.health = H::Healthy;
  const std::string mended = s.describe_soundscape();
  ASSERT_NE(mended, grown);
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(s.soundscape_for_frame(), grown);
  // Two of the three slices are done here. The change does not restart the running count, so the
  // next frame still delivers the text from before it.
  g->write()->get_node_mut("n1")->info.health = H::Critical;
  const std::string failed = s.describe_soundscape();
  EXPECT_EQ(s.soundscape_for_frame(), mended);  // the count begun before the change
  for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(s.soundscape_for_frame(), mended);
  // Third frame of the count that began after n1 changed; the two frames before it kept the older
  // text.
  EXPECT_EQ(s.soundscape_for_frame(), failed);
  EXPECT_EQ(s.soundscape_for_frame(), failed);
}

struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};
// Takes a fixed 44-byte header: channels at byte 22, rate at byte 24, 16-bit samples from byte 44
// on. A file that is shorter or cannot be opened yields a Wav of zeros with no samples.
Wav read_wav(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Wav w;
  if (b.size() < 44) return w;
  std::memcpy(&w.channels, &b[22], 2);
  std::memcpy(&w.rate, &b[24], 4);
  w.samples.resize((b.size() - 44) / 2);
  std::memcpy(w.samples.data(), &b[44], w.samples.size() * 2);
  return w;
}

// The process id in the name keeps test processes running side by side apart. The directory is
// made and removed around each test, so each one starts with it empty.
class WavExportTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("orvane-wav-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(WavExportTest, CountsPeaksAndClipping) {
  AudioFileGenerator gen;
  AudioAttributes bass{0.75f, 1.0f, -1.0f, Instrument::DeepBass};
  ASSERT_FALSE(gen.export_soundscape(dir / "one.wav", {{"a", bass}}, 3.0f));
  Wav w = read_wav(dir / "one.wav");
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000u);
  // 3 s at 48,000 frames a second is 144,000 frames, times two channels.
  ASSERT_EQ(w.samples.size(), 288000u);
  std::int16_t peak = 0;
  bool same = true;
  // Samples are interleaved, left at i and right at i + 1. The voice is panned hard left, yet both
  // must match: the export does not apply pan.
  for (std::size_t i = 0; i < w.samples.size(); i += 2) {
    peak = std::max<std::int16_t>(peak, w.samples[i]);
    same = same && w.samples[i] == w.samples[i + 1];
  }
  EXPECT_TRUE(same);
  // 9830 is 30% of the full scale of 32767, reached by a voice at volume 1 with the generator's
  // default volume.
  EXPECT_NEAR(peak, 9830, 1);

  // Loud voices in phase are limited to full scale, not clipped: four at full volume sound as
  // one, and 2,000 quiet ones keep their sine shape (a clipped sum sits at full scale).
  const auto loud = gen.with_volume(1.0f);
  const AudioAttributes full{0.75f, 1.0f, 0, Instrument::DeepBass};
  ASSERT_FALSE(loud.export_soundscape(dir / "single.wav", {{"v", full}}, 0.1f));
  std::vector<std::pair<std::string, AudioAttributes>> four(4, {"v", full});
  ASSERT_FALSE(loud.export_soundscape(dir / "four.wav", four, 0.1f));
  const Wav single = read_wav(dir / "single.wav"), c = read_wav(dir / "four.wav");
  ASSERT_EQ(c.samples.size(), single.samples.size());
  for (std::size_t i = 0; i < c.samples.size(); ++i) ASSERT_NEAR(c.samples[i], single.samples[i], 1) << i;
  std::vector<std::pair<std::string, AudioAttributes>> many(2000, {"v", AudioAttributes{0.75f, 0.5f, 0, Instrument::DeepBass}});
  ASSERT_FALSE(gen.export_soundscape(dir / "many.wav", many, 0.1f));
  const Wav m = read_wav(dir / "many.wav");
  // A sine touches full scale only briefly at its crests, while a clipped sum would stay there for
  // most of each period; hence the limit of one sample in twenty.
  const auto at_full = std::count_if(m.samples.begin(), m.samples.end(), [](std::int16_t v) { return std::abs(v) == 32767; });
  EXPECT_LT(at_full, static_cast<std::ptrdiff_t>(m.samples.size() / 20)) << "clipped";
  // The limiter must not overdo it either: the peak still has to come close to 32767.
  EXPECT_GE(*std::max_element(m.samples.begin(), m.samples.end()), 32700);

  // Drums only at the start; no voices and zero length give silence and an empty data chunk.
  ASSERT_FALSE(gen.export_soundscape(dir / "drums.wav", {{"d", {0.5f, 1.0f, 0, Instrument::RhythmicDrums}}}, 1.0f));
  Wav d = read_wav(dir / "drums.wav");
  std::int16_t late = 0;
  // Index 2 * 24000 is frame 24,000, half a second in. From there on the drum must be below 1% of
  // the usual peak, about 98.
  for (std::size_t i = 2 * 24000; i < d.samples.size(); ++i) late = std::max<std::int16_t>(late, std::abs(d.samples[i]));
  EXPECT_LT(late, 0.01 * 9830);
  ASSERT_FALSE(gen.export_soundscape(dir / "silent.wav", {}, 0.5f));
  Wav s = read_wav(dir / "silent.wav");
  EXPECT_EQ(s.samples.size(), 48000u);
  EXPECT_TRUE(std::all_of(s.samples.begin(), s.samples.end(), [](std::int16_t v) { return v == 0; }));
  // A negative length counts as zero and is not an error.
  ASSERT_FALSE(gen.export_soundscape(dir / "empty.wav", {}, -1.0f));
  EXPECT_TRUE(read_wav(dir / "empty.wav").samples.empty());
  EXPECT_EQ(gen.with_volume(2.0f).volume, 1.0f);
  EXPECT_EQ(gen.with_volume(-1.0f).volume, 0.0f);
}

TEST_F(WavExportTest, RefusedExportsWriteNothing) {
  struct Case {
    AudioFileGenerator gen;
    float seconds;
  };
  // The longest export at 48 kHz is 60 s, as 60 * 48,000 = 2,880,000 frames; 61 s gives 2,928,000.
  const Case cases[] = {{AudioFileGenerator(), 61.0f},             // over 2,880,000 frames
                        {AudioFileGenerator(0), 1.0f},             // rate 0
                        {AudioFileGenerator(400000), 1.0f},        // over 384 kHz
                        {AudioFileGenerator(48000, 16, 3), 1.0f}};  // three channels
  for (const auto& c : cases) {
    auto err = c.gen.export_soundscape(dir / "refused.wav", {}, c.seconds);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, AudioExportError::Kind::FileCreate);
    // rfind with position 0 is a prefix test; the reason after the dash is left open.
    EXPECT_EQ(err->display().rfind("Failed to create WAV file: " + (dir / "refused.wav").string() + " - ", 0), 0u);
  }
  // Refusal has to come before the file is created, or an empty refused.wav would be left here.
  EXPECT_TRUE(fs::is_empty(dir));
  // Missing parent directories are not created; the export fails instead.
  auto missing = AudioFileGenerator().export_soundscape(dir / "no" / "such" / "x.wav", {}, 1.0f);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, AudioExportError::Kind::FileCreate);
  EXPECT_EQ(AudioExportError({AudioExportError::Kind::Io, "p", "disk full"}).display(), "WAV file I/O error: disk full");
}

TEST(VoiceTest, Waveforms) {
  // pitch 0.5 gives 450 Hz; a quarter period in.
  float t = 1.0f / 450.0f / 4.0f;
  // A quarter period in, the sine is at its crest, the chimes' wave crosses zero, the strings'
  // ramp is at 2 * 0.25 - 1 = -0.5 and the synth is in its high half. The drum returns the last
  // argument unchanged.
  EXPECT_NEAR(voice_value(Instrument::DeepBass, 0.5f, t, 0), 1.0f, 1e-3);
  EXPECT_NEAR(voice_value(Instrument::LightChimes, 0.5f, t, 0), 0.0f, 1e-3);
  EXPECT_NEAR(voice_value(Instrument::SustainedStrings, 0.5f, t, 0), -0.5f, 1e-3);
  EXPECT_EQ(voice_value(Instrument::HighSynth, 0.5f, t, 0), 1.0f);
  EXPECT_EQ(voice_value(Instrument::RhythmicDrums, 0.5f, t, 0.25f), 0.25f);
}

}  // namespace
}  // namespace orvane::paint
