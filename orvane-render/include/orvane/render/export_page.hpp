#pragma once
// The standalone HTML page that carries one SVG rendering when a visualization is exported as
// HTML, and the check that an exported text is such a page.

#include <string>
#include <string_view>

namespace orvane::render {

/// The page of seven lines around the SVG text, which is inserted unchanged; an SVG whose root
/// has a viewBox is shown at that width, shrinking to fit a narrower window. The page is
/// checked once; a failed check is logged and the page returned all the same.
std::string wrap_svg_in_html(std::string_view svg);

/// True when the text, after leading white space (Unicode's set), begins with "<!doctype" or
/// "<html" and contains "</html>", letters compared without regard to ASCII case.
bool validate_standalone_html_export(std::string_view text);

}  // namespace orvane::render
