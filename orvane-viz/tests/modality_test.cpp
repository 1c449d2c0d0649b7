// Modality words to outputs, and the exported HTML page checked by an independent validator.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/viz/modality.hpp"

namespace orvane::viz {
namespace {

using nlohmann::json;

// Compiles a two-point chart and turns scenes into outputs by modality word, checking the name
// reported back, the JSON type of the output and its size. The same chart is exported as an HTML
// page and given to the external tidy program. An empty scene stands beside the chart where the
// size of the output grid matters rather than its marks.
scene::SceneGraph chart() {
  // The title holds <, > and &, so the page that tidy reads has text needing escapes.
  const auto grammar = compiler::read_grammar_json(
      R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
      R"("geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[],"title":"A <b> & c"})");
  return compiler::GrammarCompiler::compile(grammar, {json{{"x", 1}, {"y", 2}}, json{{"x", 3}, {"y", 1}}});
}

TEST(VizModality, WordsAndWhatTheyProduce) {
  // With nothing to draw, the grids still have their full size: 40 terminal rows of 120 spaces,
  // and 25 braille rows of 80 cells with no dots.
  const scene::SceneGraph root_only;
  struct Case {
    const char* word;
    const char* produced;
    json::value_t type;
  } cases[] = {
      {"svg", "svg", json::value_t::string},          {"html", "html", json::value_t::string},
      {"audio", "audio", json::value_t::array},       {"haptic", "haptic", json::value_t::array},
      {"braille", "braille", json::value_t::array},   {"terminal", "terminal", json::value_t::array},
      {"description", "description", json::value_t::string},
      {"accessibility", "description", json::value_t::string},
      {"gpu", "gpu", json::value_t::string},          {"SVG", "svg", json::value_t::string},
      {" svg", "svg", json::value_t::string},         {"webgl", "svg", json::value_t::string},
  };
  const scene::SceneGraph graph = chart();
  for (const auto& c : cases) {
    const ModalityResult r = compile_modality(graph, c.word);
    EXPECT_EQ(r.modality, c.produced) << c.word;
    EXPECT_EQ(r.output.get().type(), c.type) << c.word;
  }
  const json terminal = compile_modality(root_only, "terminal").output.get();
  ASSERT_EQ(terminal.size(), 40u);
  EXPECT_EQ(terminal[0], std::string(120, ' '));
  const json braille = compile_modality(root_only, "braille").output.get();
  ASSERT_EQ(braille.size(), 25u);
  ASSERT_EQ(braille[0].size(), 80u);
  EXPECT_EQ(braille[24][79], (json{{"dots", 0}}));
  // The GPU output is the document's text, itself JSON.
  EXPECT_TRUE(json::accept(compile_modality(graph, "gpu").output.get().get<std::string>()));
}

TEST(VizModality, UnknownWordIsLogged) {
  // Words match by exact case, so "SVG" is unknown. Its fallback output has the same modality as
  // "svg", and the warning tells the two apart.
  const std::string log = testing::capture_log([] { (void)compile_modality(scene::SceneGraph{}, "SVG"); }, "warn");
  EXPECT_NE(log.find("Unknown modality 'SVG', falling back to SVG"), std::string::npos) << log;
}

TEST(VizModality, HtmlPagePassesTidy) {
  if (std::system("command -v tidy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tidy is not installed";
  const ModalityResult r = compile_html(chart());
  ASSERT_EQ(r.modality, "html");
  const std::string page = r.output.get().get<std::string>();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n"));
  testing::TempDir dir;
  const auto path = dir.path() / "page.html";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // page before tidy opens it.
  std::ofstream(path) << page;
  // tidy exits 0 without warnings, 1 with warnings only, 2 with errors.
  const std::string cmd = "tidy -e -q " + path.string() + " 2>&1";
  // tidy writes its findings to stderr; the 2>&1 in the command sends them into this pipe for the
  // failure message.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  EXPECT_LT(WEXITSTATUS(status), 2) << out;
}

}  // namespace
}  // namespace orvane::viz
