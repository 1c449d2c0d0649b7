/*
 * Draws two views of what the application knows about itself: a floating window with one box per
 * modality, and a stack of compact status blocks for the system, the senses and proprioception.
 * Both are rebuilt from their arguments on each call, and no state is kept here between frames.
 * The first does its own layout, while the second only sets the order and spacing of blocks drawn
 * elsewhere.
 */
#include "orvane/ui/app/system_panels.hpp"

#include <fmt/format.h>

#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/interaction/capability_detector.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/interaction/sensor_registry.hpp"
#include "orvane/ui/dashboards/status_boxes.hpp"
#include "orvane/selfaware/tracker.hpp"
#include "orvane/ui/tools/system_dashboard.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
namespace cap = interaction::capabilities;
using desktop::Color32;

// Disabled leaves the switch and shares the grey below with any value outside the enum, so the
// function returns a colour for every input.
desktop::Color32 capability_status_color(cap::ModalityStatus s) {
  switch (s) {
    case cap::ModalityStatus::Available: return {100, 255, 100, 255};
    case cap::ModalityStatus::NotInitialized: return {255, 200, 100, 255};
    case cap::ModalityStatus::Unavailable: return {255, 100, 100, 255};
    case cap::ModalityStatus::Disabled: break;
  }
  return {150, 150, 150, 255};
}

// The colours are fixed and do not follow the chosen scheme. With no capabilities to list, the
// window still shows its introduction and closing note.
void render_capability_panel(desktop::Ui& ui, const desktop::ColorPalette& /*palette*/,
                             const cap::CapabilityDetector& detector) {
  constexpr Color32 kGrey{160, 160, 160, 255}, kReason{200, 200, 200, 255}, kBox{40, 40, 45, 255};
  ui.floating_window("🔍 Modality Capabilities", {400, 100}, {500, 420}, [&](desktop::Ui& ui) {
    w::scroll_area(ui, "capability_scroll", {0, 0}, [&](desktop::Ui& ui) {
      w::heading(ui, "Orvane Self-Awareness", 16);
      w::space(ui, 8);
      w::text(ui, "This system knows what it can actually do:");
      w::space(ui, 12);
      w::separator(ui);
      w::space(ui, 12);
      for (const cap::ModalityCapability& c : detector.get_all()) {
        // One colour serves both the modality's name and the border of its box, so the status can
        // be told from either.
        const Color32 colour = capability_status_color(c.status);
        ui.frame(
            [&](desktop::Ui& ui) {
              w::row(ui, [&](desktop::Ui& ui) {
                w::text(ui, cap::icon(c.status), 24);
                w::column(ui, [&](desktop::Ui& ui) {
                  w::text(ui, cap::to_string(c.modality), 14, colour, true);
                  // The status and whether it was tested are separate facts, so an untested
                  // capability is still listed, with "not tested" beside its status.
                  w::text(ui,
                          fmt::format("{} ({})", cap::to_string(c.status), c.tested ? "tested" : "not tested"), 11,
                          kGrey);
                });
              });
              w::space(ui, 6);
              w::text(ui, c.reason, 12, kReason);
            },
            kBox, colour);
        w::space(ui, 8);
      }
      w::space(ui, 12);
      w::separator(ui);
      w::space(ui, 8);
      w::text(ui, "💡 Why This Matters", 14, std::nullopt, true);
      w::space(ui, 4);
      w::text(ui, "Honest self-assessment ensures reliability.\nThis system reports only capabilities it has verified.");
    });
  });
}

// The calls run from top to bottom of the panel, so their order is the layout. `scale` reaches all
// three blocks, but the gaps of 8 between them stay the same at every scale.
void render_system_dashboard_panel(desktop::Ui& ui, const desktop::ColorPalette& palette, float scale,
                                   const SystemDashboardInputs& in) {
  // The compact form refreshes when due and asks for the frame of its next reading itself.
  in.dashboard.render_compact(ui, palette, scale, in.audio);
  w::space(ui, 8);
  dashboards::render_sensory_status(ui, palette, scale, in.awareness, in.sensor_stats);
  w::space(ui, 8);
  dashboards::render_proprioception_status(ui, palette, scale, in.proprioception);
}

}  // namespace orvane::ui::app
