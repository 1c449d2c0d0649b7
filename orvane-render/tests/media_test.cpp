// Soundscapes, audio synthesis and pixel provenance, with independent checks by numpy and by
// rsvg-convert painting the SVG output.
#include <cmath>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "orvane/core/serial/source.hpp"
#include "orvane/render/provenance.hpp"
#include "orvane/render/soundscape.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "scene_text.hpp"

#ifdef ORVANE_HAVE_CAIRO
#include <cairo.h>
#include "orvane/testing/temp_dir.hpp"
#endif

namespace orvane::render {
namespace {

// One layer at 1 Hz, sampled 4 times a second for one second, gives exactly one cycle in four
// frames, at phases 0, 0.25, 0.5 and 0.75. With amplitude and master at 1, the samples show the
// bare waveform times the pan gain.
Soundscape one_layer(const char* waveform, double pan = 0, double master = 1) {
  return read_soundscape_json(std::string(R"~({"name":"x","duration_secs":1,"sample_rate":4,"master_amplitude":)~") +
                              std::to_string(master) + R"~(,"layers":[{"id":"a","waveform":")~" + waveform +
                              R"~(","frequency":1,"amplitude":1,"duration_secs":1,"pan":)~" + std::to_string(pan) +
                              "}]}");
}

// Pan splits a layer into gains (1 - pan) / 2 on the left and (1 + pan) / 2 on the right. At pan 0
// the sawtooth's -1, -0.5, 0, 0.5 is therefore halved in both channels, and at pan -1 the triangle
// is whole on the left and silent on the right. Pan 3 acts as pan 1, so the right gain stays 1
// instead of becoming 2.
TEST(Soundscape, WaveformsPanAndClamp) {
  struct Case {
    const char* waveform;
    double pan;
    std::vector<float> left, right;
  } cases[] = {
      {"square", 0, {0.5, 0.5, -0.5, -0.5}, {0.5, 0.5, -0.5, -0.5}},
      {"sawtooth", 0, {-0.5, -0.25, 0, 0.25}, {-0.5, -0.25, 0, 0.25}},
      {"triangle", -1, {-1, 0, 1, 0}, {0, 0, 0, 0}},
      {"square", 3, {0, 0, 0, 0}, {1, 1, -1, -1}},
  };
  for (const Case& c : cases) {
    const StereoSamples s = synthesize_soundscape(one_layer(c.waveform, c.pan));
    EXPECT_EQ(s.left, c.left) << c.waveform;
    EXPECT_EQ(s.right, c.right) << c.waveform;
    EXPECT_EQ(s.sample_rate, 4u);
  }
  // Two layers summing past full scale are clamped to exactly 1.
  Soundscape loud = one_layer("square", 0, 1);
  loud.layers.push_back(loud.layers[0]);
  // Each layer gives 1.5 x 0.5 = 0.75 at centre pan, so the sum before clamping is 1.5.
  loud.layers[0].amplitude = loud.layers[1].amplitude = 1.5;
  EXPECT_EQ(synthesize_soundscape(loud).left[0], 1.0f);
  // Offsets past the end contribute nothing; a long layer is cut.
  Soundscape late = one_layer("square");
  late.layers[0].offset_secs = 5;
  EXPECT_EQ(synthesize_soundscape(late).left, std::vector<float>(4, 0.0f));
  // Half a second is frame 2 of 4, which leaves two frames of the 100-second layer. They are +0.5
  // because the wave begins at the layer's own start; counted from the start of the soundscape,
  // they would lie in the negative half of the square.
  late.layers[0].offset_secs = 0.5;
  late.layers[0].duration_secs = 100;
  EXPECT_EQ(synthesize_soundscape(late).left, (std::vector<float>{0, 0, 0.5, 0.5}));

  Soundscape noise = one_layer("white_noise");
  noise.layers.push_back(noise.layers[0]);
  // Two layers panned fully left at half master give the average of their first samples. Dividing
  // by 2^64 maps an unsigned 64-bit value onto 0 to 1, here about 0.078, and 2x - 1 then gives
  // about -0.844.
  noise.master_amplitude = 0.5;
  noise.layers[0].pan = noise.layers[1].pan = -1;
  EXPECT_FLOAT_EQ(synthesize_soundscape(noise).left[0], static_cast<float>(2.0 * (1442695040888963407.0 / 18446744073709551616.0) - 1.0));

  // The channels differ in length on purpose: both conversions stop at the shorter one, so the
  // left channel's 2 is dropped. Mono is the mean, (1 + 3) / 2 = 2.
  const StereoSamples pair{{1, 2}, {3}, 4};
  EXPECT_EQ(pair.interleaved(), (std::vector<float>{1, 3}));
  EXPECT_EQ(pair.mono(), (std::vector<float>{2}));
}

TEST(Soundscape, ReaderDefaultsAndErrors) {
  const Soundscape s = read_soundscape_json(R"~({"name":"x","duration_secs":1,"layers":[]})~");
  EXPECT_EQ(s.master_amplitude, 0.8);
  EXPECT_EQ(s.sample_rate, 44100u);
  const StereoSamples out = synthesize_soundscape(s);
  EXPECT_EQ(out.left, std::vector<float>(44100, 0.0f));
  // Objects may also come as arrays in field order with the trailing fields left out, and a
  // waveform may be written as a one-key object holding null.
  EXPECT_EQ(read_soundscape_json(R"~(["x",1,[["a",{"sine":null},2,1,1]]])~").layers[0].waveform, Waveform::Sine);
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"~({"name":"x","duration_secs":1,"layers":[{"id":"a","waveform":"noise","frequency":1,"amplitude":1,"duration_secs":1}]})~",
       "unknown variant `noise`, expected one of `sine`, `square`, `sawtooth`, `triangle`, `white_noise`"},
      {R"~({"name":"x","layers":[]})~", "missing field `duration_secs`"},
      {R"~({"name":"x","name":"y","duration_secs":1,"layers":[]})~", "duplicate field `name`"},
      {R"~(["x",1])~", "invalid length 2, expected struct Soundscape with 5 elements"},
  };
  // The failure line is reached only when the reader accepts the text. The message is searched for
  // as a part of what(), so text around it does not matter.
  for (const Case& c : cases) {
    try {
      read_soundscape_json(c.text);
      ADD_FAILURE() << c.text;
    } catch (const core::serial::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A 10^12-second soundscape is refused by the check and rendered no longer than the cap;
// sums near the top do not wrap.
TEST(Soundscape, LimitsBoundTheRendering) {
  Soundscape huge = read_soundscape_json(
      R"~({"name":"x","duration_secs":1e12,"layers":[{"id":"a","waveform":"sine","frequency":1,"amplitude":1,"duration_secs":1e300,"offset_secs":1e300}]})~");
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(check_soundscape_limits(huge));
  EXPECT_NE(check_soundscape_limits(huge)->find("8388608 frames"), std::string::npos);
  // Synthesis keeps to the cap by itself, without relying on the caller to run the check first.
  // The layer's offset of 1e300 seconds lies far beyond the end, so the first frame is silent.
  const StereoSamples s = synthesize_soundscape(huge);
  EXPECT_EQ(s.left.size(), kMaxSoundscapeFrames);
  EXPECT_EQ(s.left[0], 0.0f);
  // Each step brings the previous excess back within bounds before it breaks the next limit, so
  // the message found belongs to that limit alone. The one layer left at the end still has a
  // duration and an offset of 1e300 and passes: the check does not refuse a layer for running past
  // the end.
  huge.duration_secs = 1;
  huge.sample_rate = 192'001;
  EXPECT_NE(check_soundscape_limits(huge)->find("192000"), std::string::npos);
  huge.sample_rate = 8;
  huge.layers.resize(65);
  EXPECT_NE(check_soundscape_limits(huge)->find("64 layers"), std::string::npos);
  huge.layers.resize(1);
  EXPECT_FALSE(check_soundscape_limits(huge));
  // NaN and negative times count as no frames, and a product too large for 64 bits saturates.
  // Converting such doubles directly to an unsigned integer would be undefined behaviour.
  EXPECT_EQ(frames_of(std::nan(""), 10), 0u);
  EXPECT_EQ(frames_of(-1, 10), 0u);
  EXPECT_EQ(frames_of(1e300, 10), UINT64_MAX);
}

// Chunks, offsets and fades against the sample formula evaluated directly, sample for sample:
// the long layer starts off the chunk grid and is cut at the end, fading in and out.
TEST(Soundscape, SineMatchesTheDirectFormula) {
  // The sample rate is left at its default, which has to agree with the 44100 written out in the
  // formula below.
  Soundscape sc;
  sc.name = "x";
  sc.duration_secs = 3.05;
  sc.master_amplitude = 0.9;
  sc.layers = {{"a", Waveform::Sine, 1234.5, 0.7, 4, 0.3, 0.25, 0.5, 0.1001}, {"b", Waveform::Sine, 97, 0.4, 3.05}};
  const StereoSamples out = synthesize_soundscape(sc);
  const std::uint64_t total = frames_of(sc.duration_secs, 44100);
  ASSERT_EQ(out.left.size(), total);
  std::vector<double> L(total), R(total);
  for (const SoundLayer& l : sc.layers) {
    // n is the length after the cut at the end of the soundscape. The subtraction is unsigned, so
    // a layer used here has to start before the end.
    const std::uint64_t start = frames_of(l.offset_secs, 44100), n = std::min(total, start + frames_of(l.duration_secs, 44100)) - start;
    const double fi = static_cast<double>(frames_of(l.fade_in_secs, 44100)), fo = static_cast<double>(frames_of(l.fade_out_secs, 44100));
    for (std::uint64_t i = 0; i < n; ++i) {
      const double di = static_cast<double>(i), r = static_cast<double>(n - i);
      // The fade-in starts from exactly 0. The fade-out counts back from the cut end, not from the
      // requested 4 seconds; r falls from n to 1, so the last frame still has 1 / fo of the level.
      // Where the two fades overlap, they multiply.
      double e = di < fi ? di / fi * l.amplitude : l.amplitude;
      if (r < fo) e *= r / fo;
      // The order of the operations matters: multiplying by the frequency before dividing by 44100
      // can round differently, and the comparison at the end allows no difference at all.
      const double s = e * std::sin(6.283185307179586 * (di / 44100.0 * l.frequency));
      L[start + i] += (1 - l.pan) * 0.5 * s;
      R[start + i] += (1 + l.pan) * 0.5 * s;
    }
  }
  double worst = 0;
  for (std::uint64_t k = 0; k < total; ++k) {
    // Layers are summed in double and narrowed to float once, after the master amplitude;
    // narrowing each layer would change the last bits. The formula needs no clamp, since a channel
    // cannot exceed 0.7 + 0.2 here.
    worst = std::max(worst, std::abs(out.left[k] - static_cast<double>(static_cast<float>(L[k] * 0.9))));
    worst = std::max(worst, std::abs(out.right[k] - static_cast<double>(static_cast<float>(R[k] * 0.9))));
  }
  EXPECT_EQ(worst, 0.0);
}

// numpy finds the layer's frequency at the spectrum peak and the pan gains in the channel levels.
TEST(Soundscape, SineLayerCheckedByNumpy) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2> /dev/null") != 0) GTEST_SKIP() << "python3-numpy missing";
  const Soundscape sc = read_soundscape_json(
      R"~({"name":"x","duration_secs":1,"sample_rate":8000,"master_amplitude":1,"layers":[{"id":"a","waveform":"sine","frequency":440,"amplitude":0.8,"duration_secs":1,"pan":0.5}]})~");
  const auto samples = synthesize_soundscape(sc).interleaved();
  const std::string path = orvane::testing::scratch_path("render_sine.f32");
  // The floats are written in the host's byte order and the script reads them as little-endian, so
  // the test assumes a little-endian host.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  // 8000 frames at 8000 Hz put the spectrum's bins 1 Hz apart, so 440 falls on a bin. Pan 0.5
  // gives gains 0.25 and 0.75, hence peaks of 0.8 x 0.25 = 0.2 and 0.8 x 0.75 = 0.6. print returns
  // None, so a mismatch prints the values and exits with 1.
  const std::string script =
      "/usr/bin/python3 -c \"import numpy as n,sys; d=n.fromfile(sys.argv[1],dtype='<f4').reshape(-1,2); "
      "f=n.fft.rfftfreq(len(d),1/8000)[n.argmax(n.abs(n.fft.rfft(d[:,1])))]; "
      "l,r=n.abs(d).max(axis=0); ok=abs(f-440)<1 and abs(l-0.2)<1e-3 and abs(r-0.6)<1e-3; "
      "sys.exit(0 if ok else print(f,l,r) or 1)\" ";
  EXPECT_EQ(std::system((script + path).c_str()), 0);
  std::remove(path.c_str());
}

TEST(AudioSynthesizer, SamplesAndProvenance) {
  const AudioSynthesizer synth{8000};
  const scene::AudioParam p{440, 0.5, 0, 0.5};
  EXPECT_EQ(synth.synthesize(p).size(), 4000u);
  EXPECT_EQ(synth.synthesize({440, 0.5, 0, -1}).size(), 0u);
  // The tone is a single channel at full amplitude, with no pan gain: frame 5 is 0.275 of a turn
  // in, giving about 0.494.
  EXPECT_FLOAT_EQ(synth.synthesize(p)[5], static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 440 * 5 / 8000.0)));
  const auto [samples, map] = synthesize_with_provenance(synth, {p, p}, {"a"});
  EXPECT_EQ(samples.size(), 8000u);
  ASSERT_EQ(map.entries.size(), 2u);
  // An entry covers its start but not its end: frame 4000 already belongs to the second tone, and
  // frame 8000 to none.
  EXPECT_EQ(map.entries[0], (AudioProvenanceEntry{0, 4000, "a", 0, 440, 0.5}));
  EXPECT_EQ(map.query(4000), &map.entries[1]);
  EXPECT_EQ(map.query(8000), nullptr);
  // Ten million seconds stop at the cap instead of allocating gigabytes.
  EXPECT_EQ(AudioSynthesizer{192000}.synthesize_all({{1, 1, 0, 1e7}, {1, 1, 0, 1e7}}).size(), kMaxSoundscapeFrames);
}

TEST(Provenance, CoverageAndComparisons) {
  using testing::root_with;
  // The centres of the four pixels around (5, 5) are about 0.71 away, inside the radius of 1; the
  // next nearest are about 1.58 away.
  ProvenanceBuffer b = ProvenanceRenderer::render(root_with(R"~({"Point":{"x":5,"y":5,"radius":1,"data_id":"p"}})~"), 10, 10);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
  for (std::uint32_t r = 0; r < 10; ++r)
    for (std::uint32_t c = 0; c < 10; ++c)
      if (b.at(c, r)) covered.emplace_back(c, r);
  EXPECT_EQ(covered, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 4}, {5, 4}, {4, 5}, {5, 5}}));

  ProvenanceBuffer f = ProvenanceBuffer::create(4, 4);
  // The rectangle spans x 0.5 to 2.5 and y 0.5 to 1.7. Columns 0 and 1 of rows 0 and 1 are marked,
  // while column 2 is not, though the rectangle reaches into it.
  ProvenanceRenderer::fill_rect(f, 0.5, 0.5, 2.0, 1.2, {"n", "d", 0, 0, 0});
  EXPECT_EQ(verify_region(f, {0, 0, 2, 2}, "d"), (RegionCheck{0, 4, true}));
  // A region reaching far past the buffer is cut to its 16 pixels. Likewise, a pixel outside
  // counts as one without data, so expecting no id there holds.
  EXPECT_EQ(verify_region(f, {0, 0, UINT32_MAX, UINT32_MAX}, "d").examined, 16u);
  EXPECT_TRUE(verify_region(ProvenanceBuffer::create(3, 3), {0, 0, 3, 3}, std::nullopt).passed);
  EXPECT_TRUE(verify_pixel(f, 99, 99, std::nullopt));
  EXPECT_FALSE(verify_pixel(f, 2, 0, "d"));

  EXPECT_TRUE(pixel_diff(b, ProvenanceRenderer::render(root_with(R"~({"Point":{"x":5,"y":5,"radius":1,"data_id":"p"}})~"), 10, 10)).empty());
  EXPECT_EQ(pixel_diff(ProvenanceBuffer::create(10, 10), ProvenanceBuffer::create(5, 20)).size(), 0u);
  EXPECT_EQ(pixel_diff(b, ProvenanceBuffer::create(5, 20)).size(), 2u);  // (4, 4), (4, 5) of the 5 x 10 overlap
  // A request for 25 million pixels gives a buffer without pixels instead of a large allocation.
  EXPECT_EQ(ProvenanceBuffer::create(5000, 5000).pixels.size(), 0u);
}

#ifdef ORVANE_HAVE_CAIRO
// rsvg-convert paints the data marks where the provenance buffer places them.
TEST(Provenance, RsvgPaintsMarksWhereProvenanceSays) {
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert missing";
  using testing::node;
  const auto scene = testing::scene_of(
      node("root", R"~({"Rect":{"x":100,"y":100,"width":200,"height":100,"fill":[1,0,0,1],"corner_radius":0,"data_id":"bar"}})~",
           "\"n\"") +
      "," + node("n", R"~({"Point":{"x":0,"y":0,"radius":30,"fill":[0,0,1,1],"data_id":"dot"}})~", "",
                 "[1,0,600,0,1,400]"));
  const std::string svg_path = orvane::testing::scratch_path("render_paint.svg"), png_path = svg_path + ".png";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before rsvg-convert opens it.
  std::ofstream(svg_path) << SvgCompiler{}.compile(scene).get_if<ModalityOutput::Svg>()->bytes.view();
  ASSERT_EQ(std::system(("rsvg-convert -w 800 -h 600 -o " + png_path + " " + svg_path).c_str()), 0);
  cairo_surface_t* png = cairo_image_surface_create_from_png(png_path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  const ProvenanceBuffer prov = ProvenanceRenderer::render(scene, 800, 600);
  std::size_t checked = 0;
  for (std::uint32_t y = 0; y < 600; y += 7)
    for (std::uint32_t x = 0; x < 800; x += 7) {
      // The stride is in bytes and may exceed 4 x width, so the row is found in bytes before x is
      // added in pixels. The format is a native-endian 32-bit word with alpha on top, which the
      // shifts rely on.
      const auto* px = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;  // ARGB32
      const unsigned red = (*px >> 16) & 0xff, blue = *px & 0xff, alpha = *px >> 24;
      // No entry and an entry without a data id both become the empty string. x runs up to 798, so
      // the neighbour check also asks for column 800, one past the last.
      const auto id_at = [&](std::uint32_t cx, std::uint32_t cy) {
        const PixelProvenance* p = prov.at(cx, cy);
        return p && p->data_id ? *p->data_id : std::string();
      };
      const std::string id = id_at(x, y);
      // Edges are antialiased: look only where the neighbourhood agrees.
      if (x < 2 || y < 2 || id_at(x - 2, y - 2) != id || id_at(x + 2, y + 2) != id || id_at(x - 2, y + 2) != id ||
          id_at(x + 2, y - 2) != id)
        continue;
      // The margins leave room for small colour shifts. Elsewhere the alpha must be 0, so this
      // also fails if the SVG gains a background.
      if (id == "bar") EXPECT_TRUE(red > 200 && blue < 50) << x << "," << y;
      else if (id == "dot") EXPECT_TRUE(blue > 200 && red < 50) << x << "," << y;
      else EXPECT_EQ(alpha, 0u) << x << "," << y;
      ++checked;
    }
  // Without a lower bound the test would pass even if the neighbour check skipped every sample.
  EXPECT_GT(checked, 9000u);  // of 9804 samples
  cairo_surface_destroy(png);
  std::remove(svg_path.c_str());
  std::remove(png_path.c_str());
}
#endif

}  // namespace
}  // namespace orvane::render
