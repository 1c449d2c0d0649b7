#pragma once
// The dashboard page: one constant HTML document with its style and script inline, built into
// the program, answered with a Content-Security-Policy that admits only its own script.

#include <string>
#include <string_view>

#include "orvane/web/router.hpp"

namespace orvane::web {

std::string_view dashboard_page();
/// "script-src 'sha256-…'" for the page's one inline script, inline styles, same-origin fetches.
std::string_view dashboard_csp();
/// GET "/": the page as "text/html; charset=utf-8" with its policy.
Handler index_handler();

/// The dashboard's icon (the href of its `<link rel="icon">`, a data URL).
std::string_view page_icon();
/// An SVG document that declares the dashboard's icon, through an XHTML `<link rel="icon">`
/// after its root's start tag, so that a browser showing it on its own asks for no
/// "/favicon.ico". Text without a root `<svg ...>` start tag comes back as it was.
std::string svg_with_page_icon(std::string svg);

}  // namespace orvane::web
