// Charts through every modality as a person and a peer meet them: text that cannot break the
// markup or the terminal, labels that do not collide, colours that can be read.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/render/audio_haptic_compiler.hpp"
#include "orvane/render/description_compiler.hpp"
#include "orvane/render/export_page.hpp"
#include "orvane/render/provenance.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/render/terminal_compiler.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::render {
namespace {

using scene::Primitive;

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0; }

/// Runs `command` on `text` written to a temporary file; true when it exits 0.
bool passes(const std::string& command, const std::string& text, const std::string& name) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  const bool ok = std::system((command + " " + path + " > /dev/null 2>&1").c_str()) == 0;
  std::remove(path.c_str());
  return ok;
}

std::string svg_of(const scene::SceneGraph& g) {
  return std::string(SvgCompiler{}.compile(g).get_if<ModalityOutput::Svg>()->bytes.view());
}

/// Characters XML cannot hold: C0 controls other than tab and line ends, U+FFFE, U+FFFF.
bool holds_xml_invalid(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return text.find("\uFFFE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos;
}

/// Controls and bidirectional overrides, which act on a terminal printing the text.
bool holds_raw_control(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return text.find("\u202E") != std::string_view::npos || text.find("\u2066") != std::string_view::npos;
}

TEST(HostileText, EveryModalityStaysValidAndInert) {
  const std::vector<std::string> texts = {
      "\x1b[31mred\x1b[0m", "left\u202Eright", "a\xEF\xBF\xBF" "b", "x]]>y", "<script>alert(1)</script>",
      std::string("nul\0one\x01\x1f", 11), "cut \xE2\x82", "bell\x07 del\x7F", "isolate\u2066x\u2069",
  };
  const bool xmllint = have("xmllint");
  for (const std::string& t : texts) {
    scene::SceneGraph g;
    scene::SceneNode n("n");
    n.label = t;
    n.primitives.push_back(Primitive::Text{10.0, 10.0, t, 12.0, scene::Color{0, 0, 0, 1}, scene::AnchorPoint::TopLeft,
                                           false, false, t});
    n.primitives.push_back(scene::prim::Point{20.0, 20.0, 3.0, scene::Color{0, 0, 0, 1}, std::nullopt, t});
    g.add_to_root(std::move(n));

    const std::string svg = svg_of(g);
    EXPECT_FALSE(holds_xml_invalid(svg)) << t;
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    if (xmllint) {
      EXPECT_TRUE(passes("xmllint --noout", svg, "hostile.svg")) << t;
      EXPECT_TRUE(passes("xmllint --noout", wrap_svg_in_html(svg), "hostile.html")) << t;
    }

    const auto grid = TerminalCompiler{}.compile(g).get_if<ModalityOutput::Terminal>()->rows;
    for (const auto& row : grid) {
      for (const char32_t c : row) {
        EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\u202E' || c == U'\u2066') << t;
      }
    }
    const auto description = DescriptionCompiler{}.compile(g).get_if<ModalityOutput::Description>()->bytes;
    EXPECT_FALSE(holds_raw_control(description.view())) << t;
  }
  // Well-formed text outside ASCII is kept as it is.
  scene::SceneGraph g;
  g.get_mut("root")->primitives.push_back(Primitive::Text{0, 0, "Größe \u00b5s \u6e29\u5ea6 \U0001F600 \uFFFD", 12.0,
                                                          scene::Color{0, 0, 0, 1}, scene::AnchorPoint::TopLeft, false,
                                                          false, std::nullopt});
  EXPECT_NE(svg_of(g).find(">Größe \u00b5s \u6e29\u5ea6 \U0001F600 \uFFFD</text>"), std::string::npos);
}

// Higher values sound higher: numpy finds the peak frequency of each tone rising with the data.
TEST(Sonification, RisingValuesGiveRisingFrequencies) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2> /dev/null") != 0) GTEST_SKIP() << "python3-numpy missing";
  compiler::Rows rows;
  for (const double y : {1.0, 3.0, 4.0, 8.0, 9.5}) rows.push_back({{"x", rows.size()}, {"y", y}});
  compiler::GrammarExpr e = compiler::GrammarExpr{}.with_x("x").with_y("y");
  e.geometry = compiler::GeometryType::Point;
  const auto params = AudioCompiler{}.params(compiler::GrammarCompiler::compile(e, rows));
  ASSERT_EQ(params.size(), rows.size());
  const auto samples = AudioSynthesizer{8000}.synthesize_all(params);
  const std::string path = ::testing::TempDir() + "sonified.f32";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  const std::string script =
      "/usr/bin/python3 -c \"import numpy as n,sys; d=n.fromfile(sys.argv[1],dtype='<f4').reshape(5,-1); "
      "f=[n.fft.rfftfreq(d.shape[1],1/8000)[n.argmax(n.abs(n.fft.rfft(t)))] for t in d]; "
      "sys.exit(0 if all(a<b for a,b in zip(f,f[1:])) else print(f) or 1)\" ";
  EXPECT_EQ(std::system((script + path).c_str()), 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvane::render
