#pragma once
// Text as the window draws it: fonts with their styles, characters beyond the toolkit's 16-bit
// range drawn through private-use aliases, and peer texts made safe to show.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct ImFont;
struct ImFontAtlas;

namespace orvane::desktop {

enum class TextStyle : std::uint8_t { Regular, Bold, Oblique, Mono };

namespace detail {
struct GlyphDemand;
}

/// The window's fonts: DejaVu Sans (regular, bold, oblique) and DejaVu Sans Mono, each merged
/// with Symbola for symbols and emoji, at a large size and at every whole pixel size of small
/// text. The atlas starts with Latin-1; every other character is rasterised once something draws it.
struct Fonts {
  /// Small text is drawn from a face rasterised at its own pixel size, from the smallest size
  /// text is drawn at up to `kSmallSizes` pixels past it: scaled down from the large face, its
  /// one-pixel strokes would be spread over two pixels at half their ink.
  static constexpr int kSmallestSize = 8, kSmallSizes = 6;

  ImFont* regular = nullptr;
  ImFont* bold = nullptr;
  ImFont* oblique = nullptr;
  ImFont* mono = nullptr;
  ImFont* small[kSmallSizes][4] = {};  // by pixel size from kSmallestSize, then style
  /// Body text's size has a face of its own, rasterised and hinted at that size, whose metrics
  /// are the large face's scaled to it: every advance, and so every layout, is the large face's.
  static constexpr int kBodySize = 14;
  ImFont* body[4] = {};
  float base_size = 0;                 // the rasterised size; larger text scales from it
  std::shared_ptr<detail::GlyphDemand> demand;

  ImFont* get(TextStyle s) const;
  /// The face of a style for text drawn `drawn_size` pixels high: small text from the face of
  /// the nearest whole pixel size.
  ImFont* get(TextStyle s, float drawn_size) const;
  /// Whether texts drawn since the last build need characters the atlas lacks (or the atlas is
  /// still the stand-in).
  bool wants_more() const;
  /// Whether the atlas is the stand-in of `FirstBuild::AfterFirstLayout`: its frames are laid out
  /// only to note their characters, and are never shown.
  bool stand_in() const;
  /// The atlas builds with the real faces so far (the stand-in is none).
  int builds() const;
  /// Builds the atlas again with those characters; false when none were needed. Never between
  /// a frame's start and its end; the atlas's texture must then be made again.
  bool grow(ImFontAtlas& atlas);
  /// Builds the atlas again with every face it lacks (a window's first build holds only the
  /// faces its first frame draws); false when it lacks none. Never within a frame; the atlas's
  /// texture must then be made again.
  bool complete(ImFontAtlas& atlas);
  /// Before the atlas is destroyed: the font files it reads stay the process's.
  void release(ImFontAtlas& atlas) const;

  /// While it lives, texts made ready for drawing on this thread note the characters these
  /// fonts lack (the window's frame).
  class DrawScope {
   public:
    explicit DrawScope(const Fonts& fonts);
    ~DrawScope();
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;

   private:
    detail::GlyphDemand* previous_;
  };
};

/// Characters a coming frame will draw (a sequence's later stages): every window's atlas takes
/// them before its next frame starts, so that no frame shows them as U+FFFD while they are added.
void prepare_text(std::string_view utf8);

/// Reads the font files and their character maps, once per process; any thread may, and the
/// first build waits for it. A window starts it beside its display's set-up.
void load_faces();

/// `Now`: the faces are built at once with Latin-1. `AfterFirstLayout`: a cheap stand-in is built,
/// the first frame is laid out with it to note every character and face it draws, and those faces
/// are then built once with all of them (a window's first frame, icons and all, in one build);
/// the first other face a later frame draws brings every face in one more build.
enum class FirstBuild : std::uint8_t { Now, AfterFirstLayout };

/// Adds the fonts to the atlas and builds it (alpha texture ready). Missing font files fall
/// back to the toolkit's built-in font.
Fonts build_fonts(ImFontAtlas& atlas, FirstBuild first = FirstBuild::Now);

/// The text as the toolkit should receive it: characters above U+FFFF that have an alias become
/// it, others U+FFFD; emoji presentation selectors and joiners are dropped. The caller's text
/// stays exact everywhere else.
std::string display_text(std::string_view utf8);
/// The same without a copy when nothing needs changing (the text itself); else `buffer`, filled.
std::string_view display_text(std::string_view utf8, std::string& buffer);
/// The private-use alias of a code point (or the code point of a stand-in shape), or 0 when it
/// has none.
char32_t glyph_alias(char32_t cp);

/// A text from a peer, safe to draw: invalid UTF-8 and control characters become U+FFFD, and
/// the text is cut at 256 characters.
std::string peer_text(std::string_view utf8, std::size_t max_chars = 256);

/// Full Unicode lower-casing, code point by code point (U+0130 becomes "i" and a combining dot);
/// invalid bytes become U+FFFD.
std::string lower_text(std::string_view utf8);

}  // namespace orvane::desktop
