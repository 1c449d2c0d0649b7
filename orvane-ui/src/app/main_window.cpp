#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

void OrvaneApp::render_all_panels(desktop::Ui& ui) {
  ui.central_panel([this](desktop::Ui& inner) {
    if (visual_renderer) visual_renderer->render(inner);
  });
}

}  // namespace orvane::ui::app
