// Markdown pages through the page renderer and the document form: any text is rendered or
// refused, never a crash.
#include <string_view>

#include "orvane/content/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvane::content::markdown_to_html(text);
  (void)orvane::content::markdown_to_nodes(text);
  return 0;
}
