#pragma once
// Files from a directory, and the document-root catch-all with its notebook, single-page and
// custom-404 answers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/web/router.hpp"

namespace orvane::web {

/// The content type for a file name by its extension ("application/octet-stream" otherwise).
std::string_view mime_for(const std::filesystem::path& path);

/// The file `relative` (the raw request path below the mount, "/" first or empty) of `root`:
/// GET and HEAD only (else 405), decoded and opened inside the root (links followed while they
/// stay inside; the answer carries the file as it was opened), no
/// hidden names but ".well-known", a directory's "index.html" or a redirect to its slash form,
/// one byte range, "If-Modified-Since". `mount` is the prefix the redirect adds back.
Response serve_file(const std::filesystem::path& root, const Request& request, std::string_view relative,
                    std::string_view mount = "");

/// A mount handler over `root` at `prefix`. `spa_index` answers every miss with the root's
/// "index.html" (status 200).
Handler static_dir(std::filesystem::path root, std::string prefix, bool spa_index = false);

/// Status 200 with the body, the content type and, when `ttl_secs` is not 0, "cache-control"
/// "public, max-age=N"; 500 "response build error" when the type cannot be a header value.
Response build_response(std::string body, std::string_view content_type, std::uint64_t ttl_secs);

bool is_ipynb(std::string_view path);
bool is_notebook_mime(std::string_view media_type);

/// The file for a request path inside `root`: only plain names are kept ("." and ".." and
/// roots are dropped). No file-system access.
std::filesystem::path resolve_docroot_path(const std::filesystem::path& root, std::string_view path);

/// Renders notebook bytes to a page; none when the bytes are no notebook it can read.
using NotebookRenderer = std::function<std::optional<std::string>(std::string_view bytes, bool strip_sources)>;

struct DocrootOptions {
  std::filesystem::path root;
  std::shared_ptr<const bool> strip_sources = std::make_shared<const bool>(false);
  std::uint64_t cache_ttl_secs = 0;
  bool spa = false;
  /// Empty: notebooks are sent raw as JSON.
  NotebookRenderer render_notebook;
  /// Sent as Content-Security-Policy with a rendered notebook page; empty sends none.
  std::string notebook_csp;
};

/// The catch-all over a document root (any method).
Handler docroot_fallback(DocrootOptions options);
Response serve_spa_index(const std::filesystem::path& root, std::uint64_t ttl_secs);
Response serve_custom_404(const std::filesystem::path& root);

}  // namespace orvane::web
