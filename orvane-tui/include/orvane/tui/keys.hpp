#pragma once
// Key events and the decoder that turns the bytes a terminal sends into them. Pasted text
// (bracketed paste), mouse and focus reports and unknown sequences yield no event.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tui {

enum class KeyCode : std::uint8_t {
  Char, Enter, Esc, Tab, BackTab, Backspace, Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, F,
};

enum KeyMods : std::uint8_t { kNoMods = 0, kShift = 1, kAlt = 2, kControl = 4, kSuper = 8 };

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;         // the character of `Char`, the number of `F`
  std::uint8_t mods = kNoMods;
  KeyKind kind = KeyKind::Press;
  static KeyEvent character(char32_t c, std::uint8_t m = kNoMods) { return {KeyCode::Char, c, m, KeyKind::Press}; }
  static KeyEvent key(KeyCode k, std::uint8_t m = kNoMods) { return {k, 0, m, KeyKind::Press}; }
  bool operator==(const KeyEvent&) const = default;
};

/// A short text of the key, as "Ctrl+Up" or "q" (tests and diagnostics).
std::string describe(const KeyEvent& k);

/// Decodes a byte stream incrementally; an incomplete sequence waits for more bytes.
class KeyDecoder {
 public:
  /// Appends `bytes` and returns the keys completed by them.
  std::vector<KeyEvent> feed(std::string_view bytes);
  /// Called when input has paused: a lone ESC becomes the Escape key; other unfinished bytes
  /// are dropped. An open paste stays open.
  std::vector<KeyEvent> flush();
  /// Whether bytes wait for the rest of a sequence.
  bool pending() const { return !buf_.empty(); }

 private:
  // Decodes one event from the front of buf_: the bytes used (0: incomplete).
  std::size_t decode_one(std::vector<KeyEvent>& out, bool final);
  std::string buf_;
  bool in_paste_ = false;
  bool skip_csi_ = false;
};

}  // namespace orvane::tui
