// The standalone export page and its check.

#include <gtest/gtest.h>

#include "orvane/render/export_page.hpp"

namespace orvane::render {
namespace {

TEST(ExportPage, SevenLinesAroundTheSvg) {
  const std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n"
      "<head><meta charset=\"utf-8\" /><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"
      "<title>Orvane Export</title><style>body{margin:0;display:flex;justify-content:center;align-items:center;"
      "min-height:100vh;background:#1a1a2e}svg{max-width:100%;height:auto;background:#fff}</style></head>\n<body>\n";
  EXPECT_EQ(wrap_svg_in_html("<svg>&amp; x</svg>"), head + "<svg>&amp; x</svg>\n</body>\n</html>");
  const std::string empty = wrap_svg_in_html("");
  EXPECT_EQ(empty, head + "\n</body>\n</html>");
  EXPECT_TRUE(validate_standalone_html_export(empty));
}

// An SVG is shown at the width of its root's viewBox, shrinking in a narrower window; one whose
// root has no usable viewBox keeps the page as it was.
TEST(ExportPage, ShowsTheSvgAtItsViewBoxWidth) {
  const std::string_view style_end = "background:#fff}";
  const auto rule = [&](const std::string& svg) {
    const std::string page = wrap_svg_in_html(svg);
    const auto from = page.find(style_end) + style_end.size();
    return page.substr(from, page.find("</style>") - from);
  };
  const struct {
    const char* svg;
    const char* rule;
  } cases[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="30 14 380 374"><text>a</text></svg>)", "body>svg{width:380px}"},
      {R"(<svg viewBox="-8 -8 1256 996"/>)", "body>svg{width:1256px}"},
      {"<?xml version=\"1.0\"?>\n<!-- <svg viewBox=\"0 0 9 9\"> -->\n<!DOCTYPE svg>\n<svg viewBox='0,0,12.5,+10'></svg>",
       "body>svg{width:12.5px}"},
      {R"(<svg data-note="a>b" viewbox = "0 0 5 6"></svg>)", "body>svg{width:5px}"},  // quoted ">", any case
      {"<svg\nviewBox=\"0 0 7e2 1\">", "body>svg{width:700px}"},
      {"<svg></svg>", ""},
      {R"(<svg data-viewBox="0 0 5 5"></svg>)", ""},
      {R"(<svg viewBox="0 0 0 10"></svg>)", ""},
      {R"(<svg viewBox="0 0 nan 10"></svg>)", ""},
      {R"(<svg viewBox="0 0 5"></svg>)", ""},
      {R"(<svg viewBox="0 0 -5 5"></svg>)", ""},
      {R"(<svgx viewBox="0 0 5 5"></svgx>)", ""},
      {R"(<g viewBox="0 0 5 5"><svg viewBox="0 0 5 5"></svg></g>)", ""},
      {R"(<svg viewBox="0 0 5 5")", ""},  // the tag never closes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.svg), c.rule) << c.svg;
}

TEST(ExportPage, Check) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"\n\n  <HTML><BODY></BODY></HTML>", true},
      {"<!DocType html><html></html>", true},
      {"\u3000\u00a0<html></html>", true},        // Unicode white space is skipped
      {"<!doctype html><body>", false},           // no closing tag
      {"<svg></svg></html>", false},              // wrong beginning
      {" \t\n ", false},
      {"", false},
      {"\xe3\x80<html></html>", false},           // a cut multi-byte character is no white space
      {"<htm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_standalone_html_export(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace orvane::render
