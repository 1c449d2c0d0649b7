// Markdown pages through the page renderer, the document form and the block-at-a-time form:
// any text is rendered or refused, never a crash, and the page read a block at a time gives the
// nodes of its whole tree.
#include <string_view>
#include <vector>

#include "orvane/content/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvane::content::markdown_to_html(text);
  const auto whole = orvane::content::markdown_to_nodes(text);
  // Pages are rendered a block at a time, with the parser's tree freed as it is read.
  std::vector<orvane::render::document::DocumentNode> streamed;
  orvane::content::for_each_markdown_block(text, [&](auto& nodes) {
    for (auto& n : nodes) streamed.push_back(std::move(n));
  });
  if (streamed != whole) __builtin_trap();
  return 0;
}
