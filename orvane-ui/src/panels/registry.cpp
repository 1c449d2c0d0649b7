/*
 * Creates the configured custom panels and drives them through their life. Factories are
 * registered under their type name, then each config entry is looked up by that name and turned
 * into an instance. CustomPanels owns the registry and the instances, opens them on construction,
 * draws each in its own floating window and closes them in shutdown. Instances and factories are
 * variants, so calls are dispatched with std::visit instead of virtual methods.
 */
#include "orvane/ui/panels/registry.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::panels {

namespace {
constexpr std::string_view kRegistryTarget = "orvane_ui::panel_registry::registry";
constexpr std::string_view kInitTarget = "orvane_ui::app::panel_init";
}  // namespace

void PanelInstanceImpl::render(desktop::Ui& ui) {
  // The generic lambda is compiled for each alternative of the variant, so a new panel type has to
  // offer render, on_open, on_close and restore_state with matching signatures.
  std::visit([&](auto& p) { p.render(ui); }, panel_);
}
void PanelInstanceImpl::on_open() {
  std::visit([](auto& p) { p.on_open(); }, panel_);
}
void PanelInstanceImpl::on_close() {
  std::visit([](auto& p) { p.on_close(); }, panel_);
}
void PanelInstanceImpl::restore_state(const core::serial::JsonValue& value) {
  std::visit([&](auto& p) { p.restore_state(value); }, panel_);
}
void PanelInstanceImpl::on_error(std::string_view message) const { report_panel_error(window_title(), message); }
std::string_view PanelInstanceImpl::window_title() const {
  // Whatever is not a MetricsPanel gets the title "System Health", so a further alternative needs
  // its own branch here. on_error reports under this title as well.
  return std::holds_alternative<MetricsPanel>(panel_) ? "System Metrics" : "System Health";
}

std::string_view PanelFactoryImpl::panel_type() const {
  return std::visit([](const auto& f) { return f.panel_type(); }, factory_);
}
std::string_view PanelFactoryImpl::description() const {
  return std::visit([](const auto& f) { return f.description(); }, factory_);
}
PanelInstanceImpl PanelFactoryImpl::create(const scenario::CustomPanelConfig& config, const PanelServices& services) const {
  return std::visit([&](const auto& f) { return f.create(config, services); }, factory_);
}

PanelInstanceImpl MetricsPanelFactory::create(const scenario::CustomPanelConfig&, const PanelServices& services) const {
  return PanelInstanceImpl(MetricsPanel(services));
}
PanelInstanceImpl ProprioceptionPanelFactory::create(const scenario::CustomPanelConfig&,
                                                     const PanelServices& services) const {
  return PanelInstanceImpl(ProprioceptionPanel(services));
}

void PanelRegistry::register_factory(std::shared_ptr<const PanelFactoryImpl> factory) {
  core::log::info(kRegistryTarget, "Registering panel type: {} - {}", factory->panel_type(), factory->description());
  // The name is copied out of the factory before the factory is moved into the map. Registering a
  // type name a second time replaces the earlier factory.
  std::string name(factory->panel_type());
  factories_[std::move(name)] = std::move(factory);
}

PanelInstanceImpl PanelRegistry::create(const scenario::CustomPanelConfig& config) const {
  auto it = factories_.find(config.panel_type);
  // An unregistered type throws before the "Creating panel" line is logged;
  // create_panel_registry_and_panels turns that into an error line for the entry.
  if (it == factories_.end()) throw PanelError::unknown_type(config.panel_type);
  core::log::info(kRegistryTarget, "Creating panel: {} (type: {})", config.title, config.panel_type);
  return it->second->create(config, services_);
}

bool PanelRegistry::has_type(std::string_view name) const { return factories_.count(std::string(name)) > 0; }

std::vector<std::string> PanelRegistry::available_types() const {
  std::vector<std::string> out;
  for (const auto& [name, f] : factories_) out.push_back(name);
  // Sorting makes the listing independent of the order in which factories_ iterates.
  std::sort(out.begin(), out.end());
  return out;
}

PanelRegistryAndPanels create_panel_registry_and_panels(PanelServices services,
                                                        const std::vector<scenario::CustomPanelConfig>& entries) {
  PanelRegistryAndPanels out{PanelRegistry(std::move(services)), {}};
  // Registration has to come before the loop over the entries, since create can only find types
  // that are already in the registry.
  out.registry.register_factory(std::make_shared<PanelFactoryImpl>(MetricsPanelFactory{}));
  out.registry.register_factory(std::make_shared<PanelFactoryImpl>(ProprioceptionPanelFactory{}));
  core::log::info(kInitTarget, "✅ Panel registry initialized");
  std::vector<std::string> quoted;
  for (const std::string& t : out.registry.available_types()) quoted.push_back("\"" + t + "\"");
  core::log::info(kInitTarget, "   Available panel types: [{}]", fmt::join(quoted, ", "));
  for (const scenario::CustomPanelConfig& entry : entries) {
    // One bad entry must not cost the others: a PanelError is logged and the entry skipped, so
    // panels can be shorter than entries but keeps their order. Other exception types leave the
    // function.
    try {
      out.panels.push_back(out.registry.create(entry));
      core::log::info(kInitTarget, "✅ Created custom panel: {} (type: {})", entry.title, entry.panel_type);
    } catch (const PanelError& e) {
      core::log::error(kInitTarget, "❌ Failed to create panel '{}': {}", entry.title, e.what());
    }
  }
  core::log::info(kInitTarget, "✅ Custom panels initialized: {} panels", out.panels.size());
  return out;
}

CustomPanels::CustomPanels(PanelServices services, const std::vector<scenario::CustomPanelConfig>& entries)
    : CustomPanels(create_panel_registry_and_panels(std::move(services), entries)) {}

CustomPanels::CustomPanels(PanelRegistryAndPanels created)
    : registry_(std::move(created.registry)), instances_(std::move(created.panels)) {
  // Panels are opened once they sit in their final vector, not while they are still being created
  // and moved around.
  for (PanelInstanceImpl& p : instances_) p.on_open();
}

void CustomPanels::render_all(desktop::Ui& ui) {
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    PanelInstanceImpl& p = instances_[i];
    // Windows cascade by index so that they don't cover each other: the third one (i = 2) opens at
    // 40 + 30 * 2 = 100 on both axes.
    const float offset = 40.0f + 30.0f * static_cast<float>(i);
    // Two panels of the same kind share a title, so the index in the name keeps their windows
    // apart, as in "System Metrics###custom_panel_0" and "System Metrics###custom_panel_1".
    ui.floating_window(fmt::format("{}###custom_panel_{}", p.window_title(), i), {offset, offset}, {640, 480},
                       [&](desktop::Ui& u) { p.render(u); });
  }
}

void CustomPanels::shutdown() {
  // Makes shutdown repeatable: a second call returns here, so on_close reaches each panel once.
  if (closed_) return;
  closed_ = true;
  for (PanelInstanceImpl& p : instances_) p.on_close();
}

}  // namespace orvane::ui::panels
