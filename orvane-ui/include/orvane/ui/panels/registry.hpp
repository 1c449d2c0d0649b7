#pragma once
// The panel registry: kind names to factories over the two built-in kinds, and the custom panels
// a scenario asks for, each opened when created, drawn in a window of its own and closed at
// shutdown.

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane/ui/panels/metrics_panel.hpp"
#include "orvane/ui/panels/proprioception_panel.hpp"
#include "orvane/scenario/config.hpp"

namespace orvane::ui::panels {

/// One panel of a built-in kind; every operation goes to the panel it holds.
class PanelInstanceImpl {
 public:
  using Panel = std::variant<MetricsPanel, ProprioceptionPanel>;
  explicit PanelInstanceImpl(Panel p) : panel_(std::move(p)) {}

  void render(desktop::Ui& ui);
  void on_open();
  void on_close();
  void restore_state(const core::serial::JsonValue& value);
  void on_error(std::string_view message) const;
  /// "System Metrics" or "System Health".
  std::string_view window_title() const;
  Panel& panel() { return panel_; }

 private:
  Panel panel_;
};

/// A factory: the kind name it registers under, the description logged then, and `create`.
template <class F>
concept PanelFactory = requires(const F& f, const scenario::CustomPanelConfig& c, const PanelServices& s) {
  { f.panel_type() } -> std::convertible_to<std::string_view>;
  { f.description() } -> std::convertible_to<std::string_view>;
  { f.create(c, s) } -> std::same_as<PanelInstanceImpl>;
};

/// A factory of a built-in kind.
class PanelFactoryImpl {
 public:
  using Factory = std::variant<MetricsPanelFactory, ProprioceptionPanelFactory>;
  explicit PanelFactoryImpl(Factory f) : factory_(f) {}
  std::string_view panel_type() const;
  std::string_view description() const;
  /// The built-in kinds ignore the record and always succeed.
  PanelInstanceImpl create(const scenario::CustomPanelConfig& config, const PanelServices& services) const;

 private:
  Factory factory_;
};

static_assert(PanelFactory<MetricsPanelFactory> && PanelFactory<ProprioceptionPanelFactory> &&
              PanelFactory<PanelFactoryImpl>);

class PanelRegistry {
 public:
  explicit PanelRegistry(PanelServices services = {}) : services_(std::move(services)) {}

  /// Stores the factory under its kind name (replacing an earlier one), logging it.
  void register_factory(std::shared_ptr<const PanelFactoryImpl> factory);
  /// A new panel of the record's kind; PanelError UnknownType for a kind not registered.
  PanelInstanceImpl create(const scenario::CustomPanelConfig& config) const;
  bool has_type(std::string_view name) const;
  /// The registered kind names, sorted.
  std::vector<std::string> available_types() const;

 private:
  PanelServices services_;
  std::unordered_map<std::string, std::shared_ptr<const PanelFactoryImpl>> factories_;
};

struct PanelRegistryAndPanels {
  PanelRegistry registry;
  std::vector<PanelInstanceImpl> panels;  // in the order of `entries`, failed entries left out
};

/// The registry with both built-in kinds, then one instance per entry (an entry that fails is
/// logged and skipped). The instances are not opened yet.
PanelRegistryAndPanels create_panel_registry_and_panels(PanelServices services,
                                                        const std::vector<scenario::CustomPanelConfig>& entries);

/// The shell's custom panels: the registry with both kinds, one instance per entry of the list
/// (an entry that fails is logged and skipped), each opened at once.
class CustomPanels {
 public:
  CustomPanels(PanelServices services, const std::vector<scenario::CustomPanelConfig>& entries);
  explicit CustomPanels(PanelRegistryAndPanels created);
  ~CustomPanels() { shutdown(); }
  CustomPanels(const CustomPanels&) = delete;
  CustomPanels& operator=(const CustomPanels&) = delete;

  /// Each panel in its window "custom_panel_{i}", 640 x 480 at first.
  void render_all(desktop::Ui& ui);
  /// Closes every panel once.
  void shutdown();

  const PanelRegistry& registry() const { return registry_; }
  std::vector<PanelInstanceImpl>& instances() { return instances_; }

 private:
  PanelRegistry registry_;
  std::vector<PanelInstanceImpl> instances_;
  bool closed_ = false;
};

}  // namespace orvane::ui::panels
