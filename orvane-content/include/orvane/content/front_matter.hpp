#pragma once
// TOML metadata between "+++" lines at the start of a page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/render/document.hpp"

namespace orvane::content {

struct FrontMatterSplit {
  std::optional<std::string_view> front_matter;
  std::string_view body;
};

/// Never fails; both views point into `text`.
FrontMatterSplit split_front_matter(std::string_view text);
/// Invalid TOML gives the defaults. One "\r" ending the text is dropped first, so pages written
/// with CR LF keep their metadata.
render::document::PageMeta parse_front_matter(std::string_view front_matter);

/// `title` (a TOML string) and `weight` (an integer within 32 bits) of a page's front matter.
struct TitleAndWeight {
  std::optional<std::string> title;
  std::optional<std::int32_t> weight;
};
TitleAndWeight read_title_and_weight(std::string_view page_text);

}  // namespace orvane::content
