// The render methods of `orvane server` over its Unix socket: a scene stored over JSON-RPC comes
// back as SVG that xmllint accepts and rsvg-convert paints where the provenance buffer puts the
// marks, as terminal text and a description; a soundscape comes back as a WAV file that numpy
// measures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "orvane/render/provenance.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/testing/background_process.hpp"
#include "run_orvane.hpp"

#ifdef ORVANE_HAVE_CAIRO
#include <cairo.h>
#endif

namespace orvane::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A red bar at the root and a blue dot placed by its node's translation; the texture id would
// open attributes if written raw.
const char* const kScene = R"~({"nodes":{
  "root":{"id":"root","transform":[1,0,0,0,1,0],"children":["n"],"opacity":1,"visible":true,"primitives":[
    {"Rect":{"x":100,"y":100,"width":200,"height":100,"fill":[1,0,0,1],"corner_radius":0,"data_id":"bar"}},
    {"Texture":{"texture_id":"t\" onload=\"x","x":700,"y":20,"width":1,"height":1,"opacity":1}}]},
  "n":{"id":"n","transform":[1,0,600,0,1,400],"children":[],"opacity":1,"visible":true,"primitives":[
    {"Point":{"x":0,"y":0,"radius":30,"fill":[0,0,1,1],"data_id":"dot"}}]}},
  "root_id":"root","camera":null})~";

// Asks the shell, whose exit status is 0 only when the tool is found on the PATH of the test run
// itself, not on the sandbox's. Tests that need an outside tool call it first and skip when it is
// absent.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// Gives each test its own server process, on a socket inside its own sandbox. The calls of one
// test reach the same process, so a scene stored under a session id by one call can be exported by
// a later one, while nothing carries over to the next test.
class RenderServer : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = fs::path(box_.runtime_dir()) / "orvane-render.sock";
    run_ = std::make_unique<testing::BackgroundProcess>(
        ORVANE_BINARY, std::vector<std::string>{"server", "--socket", socket_.string()}, box_.env(),
        box_.dir().file("err.log"));
    // Connecting has to wait for this log line, because the process starts asynchronously and the
    // socket may not accept connections before it.
    ASSERT_TRUE(run_->wait_for_log("JSON-RPC server listening: " + socket_.string())) << run_->err();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, so the pointer can still be null here. When
    // a server was started, its exit status after the interrupt is checked too, so a bad shutdown
    // fails the test.
    if (run_) {
      EXPECT_EQ(run_->interrupt(), 0) << run_->err();
    }
  }
  struct Call {
    std::string method;
    json params;
  };
  // One request line per call, in order, each answered by one line.
  std::vector<json> call(const std::vector<Call>& calls) {
    // Numbers the requests from 1 and joins them into one string. dump() without an indent escapes
    // line breaks inside strings, so a request cannot spread over two lines.
    std::string lines;
    int id = 0;
    for (const Call& c : calls)
      lines += json{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", c.method}, {"params", c.params}}.dump() + "\n";
    std::vector<json> out;
    // Answers are collected in the order they arrive and their ids are not compared, so tests that
    // read r[i] as the answer to the i-th call rely on the server answering in order.
    for (const auto& line : testing::exchange_lines(testing::connect_unix_socket(socket_), {lines}))
      out.push_back(json::parse(line));
    return out;
  }
  // The stream is a temporary that is closed at the end of its statement, so the content is on
  // disk before the path is handed to another program. Using a name twice in one test overwrites
  // the earlier file.
  std::string file(const std::string& name, const std::string& content) const {
    const std::string path = box_.dir().file(name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Members are destroyed in reverse order, so the process handle goes before the sandbox that
  // holds its socket and log.
  Sandbox box_;
  fs::path socket_;
  std::unique_ptr<testing::BackgroundProcess> run_;
};

TEST_F(RenderServer, StoredSceneExportsAsSvgTerminalAndDescription) {
  // The first call stores the scene and the other three read it back through session "s", so it
  // has to stay first.
  const auto r = call({{"visualization.render.scene", {{"session_id", "s"}, {"scene", json::parse(kScene)}}},
                       {"visualization.export", {{"session_id", "s"}, {"format", "svg"}}},
                       {"visualization.export", {{"session_id", "s"}, {"format", "terminal"}}},
                       {"visualization.export", {{"session_id", "s"}, {"format", "description"}}}});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["result"]["status"], "scene_stored") << r[0];
  EXPECT_EQ(r[0]["result"]["nodes_accepted"], 2);
  ASSERT_EQ(r[1]["result"]["format"], "svg") << r[1];
  const std::string svg = r[1]["result"]["content"];
  // The quotes in the texture id must arrive as &quot;, which keeps the whole id inside one
  // attribute instead of adding an onload attribute.
  EXPECT_NE(svg.find("data-texture-id=\"t&quot; onload=&quot;x\""), std::string::npos) << svg;

  // The dot's node translation reaches the terminal cell of (600, 400) on the 120 x 40 grid.
  ASSERT_EQ(r[2]["result"]["format"], "terminal") << r[2];
  // The terminal content is itself JSON text, an array with one string per row, so it is parsed a
  // second time.
  const json rows = json::parse(r[2]["result"]["content"].get<std::string>());
  ASSERT_EQ(rows.size(), 40u);
  // On an 800 x 600 scene, x 600 gives column 600 / 800 * 120 = 90 and y 400 gives row 400 / 600 *
  // 40 = 26.67, cut to 26. find() counts bytes, which equals the column only while the cells
  // before the dot hold one-byte characters.
  EXPECT_EQ(rows[26].get<std::string>().find("\u25CF"), 90u) << rows[26];
  ASSERT_EQ(r[3]["result"]["format"], "description") << r[3];
  EXPECT_EQ(r[3]["result"]["content"].get<std::string>().rfind("Scene with 2 nodes and 3 primitives.", 0), 0u)
      << r[3]["result"]["content"];

  // A skip leaves the test at once, so the checks that need no outside tool come before it.
  if (!have("xmllint")) GTEST_SKIP() << "xmllint missing";
  const std::string svg_path = file("scene.svg", svg);
  EXPECT_EQ(std::system(("xmllint --noout " + svg_path).c_str()), 0);
#ifdef ORVANE_HAVE_CAIRO
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert missing";
  const std::string png_path = svg_path + ".png";
  ASSERT_EQ(std::system(("rsvg-convert -w 800 -h 600 -o " + png_path + " " + svg_path).c_str()), 0);
  cairo_surface_t* png = cairo_image_surface_create_from_png(png_path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  // The expected picture is computed in the test process from the same scene text. Its size must
  // match the 800 x 600 given to rsvg-convert, so that one x, y names the same pixel in both.
  const render::ProvenanceBuffer prov = render::ProvenanceRenderer::render(scene::read_scene_json(kScene), 800, 600);
  const auto id_at = [&](std::uint32_t x, std::uint32_t y) {
    // A pixel without a mark and a mark without a data id both give an empty string. The texture
    // has no data id, but its single pixel at (700, 20) is never sampled, since the loops visit
    // only coordinates that leave 2 when divided by 5.
    const render::PixelProvenance* p = prov.at(x, y);
    return p && p->data_id ? *p->data_id : std::string();
  };
  std::size_t bar = 0, dot = 0, empty = 0;
  // Starting at 2 and ending at 597 and 797 keeps the neighbours two pixels away inside the image,
  // and keeps the unsigned subtraction from wrapping below zero.
  for (std::uint32_t y = 2; y < 598; y += 5)
    for (std::uint32_t x = 2; x < 798; x += 5) {
      const std::string id = id_at(x, y);
      // Edges are antialiased: look only where the neighbourhood agrees.
      if (id_at(x - 2, y - 2) != id || id_at(x + 2, y + 2) != id || id_at(x - 2, y + 2) != id || id_at(x + 2, y - 2) != id)
        continue;
      // The stride counts bytes, so the row offset is added before the cast to 32-bit pixels.
      // Cairo stores premultiplied colour, which changes nothing for the fully opaque or fully
      // clear pixels expected here.
      const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];  // ARGB32
      const unsigned red = (px >> 16) & 0xff, blue = px & 0xff, alpha = px >> 24;
      const bool painted = id == "bar"   ? red > 200 && blue < 50 && alpha == 255
                           : id == "dot" ? blue > 200 && red < 50 && alpha == 255
                                         : alpha == 0;
      EXPECT_TRUE(painted) << "'" << id << "' at " << x << "," << y << ": " << std::hex << px;
      (id == "bar" ? bar : id == "dot" ? dot : empty) += painted;
    }
  EXPECT_GT(bar, 700u);  // 200 x 100 pixels, one in 25 looked at
  EXPECT_GT(dot, 80u);  // a disc of radius 30, its rim left out
  // The grid has 160 x 120 = 19200 points; about 800 fall on the bar and 113 on the dot. These
  // lower bounds stop the test from passing when the neighbourhood check discards nearly
  // everything.
  EXPECT_GT(empty, 15000u);
  cairo_surface_destroy(png);
#endif
}

TEST_F(RenderServer, SoundscapeAnswersAsWavWithItsFrequencyAndPan) {
  const json definition = json::parse(
      R"~({"name":"tone","duration_secs":1,"sample_rate":8000,"master_amplitude":1,"layers":[{"id":"a","waveform":"sine","frequency":440,"amplitude":0.8,"duration_secs":1,"pan":0.5}]})~");
  const auto r = call({{"audio.synthesize", {{"definition", definition}}},
                       {"audio.synthesize", {{"definition", definition}, {"format", "wav_base64"}}}});
  ASSERT_EQ(r.size(), 2u);
  // The whole object is compared, so an unrequested wav_base64 entry would fail here. num_samples
  // counts per channel: 1 s at 8000 Hz is 8000, not 16000 for the two channels.
  EXPECT_EQ(r[0]["result"], (json{{"channels", 2}, {"duration_secs", 1.0}, {"layers", 1}, {"num_samples", 8000}, {"sample_rate", 8000}}));
  ASSERT_TRUE(r[1]["result"].contains("wav_base64")) << r[1];
  if (std::system("/usr/bin/python3 -c 'import numpy' 2> /dev/null") != 0) GTEST_SKIP() << "python3-numpy missing";
  const std::string b64 = file("tone.b64", r[1]["result"]["wav_base64"].get<std::string>());
  // Peak of the spectrum at 440 Hz; channel peaks at the linear pan gains 0.25 and 0.75 of 0.8.
  const std::string script =
      "import base64,io,wave,sys,numpy as n\n"
      "w=wave.open(io.BytesIO(base64.b64decode(open(sys.argv[1]).read())))\n"
      "assert (w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())==(2,2,8000,8000)\n"
      "d=n.frombuffer(w.readframes(8000),dtype='<i2').reshape(-1,2)/32767.0\n"
      "f=n.fft.rfftfreq(len(d),1/8000)[n.argmax(n.abs(n.fft.rfft(d[:,1])))]\n"
      "l,r=n.abs(d).max(axis=0)\n"
      "sys.exit(0 if abs(f-440)<1 and abs(l-0.2)<1e-3 and abs(r-0.6)<1e-3 else print(f,l,r) or 1)\n";
  // One second of sound gives spectrum bins 1 Hz apart, so 440 Hz falls exactly on a bin. On a
  // mismatch print() returns None, so "or 1" makes the exit status 1 after the measured values are
  // shown.
  const std::string script_path = file("check_wav.py", script);
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script_path + " " + b64).c_str()), 0);
}

// A chart exported as HTML is shown at the size it was drawn for in a wide window and shrinks,
// keeping its proportions, to fit a narrow one: measured in chromium.
TEST_F(RenderServer, HtmlExportShowsTheChartAtItsOwnSizeAndShrinksToFit) {
  if (!have("node")) GTEST_SKIP() << "node missing";
  const json bar = {{"channel_type", "bar"}, {"id", "b"},  {"label", "Teams"}, {"categories", {"alpha", "beta", "gamma", "delta"}},
                    {"values", {3, 7, 2, 5}}, {"unit", "pts"}};
  // Seven copies of the same chart, told apart by the ids p0 to p6, make a dashboard wider than
  // the narrow window.
  json panels = json::array();
  for (int i = 0; i < 7; ++i) {
    json panel = bar;
    panel["id"] = "p" + std::to_string(i);
    panels.push_back(std::move(panel));
  }
  const auto r = call({{"visualization.render", {{"session_id", "bar"}, {"title", "Bars"}, {"bindings", {bar}}}},
                       {"visualization.export", {{"session_id", "bar"}, {"format", "html"}}},
                       {"visualization.render.dashboard", {{"session_id", "dash"}, {"title", "Dash"}, {"bindings", panels}}},
                       {"visualization.export", {{"session_id", "dash"}, {"format", "html"}}}});
  ASSERT_EQ(r.size(), 4u);
  ASSERT_EQ(r[1]["result"]["format"], "html") << r[1];
  ASSERT_EQ(r[3]["result"]["format"], "html") << r[3];
  const std::string bar_page = file("bar.html", r[1]["result"]["content"].get<std::string>());
  const std::string dash_page = file("dash.html", r[3]["result"]["content"].get<std::string>());
  const auto script = fs::path(ORVANE_SOURCE_DIR) / "tests/e2e/browser/export_page_size.js";
  const std::string out = box_.dir().file("sizes.txt").string();
  // Standard error goes to a separate file, so that the output file holds only lines to be parsed
  // and a failure can still quote the error text.
  const std::string command = "node '" + script.string() + "' 1400x900,390x844 '" + bar_page + "' '" + dash_page + "' > '" +
                              out + "' 2> '" + out + ".err'";
  if (std::system(command.c_str()) != 0) {
    std::ifstream err(out + ".err");
    FAIL() << command << "\n" << std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  }
  std::ifstream in(out);
  std::vector<json> shown;
  for (std::string line; std::getline(in, line);) {
    // The script can report that it is unable to measure; this is tested before parsing because
    // such a line is not JSON.
    if (line.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << line;
    shown.push_back(json::parse(line));
  }
  // Two pages in two window sizes give four measurements.
  ASSERT_EQ(shown.size(), 4u);
  for (const json& s : shown) {
    const double viewport = s["viewport"], own_width = s["own_width"], own_height = s["own_height"];
    const double width = s["width"], height = s["height"];
    ASSERT_GT(own_width, 0) << s;
    // A chart 300 wide stays at 300 in a 390 window, while one 1000 wide is shown at 390. The
    // ratio check then requires the height to shrink by the same factor.
    EXPECT_NEAR(width, std::min(own_width, viewport), 0.5) << s;
    EXPECT_NEAR(height / width, own_height / own_width, 0.01) << s;
    EXPECT_LE(s["page_width"].get<double>(), viewport) << s;
  }
  // The single chart is narrower than the phone: it stays at its own size there too.
  EXPECT_LT(shown[0]["own_width"].get<double>(), 390) << shown[0];
  // At least one chart must be wider than 390, or no measurement would exercise the shrinking.
  EXPECT_GT(shown[1]["own_width"].get<double>(), 390) << shown[1];
}

}  // namespace
}  // namespace orvane::e2e
