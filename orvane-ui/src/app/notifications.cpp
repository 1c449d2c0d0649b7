// The notifications pushed by other services, drawn as toasts above the window.

#include <algorithm>
#include <functional>
#include <utility>

#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

namespace {

struct ToastColors {
  desktop::Color32 fill, text;
};

// Uses the same level names as notification_marker; an unknown level gets the blue-grey pair.
ToastColors toast_colors(std::string_view level) {
  if (level == "error") return {{120, 30, 30, 255}, {255, 180, 180, 255}};
  if (level == "warn") return {{120, 100, 20, 255}, {255, 230, 140, 255}};
  if (level == "success") return {{30, 100, 40, 255}, {180, 255, 190, 255}};
  return {{40, 55, 80, 255}, {200, 220, 255, 255}};
}

}  // namespace

// Leaves 20 units free at each side until the maximum width is reached. The outer max keeps a tiny
// screen from giving a negative width: a screen 30 wide gives width 0 at x 15.
desktop::Rect toast_rect(desktop::Vec2 screen, std::size_t index) {
  const float width = std::max(0.0f, std::min(screen.x - 40.0f, kToastMaxWidth));
  const float x = (screen.x - width) / 2.0f;
  const float y = kToastTop + kToastStep * static_cast<float>(index);
  return {{x, y}, {x + width, y + kToastHeight}};
}

namespace {

constexpr float kToastText = 14.0f, kToastPadX = 16.0f, kToastPadY = 10.0f, kToastGap = 8.0f;
constexpr std::size_t kToastLines = 6;  // a longer message ends with an ellipsis

// Returns the index just after the UTF-8 character that starts at i by skipping continuation bytes
// (10xxxxxx), so a two-byte "é" at 0 gives 2. The caller must pass i below s.size().
std::size_t char_end(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

// Greedy wrapping: words join the current line while the measured result fits. The result holds at
// least one line and at most kToastLines.
std::vector<std::string> wrap_toast_text(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure) {
  std::vector<std::string> lines;
  std::string line;
  auto fits = [&](std::string_view s) { return measure(s) <= width; };
  std::size_t i = 0;
  while (i < text.size()) {
    // The line is pushed even when empty, so blank lines inside a message survive.
    if (text[i] == '\n') {
      lines.push_back(std::exchange(line, {}));
      ++i;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    // Two spaces in a row give an empty word, which adds its space to the line; spaces at the
    // start of a line vanish, because an empty line takes the word alone.
    const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (fits(joined)) {
      line = joined;
    } else if (!line.empty() && fits(word)) {
      lines.push_back(std::exchange(line, std::string(word)));
    } else {
      // A word wider than the toast is broken where it reaches the edge.
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
      // Goes by whole characters, so no UTF-8 sequence is split. A character on an empty line is
      // accepted without a fit test, which keeps the loop moving even when the width is smaller
      // than one glyph. The rest stays in line, and the next word may join it.
      for (std::size_t k = 0; k < word.size();) {
        const std::size_t next = char_end(word, k);
        if (!line.empty() && !fits(line + std::string(word.substr(k, next - k)))) lines.push_back(std::exchange(line, {}));
        line += word.substr(k, next - k);
        k = next;
      }
    }
    // One space is consumed, but a newline is left for the next pass, which ends the line there.
    i = end < text.size() && text[end] == ' ' ? end + 1 : end;
  }
  // Empty text still yields one empty line, while a single trailing newline adds none: "a\n" gives
  // just "a".
  if (!line.empty() || lines.empty()) lines.push_back(line);
  if (lines.size() > kToastLines) {
    lines.resize(kToastLines);
    std::string& last = lines.back();
    // Drops whole characters from the end until the ellipsis fits too; at worst the ellipsis
    // stands alone.
    while (!last.empty() && !fits(last + "…")) {
      std::size_t cut = last.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
      last.resize(cut);
    }
    last += "…";
  }
  return lines;
}

void render_notifications(desktop::Ui& ui, NotificationQueue& queue, SteadyTime now) {
  queue.drain_expired(now);
  if (queue.empty()) return;
  desktop::Painter p = ui.foreground_painter();
  // Remembered and applied after the loop: erasing at once would shift the indices and pull the
  // entry from under the reference e.
  std::optional<std::size_t> dismissed;
  // Toasts beyond the shown count wait in the queue, but their lifetime already runs from
  // created_at.
  const std::size_t shown = std::min(queue.size(), kToastsShown);
  float top = kToastTop;
  for (std::size_t i = 0; i < shown; ++i) {
    const NotificationEntry& e = queue.entries()[i];
    // Only the width and x of the first slot are used; heights vary with the text, so top carries
    // the vertical position from toast to toast.
    const desktop::Rect one = toast_rect(ui.screen_size(), 0);
    const ToastColors c = toast_colors(e.level);
    const std::string_view marker = notification_marker(e.level);
    const float marker_w = p.text_size(marker, kToastText, desktop::TextStyle::Bold).x + 8.0f;
    const float text_w = std::max(1.0f, one.width() - 2 * kToastPadX - marker_w);
    // The message is a peer's text: drawn as plain text, never interpreted; wrapped to the toast.
    const std::string message = desktop::peer_text(e.message, 1024);
    const std::vector<std::string> lines =
        wrap_toast_text(message, text_w, [&](std::string_view s) { return p.text_size(s, kToastText).x; });
    const float line_h = p.text_size("Ag", kToastText).y;
    // With a line height of 16, three lines need 2 * 10 + 48 = 68, unless kToastHeight is larger.
    const float height = std::max(kToastHeight, 2 * kToastPadY + line_h * static_cast<float>(lines.size()));
    const desktop::Rect r{{one.min.x, top}, {one.max.x, top + height}};
    top = r.max.y + kToastGap;
    p.rect_filled(r, 6.0f, c.fill);
    // This is the centre of the first line: a single line sits in the middle of the toast, several
    // start below the top padding.
    const float first = lines.size() == 1 ? (r.min.y + r.max.y) / 2.0f : r.min.y + kToastPadY + line_h / 2;
    const desktop::Vec2 left{r.min.x + kToastPadX, first};
    p.text(left, desktop::Anchor::LeftCenter, marker, kToastText, c.text, desktop::TextStyle::Bold);
    desktop::Painter inside = p.with_clip(r);
    for (std::size_t k = 0; k < lines.size(); ++k)
      inside.text({left.x + marker_w, first + line_h * static_cast<float>(k)}, desktop::Anchor::LeftCenter, lines[k],
                  kToastText, c.text);
    // A toast without a lifetime would stay for ever: a click puts it away.
    const std::string id = "notification_toast_" + std::to_string(i);
    ui.fixed_area(id, r.min, [&](desktop::Ui& area) {
      if (area.interact(id, r).clicked_primary()) dismissed = i;
    });
  }
  // Nothing has left the queue since the index was taken, so it still names the clicked toast.
  if (dismissed) queue.dismiss(*dismissed);
  // Ask for the frame at which the next toast expires, not for every frame.
  std::optional<double> next;
  for (const NotificationEntry& e : queue.entries())
    if (e.duration_ms) {
      // The extra millisecond matches is_expired, which wants more than the duration: waking at
      // exactly 5000 ms would find the toast still alive.
      const auto end = e.created_at + std::chrono::milliseconds(*e.duration_ms + 1);
      const double left = std::chrono::duration<double>(end - now).count();
      next = std::min(next.value_or(left), left);
    }
  if (next) ui.request_repaint_after(std::max(0.0, *next));
}

}  // namespace orvane::ui::app
