#pragma once
// A notebook document (format 4 and later) as one standalone HTML page.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::content {

/// None when the bytes are no notebook this reader takes (or its format is below 4); the
/// caller then serves the bytes as they are. Serve a page with `kNotebookCsp`.
std::optional<std::string> render_notebook(std::string_view bytes, bool strip_sources);

}  // namespace orvane::content
