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
