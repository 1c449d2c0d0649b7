#pragma once
// Property adapters: the widgets that draw the service properties with a meaning of their own
// ("trust_level", "family_id", "dna", "capabilities"), the decorations they lend a service's node,
// and the registry that picks an adapter per key and falls back to a generic row.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/core/model/property_value.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"

namespace orvane::ui::dashboards {

using desktop::Color32;

struct NodeDecoration {
  std::optional<std::string> badge;
  std::optional<std::string> tooltip;
  std::optional<Color32> badge_color;
  std::optional<Color32> ring_color;
  bool operator==(const NodeDecoration&) const = default;
};

/// The trust levels: one name, emoji and "#RRGGBB" colour per level from min_level to max_level.
struct TrustConfig {
  std::uint8_t min_level = 0;
  std::uint8_t max_level = 3;
  std::vector<std::string> level_names{"None", "Limited", "Elevated", "Full"};
  std::vector<std::string> level_emojis{"⚫", "🟡", "🟠", "🟢"};
  std::vector<std::string> level_colors{"#808080", "#FFD700", "#FF8C00", "#32CD32"};
  /// min_level ≤ max_level and every list holds exactly one entry per level.
  bool consistent() const;
};

void read_value(core::serial::Source& s, TrustConfig& v);

/// "#RRGGBB" (any number of leading "#", digits in either case) as an opaque colour.
std::optional<Color32> parse_hex_color(std::string_view text);
/// A colour derived from the text, no channel darker than 80.
Color32 family_color(std::string_view text);

class KelvaroTrustAdapter {
 public:
  KelvaroTrustAdapter() : KelvaroTrustAdapter(TrustConfig{}) {}
  static KelvaroTrustAdapter from_config(TrustConfig config) { return KelvaroTrustAdapter(std::move(config)); }
  /// A configuration read from JSON text by the strict reader (an object with the five keys, or
  /// an array of the five fields); none when it does not read or is not consistent.
  static std::optional<KelvaroTrustAdapter> from_capability_spec(std::string_view json_text);

  std::string_view name() const { return "kelvaro-trust"; }
  bool handles(std::string_view key) const { return key == "trust_level"; }
  void render(desktop::Ui& ui, std::string_view key, const core::PropertyValue& value) const;
  std::optional<NodeDecoration> node_decoration(const core::VeltanInfo& v) const;

  const TrustConfig& config() const { return config_; }
  const std::vector<Color32>& colors() const { return colors_; }

 private:
  explicit KelvaroTrustAdapter(TrustConfig config);
  // The entry index of a level, when the level is in range and every list has its entry.
  std::optional<std::size_t> index_of(std::uint8_t level) const;
  TrustConfig config_;
  std::vector<Color32> colors_;
};

class KelvaroFamilyAdapter {
 public:
  std::string_view name() const { return "kelvaro-family"; }
  bool handles(std::string_view key) const { return key == "family_id" || key == "dna"; }
  void render(desktop::Ui& ui, std::string_view key, const core::PropertyValue& value) const;
  std::optional<NodeDecoration> node_decoration(const core::VeltanInfo& v) const;
};

/// Capability keywords and their icons, tried in table order.
struct CapabilityIconConfig {
  std::vector<std::pair<std::string, std::string>> icons;
  std::string default_icon;
  static CapabilityIconConfig defaults();
};

class KelvaroCapabilityAdapter {
 public:
  KelvaroCapabilityAdapter() : config_(CapabilityIconConfig::defaults()) {}
  explicit KelvaroCapabilityAdapter(CapabilityIconConfig config) : config_(std::move(config)) {}

  std::string_view name() const { return "kelvaro-capabilities"; }
  bool handles(std::string_view key) const { return key == "capabilities"; }
  void render(desktop::Ui& ui, std::string_view key, const core::PropertyValue& value) const;
  std::optional<NodeDecoration> node_decoration(const core::VeltanInfo&) const { return std::nullopt; }
  /// The icon of the first keyword that is the capability exactly, else the first whose lower-cased
  /// form occurs in the lower-cased capability, else the default.
  std::string_view get_icon(std::string_view capability) const;

 private:
  CapabilityIconConfig config_;
};

/// The closed set of adapters.
class PropertyAdapterImpl {
 public:
  PropertyAdapterImpl(KelvaroFamilyAdapter a) : a_(std::move(a)) {}
  PropertyAdapterImpl(KelvaroTrustAdapter a) : a_(std::move(a)) {}
  PropertyAdapterImpl(KelvaroCapabilityAdapter a) : a_(std::move(a)) {}

  std::string_view name() const;
  bool handles(std::string_view key) const;
  void render(desktop::Ui& ui, std::string_view key, const core::PropertyValue& value) const;
  std::optional<NodeDecoration> node_decoration(const core::VeltanInfo& v) const;

 private:
  std::variant<KelvaroFamilyAdapter, KelvaroTrustAdapter, KelvaroCapabilityAdapter> a_;
};

class AdapterRegistry {
 public:
  AdapterRegistry() : adapters_(std::make_shared<core::Guarded<std::vector<PropertyAdapterImpl>>>()) {}

  /// Appends in registration order; dropped when the lock is poisoned.
  void register_adapter(PropertyAdapterImpl adapter);
  std::size_t adapter_count() const;
  std::vector<std::string> adapter_names() const;
  /// The first adapter that handles the key draws it; else the generic row "key: value".
  void render_property(desktop::Ui& ui, std::string_view key, const core::PropertyValue& value) const;
  /// Every adapter's decoration merged field by field, later adapters winning.
  std::optional<NodeDecoration> get_node_decoration(const core::VeltanInfo& v) const;

  /// The shared list (tests poison it).
  const std::shared_ptr<core::Guarded<std::vector<PropertyAdapterImpl>>>& adapters() const { return adapters_; }

 private:
  std::shared_ptr<core::Guarded<std::vector<PropertyAdapterImpl>>> adapters_;
};

/// The registry of the desktop: trust, family, capabilities, in that order.
AdapterRegistry create_adapter_registry();

}  // namespace orvane::ui::dashboards
