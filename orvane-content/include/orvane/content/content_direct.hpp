#pragma once
// The "content-direct" backend: a site served straight from its files. The handlers are
// synchronous (they read files and render): the web layer runs them on its blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/builtin/viz_registry.hpp"
#include "orvane/content/response.hpp"
#include "orvane/content/site.hpp"
#include "orvane/render/document.hpp"

namespace orvane::content {

/// What the fallback reads of a request.
struct ContentRequest {
  /// The path as received (still percent-encoded), "/" when empty.
  std::string path;
  /// The text after "?", empty when none.
  std::string query;
  /// The first Accept header, when it holds only tabs and visible ASCII; else "text/html".
  std::string accept = "text/html";
};

/// The first Accept header value as the direct backend reads it.
std::string accept_text(const std::optional<std::string_view>& header);

/// The request path percent-decoded once; none for a bad escape, "%00" or "%2F".
std::optional<std::string> decode_request_path(std::string_view path);

struct ContentDirectState {
  std::filesystem::path content_dir;
  std::vector<render::document::NavSection> nav_sections;
  std::optional<std::filesystem::path> static_dir;
  EntityRegistry entities;
  builtin::VizRegistry viz_registry;

  /// Reads the site once: config.toml and static/ beside the document root. Never fails.
  static ContentDirectState create(const std::filesystem::path& content_dir);

  /// The regular file under `static/` for a (decoded) request path, if any.
  std::optional<std::filesystem::path> resolve_static_path(std::string_view path) const;
  /// The page for a (decoded) request path: "{p}.md", "{p}/_index.md", "{p}/index.md"; a
  /// trailing "/" also reaches "{p}.md".
  std::optional<std::filesystem::path> resolve_content_path(std::string_view path) const;
};

std::string_view mime_from_extension(const std::filesystem::path& path);

/// A page in the modality the request asks for (JSON, description, else HTML).
ContentResponse render_content_with_modality(std::string_view text, std::string_view path, std::string_view accept,
                                             std::string_view query, const ContentDirectState& state,
                                             std::uint64_t max_age);
/// The HTML page, no cache header.
ContentResponse render_content(std::string_view text, std::string_view path, const ContentDirectState& state);

ContentResponse content_direct_index(const ContentDirectState& state);
ContentResponse content_direct_nav(const ContentDirectState& state);
ContentResponse content_direct_viz(const ContentDirectState& state);
ContentResponse content_direct_fallback(const ContentRequest& request, const ContentDirectState& state,
                                        std::uint64_t max_age);
ContentResponse handle_viz_route(std::string_view path, std::string_view query, const ContentDirectState& state,
                                 std::uint64_t max_age);
ContentResponse serve_static_file(const std::filesystem::path& file, std::uint64_t max_age);

}  // namespace orvane::content
