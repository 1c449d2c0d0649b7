#include "orvane/desktop/text.hpp"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <imgui.h>
#include <imgui_freetype.h>
#include <utf8proc.h>

#include "orvane/core/serial/json.hpp"
#include <stb_truetype.h>

#include "orvane/core/log/log.hpp"

namespace orvane::desktop {

namespace {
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


}  // namespace

namespace {
constexpr const char* kTarget = "orvane_desktop::text";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
// Faces for Chinese, Japanese and Korean, the first found taken: the set-up installs the first.
constexpr const char* kCjkFaces[] = {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                     "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                                     "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                     "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"};
constexpr float kBaseSize = 24.0f;
constexpr char32_t kAliasBase = 0xE000;
constexpr char32_t kAliasEnd = 0xF8FF;

// Supplementary-plane blocks drawn through aliases: enclosed alphanumerics, pictographs,
// emoticons, transport, geometric shapes, supplemental symbols and pictographs.
constexpr std::pair<char32_t, char32_t> kAliasedBlocks[] = {{0x1F100, 0x1F1FF}, {0x1F300, 0x1F5FF}, {0x1F600, 0x1F64F},
                                                            {0x1F680, 0x1F6FF}, {0x1F780, 0x1F7FF}, {0x1F900, 0x1F9FF}};
// Characters no installed face has, drawn as the nearest shape one has: the coloured circles and
// squares as the plain ones (the text's colour carries the meaning), and three pictographs.
constexpr std::pair<char32_t, char32_t> kStandIns[] = {
    {0x1F7E0, 0x2B24}, {0x1F7E1, 0x2B24}, {0x1F7E2, 0x2B24}, {0x1F7E3, 0x2B24}, {0x1F7E4, 0x2B24}, {0x1F7E5, 0x2B24},
    {0x1F7E6, 0x2B1B}, {0x1F7E7, 0x2B1B}, {0x1F7E8, 0x2B1B}, {0x1F7E9, 0x2B1B}, {0x1F7EA, 0x2B1B}, {0x1F7EB, 0x2B1B},
    {0x1F9EC, 0x232C},  // DNA: the benzene ring
    {0x1FA7A, 0x2695},  // stethoscope: the staff of Aesculapius
    {0x1FA9F, 0x229E},  // window: the squared plus
};


std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<unsigned char> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  // One read: a character at a time costs as much as building the first atlas.
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) return {};
  return data;
}

// The font files, read once per process, and the alias table made from Symbola's own map.
struct Faces {
  std::vector<unsigned char> dejavu[4];  // regular, bold, oblique, mono
  stbtt_fontinfo dejavu_info[4]{};
  bool have_dejavu[4] = {};
  std::vector<unsigned char> symbola;
  stbtt_fontinfo symbola_info{};
  bool have_symbola = false;
  std::vector<unsigned char> cjk;  // the first of kCjkFaces found, merged after Symbola
  stbtt_fontinfo cjk_info{};
  bool have_cjk = false;
  std::bitset<0x10000> cjk_only;  // drawable from the CJK face alone: it is merged only when asked
  std::vector<std::pair<char32_t, char32_t>> aliases;  // (code point, alias), sorted by code point
  std::bitset<0x10000> drawable;                        // code points some face holds, and the aliases
};

const Faces& faces() {
  static const Faces f = [] {
    Faces f;
    const char* names[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSansMono.ttf"};
    for (int i = 0; i < 4; ++i) {
      f.dejavu[i] = read_file(std::string(kDejaVu) + names[i]);
      if (f.dejavu[i].empty()) core::log::warn(kTarget, "Font not found: {}{}", kDejaVu, names[i]);
      else
        f.have_dejavu[i] = stbtt_InitFont(&f.dejavu_info[i], f.dejavu[i].data(),
                                          stbtt_GetFontOffsetForIndex(f.dejavu[i].data(), 0)) != 0;
    }
    f.symbola = read_file(kSymbola);
    f.have_symbola = !f.symbola.empty() &&
                     stbtt_InitFont(&f.symbola_info, f.symbola.data(), stbtt_GetFontOffsetForIndex(f.symbola.data(), 0));
    if (!f.have_symbola) core::log::warn(kTarget, "Symbol font not found at {}", kSymbola);
    for (const char* path : kCjkFaces) {
      f.cjk = read_file(path);
      if (f.cjk.empty()) continue;
      f.have_cjk = stbtt_InitFont(&f.cjk_info, f.cjk.data(), stbtt_GetFontOffsetForIndex(f.cjk.data(), 0)) != 0;
      if (f.have_cjk) break;
      f.cjk.clear();
    }
    if (!f.have_cjk) core::log::info(kTarget, "No CJK font found: Chinese, Japanese and Korean text is drawn as replacement characters");
    // A character is asked of the faces when one of them holds it; one that none holds is drawn
    // as the replacement character. The private-use area holds the aliases only.
    const auto holds = [](const stbtt_fontinfo& face, char32_t cp) {
      return stbtt_FindGlyphIndex(&face, static_cast<int>(cp)) != 0;
    };
    for (char32_t cp = 0x20; cp <= 0xFFFF; ++cp) {
      if ((cp >= kAliasBase && cp <= kAliasEnd) || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
      const bool own = (f.have_dejavu[0] && holds(f.dejavu_info[0], cp)) || (f.have_symbola && holds(f.symbola_info, cp));
      const bool cjk = !own && f.have_cjk && holds(f.cjk_info, cp);
      if (own || cjk) f.drawable.set(cp);
      if (cjk) f.cjk_only.set(cp);
    }
    f.drawable.set(0xFFFD);
    if (f.have_symbola) {
      char32_t alias = kAliasBase;
      for (auto [lo, hi] : kAliasedBlocks)
        for (char32_t cp = lo; cp <= hi && alias <= kAliasEnd; ++cp)
          if (stbtt_FindGlyphIndex(&f.symbola_info, static_cast<int>(cp)) != 0) {
            f.aliases.emplace_back(cp, alias);
            f.drawable.set(alias++);
          }
    }
    return f;
  }();
  return f;
}

// The characters one atlas holds or is about to hold. Texts drawn on the window's thread note
// the ones it lacks; the kit adds them to the atlas before the next frame.
thread_local detail::GlyphDemand* t_demand = nullptr;
}  // namespace

namespace detail {
// The faces by size and style: the large size, the body size, then the small sizes.
constexpr int kFaceSizes = 2 + Fonts::kSmallSizes;
constexpr int face_slot(int size_index, TextStyle s) { return size_index * 4 + static_cast<int>(s); }

struct GlyphDemand {
  std::bitset<0x10000> asked;  // in the atlas, or noted for the next build
  bool grown = false;          // noted since the last build
  // Faces in the atlas, and those noted for the next build. A window's first build holds only
  // the faces its first frame draws; the first face asked after it brings all the others.
  std::bitset<kFaceSizes * 4> faces_built, faces_asked;
  int builds = 0;
  bool stand_in = false;       // the atlas holds one face of Latin-1 until the first frame says what it needs
  std::vector<ImWchar> ranges;  // the last build's ranges: the atlas reads them while it builds
  std::uint64_t prepared_seen = 0;  // the prepared characters taken in so far
};
}  // namespace detail

namespace {
// Past the first frames, a character brings the 16 beside it: a peer drawing one new character
// a frame then costs at most a few hundred builds over the process's life, not thousands.
constexpr int kBuildsOneByOne = 4;

// Faces whose font file was read: the others are never built, and never asked for.
std::bitset<detail::kFaceSizes * 4> buildable_faces() {
  std::bitset<detail::kFaceSizes * 4> out;
  for (int i = 0; i < 4; ++i)
    if (!faces().dejavu[i].empty())
      for (int k = 0; k < detail::kFaceSizes; ++k) out.set(detail::face_slot(k, static_cast<TextStyle>(i)));
  return out;
}

void note_face(detail::GlyphDemand& d, int slot) {
  if (d.faces_built.test(slot) || faces().dejavu[slot % 4].empty()) return;
  if (d.builds == 0) {
    d.faces_asked.set(slot);  // the first frame's faces: the stand-in's layout notes them
  } else {
    d.faces_asked |= buildable_faces();
  }
  d.grown = true;
}

void note_drawn(char32_t cp) {
  detail::GlyphDemand* d = t_demand;
  if (!d || cp > 0xFFFF || d->asked.test(cp) || !faces().drawable.test(cp)) return;
  d->grown = true;
  if (d->builds < kBuildsOneByOne) {
    d->asked.set(cp);
    return;
  }
  for (char32_t c = cp & ~char32_t{15}; c <= (cp | 15); ++c)
    if (faces().drawable.test(c)) d->asked.set(c);
}

// The font files belong to `faces()`, not to the atlas: it must not free them.
void release_faces(ImFontAtlas& atlas) {
  for (ImFontConfig& c : atlas.ConfigData) c.FontDataOwnedByAtlas = false;
}

// Adds the faces at one size with the asked characters, and the rectangles of the asked aliases.
struct AliasRect {
  char32_t cp, alias;
  int rect, x0, y0, x1, y1;
  float advance, scale;
};
void add_faces(ImFontAtlas& atlas, float size, const ImWchar* ranges, ImFont* (&out)[4], unsigned styles,
               const std::vector<char32_t>& alias_cps, std::vector<AliasRect>& rects, bool with_cjk) {
  const Faces& f = faces();
  for (int i = 0; i < 4; ++i) out[i] = nullptr;
  if (styles == 0) return;
  for (int i = 0; i < 4; ++i) {
    if (f.dejavu[i].empty() || !(styles & (1u << i))) continue;
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    // Small faces are hinted strongly: their stems and underscores land on whole pixels, where
    // unhinted they straddle two at half their ink (an "l" of 8 px read 1.9:1 for 6:1 colours).
    // The large face is scaled when drawn, so hinting it would only move its outlines.
    cfg.FontBuilderFlags = size <= static_cast<float>(Fonts::kBodySize) ? ImGuiFreeTypeBuilderFlags_MonoHinting
                                                                         : ImGuiFreeTypeBuilderFlags_NoHinting;
    // Marked as the atlas's so that it takes the bytes without a copy of its own (some 40 MB a
    // build for eight faces merged with Symbola); `release_faces` takes them back before the
    // atlas would free them.
    cfg.FontDataOwnedByAtlas = true;
    out[i] = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(f.dejavu[i].data()),
                                        static_cast<int>(f.dejavu[i].size()), size, &cfg, ranges);
    if (out[i] && f.have_symbola) {
      ImFontConfig merge = cfg;
      merge.MergeMode = true;
      atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(f.symbola.data()), static_cast<int>(f.symbola.size()),
                                 size, &merge, ranges);
    }
    if (out[i] && with_cjk) {
      ImFontConfig merge = cfg;
      merge.MergeMode = true;
      atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(f.cjk.data()), static_cast<int>(f.cjk.size()), size, &merge,
                                 ranges);
    }
  }
  if (!f.have_symbola) return;
  const float scale = stbtt_ScaleForPixelHeight(&f.symbola_info, size);
  for (char32_t cp : alias_cps) {
    int x0, y0, x1, y1, adv, lsb;
    stbtt_GetCodepointBitmapBox(&f.symbola_info, static_cast<int>(cp), scale, scale, &x0, &y0, &x1, &y1);
    stbtt_GetCodepointHMetrics(&f.symbola_info, static_cast<int>(cp), &adv, &lsb);
    const int w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
    rects.push_back({cp, glyph_alias(cp), atlas.AddCustomRectRegular(w, h), x0, y0, x0 + w, y0 + h,
                     static_cast<float>(adv) * scale, scale});
  }
}

// The large faces take their outlines' own advances, rounded to the pixel: the FreeType builder
// rounds each one up, which at 24 px widens a line of text drawn at 14 px by a glyph in twenty.
// Small faces keep their hinted advances, which belong to their hinted shapes.
void unhinted_advances(ImFont* const (&fonts)[4], float size) {
  const Faces& f = faces();
  const float symbola_scale = f.have_symbola ? stbtt_ScaleForPixelHeight(&f.symbola_info, size) : 0.0f;
  for (int i = 0; i < 4; ++i) {
    if (!fonts[i] || !f.have_dejavu[i]) continue;
    const stbtt_fontinfo& face = f.dejavu_info[i];
    const float scale = stbtt_ScaleForPixelHeight(&face, size);
    for (ImFontGlyph& g : fonts[i]->Glyphs) {
      int advance = 0, lsb = 0;
      if (const int index = stbtt_FindGlyphIndex(&face, static_cast<int>(g.Codepoint)); index != 0) {
        stbtt_GetGlyphHMetrics(&face, index, &advance, &lsb);
        g.AdvanceX = std::round(static_cast<float>(advance) * scale);
      } else if (f.have_symbola) {
        if (const int sym = stbtt_FindGlyphIndex(&f.symbola_info, static_cast<int>(g.Codepoint)); sym != 0) {
          stbtt_GetGlyphHMetrics(&f.symbola_info, sym, &advance, &lsb);
          g.AdvanceX = std::round(static_cast<float>(advance) * symbola_scale);
        }
      }
    }
    fonts[i]->BuildLookupTable();
  }
}

// The body faces take the large faces' metrics: their glyphs' boxes in the large face's units
// (drawn at body size they come back to their own pixels) and the large face's advances, so text
// measures and lays out exactly as it did when drawn from the large face.
void large_metrics(ImFont* const (&fonts)[4], ImFont* const (&large)[4]) {
  for (int i = 0; i < 4; ++i) {
    if (!fonts[i] || !large[i]) continue;
    ImFont& f = *fonts[i];
    const float k = large[i]->FontSize / f.FontSize;
    for (ImFontGlyph& g : f.Glyphs) {
      g.X0 *= k, g.X1 *= k, g.Y0 *= k, g.Y1 *= k;
      const ImFontGlyph* same = large[i]->FindGlyphNoFallback(static_cast<ImWchar>(g.Codepoint));
      g.AdvanceX = same ? same->AdvanceX : g.AdvanceX * k;
    }
    f.FontSize = large[i]->FontSize;
    f.Ascent = large[i]->Ascent;
    f.Descent = large[i]->Descent;
    f.BuildLookupTable();
    f.FallbackAdvanceX = large[i]->FallbackAdvanceX;
  }
}

// Rasterises the alias rectangles and gives each font of the size its glyph.
void place_aliases(ImFontAtlas& atlas, const std::vector<AliasRect>& rects, ImFont* const (&fonts)[4]) {
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &tw, &th);
  for (const AliasRect& p : rects) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(p.rect);
    if (!r->IsPacked()) continue;
    stbtt_MakeCodepointBitmap(&faces().symbola_info, pixels + r->Y * tw + r->X, r->Width, r->Height, tw, p.scale,
                              p.scale, static_cast<int>(p.cp));
    const float u0 = static_cast<float>(r->X) / tw, v0 = static_cast<float>(r->Y) / th;
    const float u1 = static_cast<float>(r->X + r->Width) / tw, v1 = static_cast<float>(r->Y + r->Height) / th;
    for (ImFont* f : fonts) {
      if (!f) continue;
      const float top = f->Ascent;
      f->AddGlyph(nullptr, static_cast<ImWchar>(p.alias), static_cast<float>(p.x0), top + static_cast<float>(p.y0),
                  static_cast<float>(p.x1), top + static_cast<float>(p.y1), u0, v0, u1, v1, p.advance);
    }
  }
}

// Builds the atlas anew with every asked character, at both sizes.
void build_atlas(ImFontAtlas& atlas, Fonts& fonts) {
  detail::GlyphDemand& d = *fonts.demand;
  release_faces(atlas);
  atlas.Clear();
  d.ranges.clear();
  std::vector<char32_t> alias_cps;
  for (char32_t cp = 0x20; cp <= 0xFFFF; ++cp) {
    if (!d.asked.test(cp)) continue;
    if (cp >= kAliasBase && cp <= kAliasEnd) {
      const auto& a = faces().aliases;
      const auto it = std::find_if(a.begin(), a.end(), [&](const auto& e) { return e.second == cp; });
      if (it != a.end()) alias_cps.push_back(it->first);
      continue;
    }
    if (!d.ranges.empty() && d.ranges.back() == cp - 1) d.ranges.back() = static_cast<ImWchar>(cp);
    else d.ranges.insert(d.ranges.end(), {static_cast<ImWchar>(cp), static_cast<ImWchar>(cp)});
  }
  d.ranges.push_back(0);
  d.grown = false;
  ++d.builds;

  // The large regular face is every other's last fallback, and a body face takes its metrics
  // from the large face of its style.
  d.faces_asked.set(detail::face_slot(0, TextStyle::Regular));
  for (int i = 0; i < 4; ++i)
    if (d.faces_asked.test(detail::face_slot(1, static_cast<TextStyle>(i))))
      d.faces_asked.set(detail::face_slot(0, static_cast<TextStyle>(i)));
  d.faces_built = d.faces_asked & buildable_faces();
  const auto styles = [&](int size_index) {
    unsigned mask = 0;
    for (int i = 0; i < 4; ++i)
      if (d.faces_built.test(detail::face_slot(size_index, static_cast<TextStyle>(i)))) mask |= 1u << i;
    return mask;
  };

  constexpr int kSmall = Fonts::kSmallSizes;
  std::vector<AliasRect> big_rects, body_rects, small_rects[kSmall];
  ImFont* big[4];
  ImFont* body[4];
  ImFont* small[kSmall][4];
  // The CJK face is large: it is read into the atlas only once a character of its own was asked.
  const bool cjk = (d.asked & faces().cjk_only).any();
  add_faces(atlas, kBaseSize, d.ranges.data(), big, styles(0), alias_cps, big_rects, cjk);
  add_faces(atlas, static_cast<float>(Fonts::kBodySize), d.ranges.data(), body, styles(1), alias_cps, body_rects, cjk);
  for (int k = 0; k < kSmall; ++k)
    add_faces(atlas, static_cast<float>(Fonts::kSmallestSize + k), d.ranges.data(), small[k], styles(2 + k), alias_cps,
              small_rects[k], cjk);
  fonts.base_size = kBaseSize;
  fonts.regular = big[0];
  fonts.bold = big[1];
  fonts.oblique = big[2];
  fonts.mono = big[3];
  for (int k = 0; k < kSmall; ++k)
    for (int i = 0; i < 4; ++i) fonts.small[k][i] = small[k][i];
  for (int i = 0; i < 4; ++i) fonts.body[i] = body[i];
  if (!fonts.regular) {
    ImFontConfig cfg;
    cfg.SizePixels = kBaseSize;
    fonts.regular = atlas.AddFontDefault(&cfg);
    fonts.bold = fonts.oblique = fonts.mono = nullptr;
    for (auto& size : fonts.small)
      for (ImFont*& f : size) f = nullptr;
    for (ImFont*& f : fonts.body) f = nullptr;
  }
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.Build();
  // The build made every font's lookup; only the fonts given alias glyphs need it again.
  const auto finish = [&](const std::vector<AliasRect>& rects, ImFont* const (&fonts)[4]) {
    if (rects.empty()) return;
    place_aliases(atlas, rects, fonts);
    for (ImFont* f : fonts)
      if (f) f->BuildLookupTable();
  };
  unhinted_advances(big, kBaseSize);
  finish(big_rects, big);
  if (!body_rects.empty()) place_aliases(atlas, body_rects, body);
  large_metrics(body, big);
  for (int k = 0; k < kSmall; ++k) finish(small_rects[k], small[k]);
}
}  // namespace

ImFont* Fonts::get(TextStyle s) const {
  if (demand) note_face(*demand, detail::face_slot(0, s));
  switch (s) {
    case TextStyle::Bold: return bold ? bold : regular;
    case TextStyle::Oblique: return oblique ? oblique : regular;
    case TextStyle::Mono: return mono ? mono : regular;
    case TextStyle::Regular: break;
  }
  return regular;
}

ImFont* Fonts::get(TextStyle s, float drawn_size) const {
  const long pixels = std::lround(drawn_size);
  if (pixels == kBodySize) {
    if (demand) note_face(*demand, detail::face_slot(1, s));
    if (ImFont* f = body[static_cast<int>(s)]) return f;
  } else if (pixels < kSmallestSize + kSmallSizes) {
    const int k = static_cast<int>(std::clamp<long>(pixels - kSmallestSize, 0, kSmallSizes - 1));
    if (demand) note_face(*demand, detail::face_slot(2 + k, s));
    const auto& size = small[k];
    if (ImFont* f = size[static_cast<int>(s)]) return f;
    if (size[0]) return size[0];
  }
  return get(s);
}

void load_faces() { (void)faces(); }

Fonts build_fonts(ImFontAtlas& atlas, FirstBuild first) {
  Fonts fonts;
  fonts.demand = std::make_shared<detail::GlyphDemand>();
  // What nearly every frame draws: printable Latin-1, the ellipsis the toolkit cuts text with,
  // and the replacement character. The rest is added the first time something draws it.
  for (char32_t cp = 0x20; cp <= 0xFF; ++cp) fonts.demand->asked.set(cp);
  fonts.demand->asked.set(0x2026);
  fonts.demand->asked.set(0xFFFD);
  if (first == FirstBuild::Now || faces().dejavu[0].empty()) {
    fonts.demand->faces_asked = buildable_faces();
    build_atlas(atlas, fonts);
    return fonts;
  }
  // A stand-in for a frame that is laid out only to learn its characters: the large regular face,
  // unhinted, for every style and size, so that it lays out as the real faces nearly do. Hinting
  // and rasterising all the faces twice would cost the window's first frame two builds.
  static const ImWchar latin1[] = {0x20, 0xFF, 0};
  release_faces(atlas);
  atlas.Clear();
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_NoHinting;
  cfg.FontDataOwnedByAtlas = true;  // taken back by `release_faces`, as in a full build
  const Faces& f = faces();
  ImFont* face = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(f.dejavu[0].data()),
                                            static_cast<int>(f.dejavu[0].size()), kBaseSize, &cfg, latin1);
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.Build();
  fonts.base_size = kBaseSize;
  fonts.regular = fonts.bold = fonts.oblique = fonts.mono = face;
  for (auto& size : fonts.small)
    for (ImFont*& s : size) s = face;
  for (ImFont*& b : fonts.body) b = face;
  fonts.demand->stand_in = true;
  return fonts;
}

namespace {
// Characters prepared before they are drawn, for every atlas; each takes them in at its next build.
struct Prepared {
  std::mutex lock;
  detail::GlyphDemand chars;
  std::atomic<std::uint64_t> version{0};
};
Prepared& prepared() {
  static Prepared p;
  return p;
}
}  // namespace

void prepare_text(std::string_view utf8) {
  Prepared& p = prepared();
  std::lock_guard<std::mutex> hold(p.lock);
  detail::GlyphDemand* previous = t_demand;
  t_demand = &p.chars;
  p.chars.grown = false;
  std::string buffer;
  (void)display_text(utf8, buffer);
  t_demand = previous;
  if (p.chars.grown) p.version.fetch_add(1);
}

bool Fonts::grow(ImFontAtlas& atlas) {
  if (!demand) return false;
  Prepared& p = prepared();
  if (demand->prepared_seen != p.version.load()) {
    std::lock_guard<std::mutex> hold(p.lock);
    demand->prepared_seen = p.version.load();
    const std::bitset<0x10000> fresh = p.chars.asked & ~demand->asked;
    if (fresh.any()) {
      demand->asked |= fresh;
      demand->grown = true;
    }
  }
  if (!demand->grown && !demand->stand_in) return false;
  demand->stand_in = false;
  build_atlas(atlas, *this);
  return true;
}

bool Fonts::complete(ImFontAtlas& atlas) {
  if (!demand || demand->stand_in) return false;
  const auto missing = buildable_faces() & ~demand->faces_built;
  if (missing.none()) return false;
  demand->faces_asked |= missing;
  demand->grown = true;
  return grow(atlas);
}

void Fonts::release(ImFontAtlas& atlas) const { release_faces(atlas); }

bool Fonts::wants_more() const { return demand && (demand->grown || demand->stand_in); }

bool Fonts::stand_in() const { return demand && demand->stand_in; }

int Fonts::builds() const { return demand ? demand->builds : 0; }

Fonts::DrawScope::DrawScope(const Fonts& fonts) : previous_(t_demand) { t_demand = fonts.demand.get(); }
Fonts::DrawScope::~DrawScope() { t_demand = previous_; }

char32_t glyph_alias(char32_t cp) {
  const auto& a = faces().aliases;
  auto it = std::lower_bound(a.begin(), a.end(), std::pair<char32_t, char32_t>{cp, 0});
  if (it != a.end() && it->first == cp) return it->second;
  for (auto [from, to] : kStandIns)
    if (from == cp) return to;
  return 0;
}

namespace {
// Text of printable ASCII and Latin-1 goes to the toolkit as it is.
bool shown_as_is(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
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
    // Printable ASCII is in every atlas from its first build: nothing to decode or note.
    if (const auto b = static_cast<unsigned char>(s[i]); b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t cp = decode(s, i);
    const bool dropped = cp == 0xFE0F || cp == 0xFE0E || cp == 0x200D;
    if (cp != static_cast<char32_t>(-1) && cp <= 0xFFFF && !dropped) {
      note_drawn(cp);
      continue;
    }
    out.append(s, run, at - run);
    run = i;
    if (cp == static_cast<char32_t>(-1)) {
      core::serial::append_utf8(out, 0xFFFD);
    } else if (cp > 0xFFFF) {
      const char32_t a = glyph_alias(cp);
      note_drawn(a ? a : 0xFFFD);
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
