#pragma once
// A whole site's content built into files any web server can serve: one HTML file per page in
// a common layout, and the search index.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane/render/document.hpp"

namespace orvane::render::site {

struct ContentError {
  enum class Kind { NotFound, LoadFailed, Invalid };
  Kind kind;
  std::string message;
  /// "content not found: …", "content load failed: …", "invalid content: …".
  std::string display() const;
  bool operator==(const ContentError&) const = default;
};

struct SiteCss {
  struct Embedded {
    std::string css;
    bool operator==(const Embedded&) const = default;
  };
  struct Stylesheets {
    std::vector<std::string> hrefs;
    bool operator==(const Stylesheets&) const = default;
  };
  std::variant<Embedded, Stylesheets> value;
};

/// The built-in style sheet.
std::string_view default_css();

struct SiteLayout {
  SiteCss css;
  std::string site_title;
  /// Markup placed in the footer as it is (a setting, not content).
  std::string footer_html;
  bool emit_search_index = true;

  /// The built-in style sheet, the given site title and a footer linking the repository.
  static SiteLayout default_layout(std::string site_title = "Orvane",
                                   std::string_view repository = "https://orvane.invalid/source");
};

struct StaticSite {
  /// Relative path ("/" separated, no leading "/") to the file's bytes.
  std::unordered_map<std::string, std::string> files;
  std::size_t total_bytes() const;
};

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  virtual std::variant<document::SiteContent, ContentError> load() const = 0;
};

class InMemorySource final : public ContentSource {
 public:
  explicit InMemorySource(document::SiteContent content) : content_(std::move(content)) {}
  std::variant<document::SiteContent, ContentError> load() const override { return content_; }

 private:
  document::SiteContent content_;
};

/// The file a page path is written to; an `Invalid` error for a "." or ".." segment, a
/// backslash or a NUL, which would name a file outside the site.
std::variant<std::string, ContentError> page_file_name(std::string_view path);

class SiteBuilder {
 public:
  explicit SiteBuilder(SiteLayout layout = SiteLayout::default_layout()) : layout_(std::move(layout)) {}
  std::variant<StaticSite, ContentError> build(const document::SiteContent& content) const;
  std::string render_page(const document::DocumentNode& page, const std::vector<document::NavSection>& nav) const;
  const SiteLayout& layout() const { return layout_; }

 private:
  SiteLayout layout_;
};

}  // namespace orvane::render::site
