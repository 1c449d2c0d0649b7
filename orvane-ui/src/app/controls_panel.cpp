/*
 * Draws the controls sidebar from top to bottom in one pass: mouse help, the health colour legend,
 * the auto-refresh settings and the animation switch. The function keeps nothing between calls; it
 * works on the state, palette and font size it is handed. The caller learns from the return value
 * that a refresh was asked for; none happens here.
 */
#include "orvane/ui/app/controls_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/paint/topology.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;

namespace {
void gap_line(desktop::Ui& ui, float gap) {
  w::space(ui, gap);
  w::separator(ui);
  w::space(ui, gap);
}
}  // namespace

bool render_controls_panel(desktop::Ui& ui, const desktop::ColorPalette& palette, desktop::FontSize font_size,
                           ControlsPanelState st) {
  const float s = desktop::multiplier(font_size);
  w::heading(ui, "⚙️ Controls", 18 * s);
  gap_line(ui, 8);
  w::text(ui, "🖱️ Mouse Controls", w::kBodySize, std::nullopt, true);
  w::space(ui, 4);
  w::text(ui, "  • Drag: Pan camera");
  w::text(ui, "  • Scroll: Zoom in/out");
  w::text(ui, "  • Click: Select node");
  gap_line(ui, 12);
  w::heading(ui, "🎨 Health Legend", 16 * s);
  const std::pair<const char*, desktop::Color32> legend[] = {
      {"Healthy", palette.healthy}, {"Warning", palette.warning}, {"Critical", palette.error}, {"Unknown", palette.text_dim}};
  for (const auto& [name, colour] : legend)
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, "⬤", w::kBodySize, colour);
      w::text(ui, name);
    });
  gap_line(ui, 12);
  w::heading(ui, "🔄 Auto-Refresh", 16);
  w::space(ui, 4);
  w::checkbox(ui, "Enabled", st.auto_refresh);
  float interval = st.refresh_interval;
  // The slider edits a copy, so a value that is not finite never reaches the setting; a finite 75
  // is stored as 60 and 0.2 as 1.
  if (w::slider(ui, "Interval (s)", interval, 1.0f, 60.0f) && std::isfinite(interval))
    st.refresh_interval = std::clamp(interval, 1.0f, 60.0f);
  w::text(ui, fmt::format("Last refresh: {:%H:%M:%S}", fmt::localtime(std::chrono::system_clock::to_time_t(st.last_refresh))));
  // Held until the end, so the animation section is still drawn in the frame of the click.
  const bool refresh = w::button(ui, "Refresh Now");
  gap_line(ui, 12);
  w::heading(ui, "✨ Animation", 16);
  w::space(ui, 4);
  if (w::checkbox(ui, "Flow Particles & Pulses", st.show_animation)) st.renderer.show_animation = st.show_animation;
  w::text(ui, "Visualizes data flow between veltans", 11, desktop::Color32{160, 160, 160, 255});
  return refresh;
}

}  // namespace orvane::ui::app
