#include "orvane/desktop/text.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <imgui.h>
#include <utf8proc.h>

#include "orvane/core/serial/json.hpp"
#include <stb_truetype.h>

#include "orvane/core/log/log.hpp"

namespace orvane::desktop {

namespace {
constexpr const char* kTarget = "orvane_desktop::text";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
constexpr float kBaseSize = 24.0f;
constexpr char32_t kAliasBase = 0xE000;

// Supplementary-plane blocks drawn through aliases: pictographs, emoticons, transport,
// supplemental symbols.
constexpr std::pair<char32_t, char32_t> kAliasedBlocks[] = {
    {0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}};

// (code point, alias), sorted by code point; written once when the fonts are built.
std::vector<std::pair<char32_t, char32_t>> g_aliases;
std::once_flag g_aliases_once;

std::vector<unsigned char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes one UTF-8 character; -1 for an invalid sequence (one byte consumed).
char32_t decode(std::string_view s, std::size_t& i) {
  constexpr char32_t kBad = static_cast<char32_t>(-1);
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (n < 0 || i + static_cast<std::size_t>(n) > s.size() - 1) {
    ++i;
    return kBad;
  }
  char32_t cp = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return kBad;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kBad;
  }
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}


const ImWchar* glyph_ranges() {
  // Latin, Greek, Cyrillic, punctuation, arrows, maths, technical, boxes, shapes, symbols,
  // dingbats, more arrows; the private-use area is filled by hand.
  static const ImWchar ranges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
                                   0x2100, 0x214F, 0x2190, 0x23FF, 0x2460, 0x24FF, 0x2500, 0x27BF, 0x2900, 0x297F,
                                   0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0};
  return ranges;
}
}  // namespace

ImFont* Fonts::get(TextStyle s) const {
  switch (s) {
    case TextStyle::Bold: return bold ? bold : regular;
    case TextStyle::Oblique: return oblique ? oblique : regular;
    case TextStyle::Mono: return mono ? mono : regular;
    case TextStyle::Regular: break;
  }
  return regular;
}

Fonts build_fonts(ImFontAtlas& atlas) {
  Fonts fonts;
  fonts.base_size = kBaseSize;
  static std::vector<unsigned char> symbola = read_file(kSymbola);
  bool have_symbola = !symbola.empty();
  if (!have_symbola) core::log::warn(kTarget, "Symbol font not found at {}", kSymbola);

  auto load = [&](const char* file) -> ImFont* {
    std::string path = std::string(kDejaVu) + file;
    if (!std::ifstream(path)) {
      core::log::warn(kTarget, "Font not found: {}", path);
      return nullptr;
    }
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    ImFont* f = atlas.AddFontFromFileTTF(path.c_str(), kBaseSize, &cfg, glyph_ranges());
    if (f && have_symbola) {
      ImFontConfig merge = cfg;
      merge.MergeMode = true;
      merge.FontDataOwnedByAtlas = false;
      atlas.AddFontFromMemoryTTF(symbola.data(), static_cast<int>(symbola.size()), kBaseSize, &merge, glyph_ranges());
    }
    return f;
  };
  fonts.regular = load("DejaVuSans.ttf");
  if (!fonts.regular) {
    ImFontConfig cfg;
    cfg.SizePixels = kBaseSize;
    fonts.regular = atlas.AddFontDefault(&cfg);
    fonts.base_size = kBaseSize;
  } else {
    fonts.bold = load("DejaVuSans-Bold.ttf");
    fonts.oblique = load("DejaVuSans-Oblique.ttf");
    fonts.mono = load("DejaVuSansMono.ttf");
  }

  // Emoji: one rasterised rectangle per aliased character, shared by all four fonts.
  struct Pending {
    char32_t cp, alias;
    int rect;
    int x0, y0, x1, y1;
    float advance;
  };
  std::vector<Pending> pending;
  stbtt_fontinfo info{};
  float scale = 0;
  if (have_symbola && stbtt_InitFont(&info, symbola.data(), stbtt_GetFontOffsetForIndex(symbola.data(), 0))) {
    scale = stbtt_ScaleForPixelHeight(&info, kBaseSize);
    char32_t alias = kAliasBase;
    for (auto [lo, hi] : kAliasedBlocks)
      for (char32_t cp = lo; cp <= hi; ++cp) {
        if (stbtt_FindGlyphIndex(&info, static_cast<int>(cp)) == 0) continue;
        int x0, y0, x1, y1, adv, lsb;
        stbtt_GetCodepointBitmapBox(&info, static_cast<int>(cp), scale, scale, &x0, &y0, &x1, &y1);
        stbtt_GetCodepointHMetrics(&info, static_cast<int>(cp), &adv, &lsb);
        int w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
        int rect = atlas.AddCustomRectRegular(w, h);
        pending.push_back({cp, alias++, rect, x0, y0, x0 + w, y0 + h, static_cast<float>(adv) * scale});
      }
  }
  atlas.Build();
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &tw, &th);
  ImFont* all[] = {fonts.regular, fonts.bold, fonts.oblique, fonts.mono};
  std::vector<std::pair<char32_t, char32_t>> aliases;
  for (const Pending& p : pending) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(p.rect);
    if (!r->IsPacked()) continue;
    stbtt_MakeCodepointBitmap(&info, pixels + r->Y * tw + r->X, r->Width, r->Height, tw, scale, scale,
                              static_cast<int>(p.cp));
    float u0 = static_cast<float>(r->X) / tw, v0 = static_cast<float>(r->Y) / th;
    float u1 = static_cast<float>(r->X + r->Width) / tw, v1 = static_cast<float>(r->Y + r->Height) / th;
    for (ImFont* f : all) {
      if (!f) continue;
      float top = f->Ascent;
      f->AddGlyph(nullptr, static_cast<ImWchar>(p.alias), static_cast<float>(p.x0), top + static_cast<float>(p.y0),
                  static_cast<float>(p.x1), top + static_cast<float>(p.y1), u0, v0, u1, v1, p.advance);
    }
    aliases.emplace_back(p.cp, p.alias);
  }
  for (ImFont* f : all)
    if (f) f->BuildLookupTable();
  std::call_once(g_aliases_once, [&] { g_aliases = std::move(aliases); });
  return fonts;
}

char32_t glyph_alias(char32_t cp) {
  auto it = std::lower_bound(g_aliases.begin(), g_aliases.end(), std::pair<char32_t, char32_t>{cp, 0});
  return it != g_aliases.end() && it->first == cp ? it->second : 0;
}

namespace {
// Text with no byte from 0xE2 up goes to the toolkit as it is.
bool shown_as_is(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE2; });
}
}  // namespace

std::string display_text(std::string_view s) {
  if (shown_as_is(s)) return std::string(s);
  std::string out;
  display_text(s, out);
  return out;
}

std::string_view display_text(std::string_view s, std::string& out) {
  if (shown_as_is(s)) return s;
  out.clear();
  out.reserve(s.size());
  // Characters that stay as they are go over in runs, not one by one.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t cp = decode(s, i);
    const bool dropped = cp == 0xFE0F || cp == 0xFE0E || cp == 0x200D;
    if (cp != static_cast<char32_t>(-1) && cp <= 0xFFFF && !dropped) continue;
    out.append(s, run, at - run);
    run = i;
    if (cp == static_cast<char32_t>(-1)) {
      core::serial::append_utf8(out, 0xFFFD);
    } else if (cp > 0xFFFF) {
      const char32_t a = glyph_alias(cp);
      core::serial::append_utf8(out, a ? a : 0xFFFD);
    }
  }
  out.append(s, run, s.size() - run);
  return out;
}

std::string peer_text(std::string_view s, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(s.size(), max_chars * 4));
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && count < max_chars; ++count) {
    char32_t cp = decode(s, i);
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
    core::serial::append_utf8(out, cp == static_cast<char32_t>(-1) || control ? 0xFFFD : cp);
  }
  return out;
}

std::string lower_text(std::string_view utf8) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(utf8.size());
  utf8proc_uint8_t buf[8];
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      ++p, --left;
      continue;
    }
    p += n, left -= n;
    if (cp == 0x130) {
      out += "i\xCC\x87";
      continue;
    }
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
  }
  return out;
}

}  // namespace orvane::desktop
