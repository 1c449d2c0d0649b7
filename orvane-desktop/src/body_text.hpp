#pragma once
// Text in the body face, its glyphs set on whole pixels.

#include <algorithm>
#include <cmath>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "orvane/desktop/text.hpp"

namespace orvane::desktop::detail {

// Draws `text` as the toolkit would, except in the body face: there each glyph starts on the
// pixel nearest its pen position. The body face's advances are the large face's, so the pen
// often stands between pixels, where the toolkit would sample a one-pixel stem across two at
// half its ink; the pen itself moves as the toolkit's does, so the text keeps its width.
inline void add_text(ImDrawList* list, const Fonts& fonts, ImFont* font, float size, ImVec2 pos, ImU32 colour,
                     std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const bool body = std::find(std::begin(fonts.body), std::end(fonts.body), font) != std::end(fonts.body);
  if (!body || (colour & IM_COL32_A_MASK) == 0 || text.find('\n') != std::string_view::npos ||
      text.find('\r') != std::string_view::npos) {
    list->AddText(font, size, pos, colour, begin, end);
    return;
  }
  const float scale = size / font->FontSize;
  float x = std::floor(pos.x);
  const float y = std::floor(pos.y);
  while (begin < end) {
    unsigned int c = static_cast<unsigned char>(*begin);
    if (c < 0x80) ++begin;
    else begin += ImTextCharFromUtf8(&c, begin, end);
    if (c == 0) break;
    font->RenderChar(list, size, ImVec2(std::floor(x + 0.5f), y), colour, static_cast<ImWchar>(c));
    x += (static_cast<int>(c) < font->IndexAdvanceX.Size ? font->IndexAdvanceX[static_cast<int>(c)] : font->FallbackAdvanceX) *
         scale;
  }
}

}  // namespace orvane::desktop::detail
