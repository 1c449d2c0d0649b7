// The notifications pushed by other services, drawn as toasts above the window.

#include <algorithm>

#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

namespace {

struct ToastColors {
  desktop::Color32 fill, text;
};

ToastColors toast_colors(std::string_view level) {
  if (level == "error") return {{120, 30, 30, 255}, {255, 180, 180, 255}};
  if (level == "warn") return {{120, 100, 20, 255}, {255, 230, 140, 255}};
  if (level == "success") return {{30, 100, 40, 255}, {180, 255, 190, 255}};
  return {{40, 55, 80, 255}, {200, 220, 255, 255}};
}

}  // namespace

desktop::Rect toast_rect(desktop::Vec2 screen, std::size_t index) {
  const float width = std::max(0.0f, std::min(screen.x - 40.0f, kToastMaxWidth));
  const float x = (screen.x - width) / 2.0f;
  const float y = kToastTop + kToastStep * static_cast<float>(index);
  return {{x, y}, {x + width, y + kToastHeight}};
}

void render_notifications(desktop::Ui& ui, NotificationQueue& queue, SteadyTime now) {
  queue.drain_expired(now);
  if (queue.empty()) return;
  desktop::Painter p = ui.foreground_painter();
  std::optional<std::size_t> dismissed;
  const std::size_t shown = std::min(queue.size(), kToastsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const NotificationEntry& e = queue.entries()[i];
    const desktop::Rect r = toast_rect(ui.screen_size(), i);
    const ToastColors c = toast_colors(e.level);
    p.rect_filled(r, 6.0f, c.fill);
    // The message is a peer's text: drawn as plain text, never interpreted.
    const desktop::Vec2 left{r.min.x + 12.0f, (r.min.y + r.max.y) / 2.0f};
    const desktop::Rect marker = p.text(left, desktop::Anchor::LeftCenter, notification_marker(e.level), 14.0f, c.text,
                                        desktop::TextStyle::Bold);
    p.with_clip(r).text({marker.max.x + 8.0f, left.y}, desktop::Anchor::LeftCenter, e.message, 14.0f, c.text);
    // A toast without a lifetime would stay for ever: a click puts it away.
    const std::string id = "notification_toast_" + std::to_string(i);
    ui.fixed_area(id, r.min, [&](desktop::Ui& area) {
      if (area.interact(id, r).clicked_primary()) dismissed = i;
    });
  }
  if (dismissed) queue.dismiss(*dismissed);
  // Ask for the frame at which the next toast expires, not for every frame.
  std::optional<double> next;
  for (const NotificationEntry& e : queue.entries())
    if (e.duration_ms) {
      const auto end = e.created_at + std::chrono::milliseconds(*e.duration_ms + 1);
      const double left = std::chrono::duration<double>(end - now).count();
      next = std::min(next.value_or(left), left);
    }
  if (next) ui.request_repaint_after(std::max(0.0, *next));
}

}  // namespace orvane::ui::app
