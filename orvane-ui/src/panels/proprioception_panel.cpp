/*
 * Shows the coordination service's report about itself in a registry panel. Opening the panel
 * starts a discovery; from then on each render first pumps the link, which collects finished
 * results and starts a due poll, and then draws whatever record is held. Nothing here waits for
 * the service, so the panel refreshes only while it is being rendered.
 */
#include "orvane/ui/panels/proprioception_panel.hpp"

#include <fmt/format.h>

#include "nerith_link.hpp"
#include "orvane/ui/panels/nerith_calls.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/panels/self_awareness_panel.hpp"

namespace orvane::ui::panels {

namespace {
namespace w = desktop::widgets;
constexpr std::string_view kTarget = "orvane_ui::panels::proprioception_panel";
constexpr desktop::Color32 kLimbRed{255, 0, 0, 255}, kLimbYellow{255, 255, 0, 255};

}  // namespace

// Services are copied into the link, not moved, because services.now() is still needed here.
// Starting last_update_ at construction makes the first poll wait one update_interval_.
ProprioceptionPanel::ProprioceptionPanel(PanelServices services)
    : link_(std::make_unique<detail::NerithLink>(services)), last_update_(services.now()) {}
// The move operations and the destructor are defaulted here, where nerith_link.hpp makes
// NerithLink complete, as unique_ptr needs the full type to delete it.
ProprioceptionPanel::ProprioceptionPanel(ProprioceptionPanel&&) noexcept = default;
ProprioceptionPanel& ProprioceptionPanel::operator=(ProprioceptionPanel&&) noexcept = default;
ProprioceptionPanel::~ProprioceptionPanel() = default;

bool ProprioceptionPanel::has_provider() const { return link_->has_provider(); }

void ProprioceptionPanel::on_open() {
  core::log::info(kTarget, "Proprioception Panel opened - discovering Nerith API");
  link_->start_discovery();
}

void ProprioceptionPanel::on_close() { core::log::info(kTarget, "Proprioception Panel closed"); }

void ProprioceptionPanel::pump() {
  link_->take_discovery(kTarget, "proprioception", last_error_);
  if (auto p = link_->take_poll<Data>()) {
    if (p->value) {
      data_ = std::move(p->value);
      last_update_ = link_->now();
      last_error_.reset();
    } else {
      // A failed poll keeps the old data_ and last_update_, so the last record stays visible and
      // ages under the error line. The interval is then already over, which leaves the pace of
      // retries to the link's backoff.
      if (p->first_failure) core::log::warn(kTarget, "Failed to get proprioception: {}", p->error);
      last_error_ = "API error: " + p->error;
    }
  }
  if (link_->has_provider() && !link_->poll_busy() && link_->now() - last_update_ > update_interval_)
    link_->start_poll<Data>([](core::Runtime& rt, NerithProvider p) { return proprioception_call(rt, std::move(p)); });
}

void ProprioceptionPanel::render(desktop::Ui& ui) {
  pump();
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(link_->now() - last_update_).count();
  w::column(ui, [&](desktop::Ui& u) {
    w::heading(u, "🧠 SORVENNE Proprioception");
    w::separator(u);
    if (last_error_) {
      w::text(u, "⚠️  " + *last_error_, w::kBodySize, kLimbRed);
      w::separator(u);
    }
    if (!data_) {
      if (!link_->has_provider()) {
        w::text(u, "Nerith API not available");
        w::text(u, "Start SORVENNE to see proprioception:");
        w::mono_text(u, "sorvenne serve --family kez0");
      } else {
        w::text(u, "Connecting to Nerith API...");
      }
      return;
    }
    selfaware::helpers::render_shared_health(u, data_->health);
    w::space(u, 4);
    selfaware::helpers::render_shared_same_dave(u, *data_);
    w::space(u, 2);
    std::string updated = fmt::format("Updated {}s ago", std::max<decltype(age)>(age, 0));
    // Age is cut to whole seconds: 9.9 s still prints "Updated 9s ago" in the normal colour, and
    // yellow begins at 10.
    if (age >= 10)
      w::text(u, updated, w::kBodySize, kLimbYellow);
    else
      w::text(u, updated);
  });
}

}  // namespace orvane::ui::panels
