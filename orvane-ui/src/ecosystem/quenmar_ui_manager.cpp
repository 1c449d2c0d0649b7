#include "orvane/ui/ecosystem/quenmar_ui_manager.hpp"

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::ecosystem {

namespace {
namespace w = desktop::widgets;
constexpr std::string_view kTarget = "orvane_ui::quenmar_ui_manager";
}  // namespace

void QuenmarUIManager::ui(desktop::Ui& ui) {
  w::column(ui, [&](desktop::Ui& u) {
    w::heading(u, "🌸 Quenmar Device & Niche Management");
    w::separator(u);
    w::row(u, [&](desktop::Ui& r) {
      // The flag wins over a provider: a connected but degraded ecosystem serves cached data.
      if (degraded) {
        w::text(r, "⚠ Ecosystem unavailable (offline/degraded)", w::kBodySize, desktop::Color32{255, 255, 0, 255});
        w::text(r, "(serving cached sample data)");
      } else if (provider) {
        w::text(r, "✓ Connected to Quenmar", w::kBodySize, desktop::Color32{0, 255, 0, 255});
      } else {
        w::text(r, "✗ No ecosystem connection", w::kBodySize, desktop::Color32{255, 0, 0, 255});
        w::text(r, "(panels empty until Quenmar is reachable)");
      }
    });
    w::space(u, 8);
    w::row(u, [&](desktop::Ui& r) {
      // Each label is tested as soon as it is drawn, so those after a click show the new tab.
      if (w::selectable(r, "🖥️ Devices", tab == ManagerTab::Devices)) tab = ManagerTab::Devices;
      if (w::selectable(r, "🌸 Veltans", tab == ManagerTab::Veltans)) tab = ManagerTab::Veltans;
      if (w::selectable(r, "🎨 Niche Designer", tab == ManagerTab::NicheDesigner)) tab = ManagerTab::NicheDesigner;
    });
    w::separator(u);
    w::space(u, 8);
    switch (tab) {
      case ManagerTab::Devices: device_panel.ui(u); break;
      case ManagerTab::Veltans: veltan_panel.ui(u); break;
      case ManagerTab::NicheDesigner: niche_designer.ui(u); break;
    }
  });
}

QuenmarUIRPC::QuenmarUIRPC(SharedQuenmarUIManager manager) : manager_(std::move(manager)) {
  core::log::info(kTarget, "📡 Creating Quenmar UI RPC interface");
}

}  // namespace orvane::ui::ecosystem
