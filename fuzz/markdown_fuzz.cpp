// Markdown pages through the page renderer, the document form and the block-at-a-time form:
// any text is rendered or refused, never a crash.
#include <string_view>

#include "orvane/content/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvane::content::markdown_to_html(text);
  (void)orvane::content::markdown_to_nodes(text);
  // Pages are rendered a block at a time, with the parser's tree freed as it is read.
  orvane::content::for_each_markdown_block(text, [](auto& nodes) { (void)nodes.size(); });
  return 0;
}
