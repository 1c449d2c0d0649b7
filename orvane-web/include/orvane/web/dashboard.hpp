#pragma once
// The dashboard page: one constant HTML document with its style and script inline, built into
// the program, answered with a Content-Security-Policy that admits only its own script.

#include <string_view>

#include "orvane/web/router.hpp"

namespace orvane::web {

std::string_view dashboard_page();
/// "script-src 'sha256-…'" for the page's one inline script, inline styles, same-origin fetches.
std::string_view dashboard_csp();
/// GET "/": the page as "text/html; charset=utf-8" with its policy.
Handler index_handler();

}  // namespace orvane::web
