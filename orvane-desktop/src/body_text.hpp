#pragma once
// Text in the body face, its glyphs set on whole pixels.

#include <algorithm>
#include <cmath>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "orvane/desktop/text.hpp"

namespace orvane::desktop::detail {

// Draws `text` in the body face as the toolkit would, except that each glyph starts on the
// pixel nearest its pen position. The body face's advances are the large face's, so the pen
// often stands between pixels, where the toolkit would sample a one-pixel stem across two at
// half its ink; the pen itself moves as the toolkit's does, so the text keeps its width.
inline void add_body_text(ImDrawList* list, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if ((colour & IM_COL32_A_MASK) == 0 || text.find('\n') != std::string_view::npos ||
      text.find('\r') != std::string_view::npos) {
    list->AddText(font, size, pos, colour, begin, end);
    return;
  }
  const float scale = size / font->FontSize;
  float x = std::floor(pos.x);
  const float y = std::floor(pos.y);
  // Room for a glyph a byte, taken at once as the toolkit's own text takes it; the rest is given
  // back. Each glyph is the toolkit's character quad.
  const int most = static_cast<int>(end - begin);
  int quads = 0;
  list->PrimReserve(most * 6, most * 4);
  while (begin < end) {
    unsigned int c = static_cast<unsigned char>(*begin);
    if (c < 0x80) ++begin;
    else begin += ImTextCharFromUtf8(&c, begin, end);
    if (c == 0) break;
    if (const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c)); g && g->Visible) {
      const float at = std::floor(x + 0.5f);
      list->PrimRectUV(ImVec2(at + g->X0 * scale, y + g->Y0 * scale), ImVec2(at + g->X1 * scale, y + g->Y1 * scale),
                       ImVec2(g->U0, g->V0), ImVec2(g->U1, g->V1), g->Colored ? colour | ~IM_COL32_A_MASK : colour);
      ++quads;
    }
    x += (static_cast<int>(c) < font->IndexAdvanceX.Size ? font->IndexAdvanceX[static_cast<int>(c)] : font->FallbackAdvanceX) *
         scale;
  }
  list->PrimUnreserve((most - quads) * 6, (most - quads) * 4);
}

/// `add_body_text` for a face of `fonts` that may be the body face, else the toolkit's text.
inline void add_text(ImDrawList* list, const Fonts& fonts, ImFont* font, float size, ImVec2 pos, ImU32 colour,
                     std::string_view text) {
  if (std::find(std::begin(fonts.body), std::end(fonts.body), font) != std::end(fonts.body))
    add_body_text(list, font, size, pos, colour, text);
  else
    list->AddText(font, size, pos, colour, text.data(), text.data() + text.size());
}

}  // namespace orvane::desktop::detail
