/*
 * Turns property values into widgets and node decorations through a closed set of adapters for
 * trust, family and capabilities. AdapterRegistry keeps them in registration order behind a lock:
 * a property goes to the first adapter that handles its key, or to a generic row, while a node
 * decoration is merged from all adapters that offer one. create_adapter_registry fills the
 * registry with the three adapters.
 */
#include "orvane/ui/dashboards/property_adapters.hpp"

#include <fmt/format.h>

#include "orvane/core/base/number_text.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::core::serial {
// The strings are the field names that reading a TrustConfig goes by, so renaming one changes the
// accepted input. The specialisation has to stand before read_value, which uses it.
template <>
struct Record<ui::dashboards::TrustConfig> {
  using T = ui::dashboards::TrustConfig;
  static constexpr std::string_view name = "TrustConfig";
  static constexpr auto fields = std::make_tuple(field("min_level", &T::min_level), field("max_level", &T::max_level),
                                                 field("level_names", &T::level_names),
                                                 field("level_emojis", &T::level_emojis),
                                                 field("level_colors", &T::level_colors));
};
}  // namespace orvane::core::serial

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
namespace log = core::log;
using core::PropertyValue;

namespace {
constexpr Color32 kAdapterGrey{160, 160, 160, 255};
constexpr Color32 kAdapterDarkGrey{96, 96, 96, 255};
constexpr Color32 kAdapterYellow{255, 255, 0, 255};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The saturating conversion of the node decoration: below 0 gives 0, above 255 gives 255, the
// fraction cut off, NaN 0.
std::uint8_t saturate_u8(double v) {
  // Written as a negated test so that NaN, for which each comparison is false, returns here; with
  // v <= 0 it would reach the cast below, which is undefined for NaN.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

// The fallback for keys without an adapter. Each pointer is dereferenced on the strength of
// kind(), so a case must ask for the type that matches its kind. Objects and arrays are only
// hinted at, not expanded.
void generic_row(desktop::Ui& ui, std::string_view key, const PropertyValue& value) {
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, fmt::format("{}: ", key), w::kBodySize, kAdapterGrey);
    switch (value.kind()) {
      case PropertyValue::Kind::String: w::text(ui, *value.if_string()); break;
      case PropertyValue::Kind::Number: w::text(ui, core::number_text(*value.if_number())); break;
      case PropertyValue::Kind::Bool: w::text(ui, *value.if_bool() ? "✓ true" : "✗ false"); break;
      case PropertyValue::Kind::Object: w::text(ui, "{...}", w::kBodySize, kAdapterYellow); break;
      case PropertyValue::Kind::Array:
        w::text(ui, fmt::format("[{} items]", value.if_array()->size()), w::kBodySize, kAdapterYellow);
        break;
      case PropertyValue::Kind::Null: w::text(ui, "null", w::kBodySize, kAdapterDarkGrey); break;
    }
  });
}
}  // namespace

void read_value(core::serial::Source& s, TrustConfig& v) { core::serial::read_record(s, v); }

// Both ends count as levels, so 0 to 4 needs five names, emojis and colours. A reversed range is
// refused first, because its negative difference would become a huge size.
bool TrustConfig::consistent() const {
  if (min_level > max_level) return false;
  std::size_t n = static_cast<std::size_t>(max_level - min_level) + 1;
  return level_names.size() == n && level_emojis.size() == n && level_colors.size() == n;
}

std::optional<Color32> parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Exactly six digits are accepted once leading '#' signs are gone, so three-digit forms and
  // forms with alpha give nullopt. "#FF8000" becomes 255, 128, 0.
  if (text.size() != 6) return std::nullopt;
  std::uint8_t c[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    c[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Color32::rgb(c[0], c[1], c[2]);
}

// The same text gives the same colour each time, so a family's dot and its node ring match. The
// hash wraps at 32 bits, and each channel is raised to at least 80 to avoid very dark colours:
// "abc" hashes to 0x17862, whose bytes 1, 120 and 98 become 80, 120, 98.
Color32 family_color(std::string_view text) {
  std::uint32_t h = 0;
  for (unsigned char b : text) h = h * 31u + b;
  auto ch = [](std::uint32_t v) { return static_cast<std::uint8_t>(std::max<std::uint32_t>(80, v & 0xFF)); };
  return Color32::rgb(ch(h >> 16), ch(h >> 8), ch(h));
}

// ---- trust ----

KelvaroTrustAdapter::KelvaroTrustAdapter(TrustConfig config) : config_(std::move(config)) {
  // Colours are parsed once, here. One that cannot be read becomes grey instead of being skipped,
  // which keeps colors_ in step with the level indexes.
  colors_.reserve(config_.level_colors.size());
  for (const auto& c : config_.level_colors) colors_.push_back(parse_hex_color(c).value_or(kAdapterGrey));
}

// Unreadable JSON and a configuration whose lists do not fit its range both end as nullopt;
// exceptions other than ReadError pass through.
std::optional<KelvaroTrustAdapter> KelvaroTrustAdapter::from_capability_spec(std::string_view json_text) {
  try {
    auto config = core::serial::read_json<TrustConfig>(json_text);
    if (!config.consistent()) return std::nullopt;
    return KelvaroTrustAdapter(std::move(config));
  } catch (const core::serial::ReadError&) {
    return std::nullopt;
  }
}

std::optional<std::size_t> KelvaroTrustAdapter::index_of(std::uint8_t level) const {
  if (level < config_.min_level || level > config_.max_level) return std::nullopt;
  // The lists start at min_level, so with a minimum of 1, level 3 is entry 2. The range test above
  // keeps this from going below zero.
  std::size_t i = level - config_.min_level;
  // A configuration built in code may still be short of entries: such levels count as unknown.
  if (i >= config_.level_names.size() || i >= config_.level_emojis.size() || i >= colors_.size()) return std::nullopt;
  return i;
}

void KelvaroTrustAdapter::render(desktop::Ui& ui, std::string_view, const PropertyValue& value) const {
  auto level = value.as_u8();
  if (!level) {
    w::text(ui, "Invalid trust level value");
    return;
  }
  auto i = index_of(*level);
  if (!i) {
    w::text(ui, fmt::format("Unknown trust level: {}", *level));
    return;
  }
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, config_.level_emojis[*i]);
    w::text(ui, config_.level_names[*i], w::kBodySize, colors_[*i]);
    w::text(ui, fmt::format("({})", *level), w::kBodySize, kAdapterDarkGrey);
  });
}

std::optional<NodeDecoration> KelvaroTrustAdapter::node_decoration(const core::VeltanInfo& v) const {
  auto it = v.properties.find("trust_level");
  if (it == v.properties.end() || !it->second.if_number()) return std::nullopt;
  // Unlike render, which refuses a value that as_u8 cannot give, this forces the number into
  // range: 2.9 counts as level 2 and 300 as 255. A level outside the configuration then yields no
  // decoration.
  std::uint8_t level = saturate_u8(*it->second.if_number());
  auto i = index_of(level);
  if (!i) return std::nullopt;
  NodeDecoration d;
  d.badge = config_.level_emojis[*i];
  d.tooltip = fmt::format("Trust: {} ({})", config_.level_names[*i], level);
  d.badge_color = colors_[*i];
  return d;
}

// ---- family ----

void KelvaroFamilyAdapter::render(desktop::Ui& ui, std::string_view key, const PropertyValue& value) const {
  const std::string* text = value.if_string();
  if (key == "family_id") {
    if (!text) {
      w::text(ui, "Invalid family_id");
      return;
    }
    Color32 c = family_color(*text);
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, "●", 16, c);
      w::text(ui, *text, w::kBodySize, c);
      // Both fields use the same button text, so each button gets a scope of its own to keep their
      // ids apart.
      w::id_scope(ui, "family_id", [&](desktop::Ui& ui) {
        if (w::button(ui, "📋", true)) w::set_clipboard(ui, *text);
      });
    });
  } else if (key == "dna") {
    if (!text) {
      w::text(ui, "Invalid DNA");
      return;
    }
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, "🧬");
      w::text(ui, *text, w::kSmallSize);
      w::id_scope(ui, "dna", [&](desktop::Ui& ui) {
        if (w::button(ui, "📋", true)) w::set_clipboard(ui, *text);
      });
    });
  }
}

// Sets only the tooltip and the ring, leaving the badge fields free for another adapter when the
// registry merges.
std::optional<NodeDecoration> KelvaroFamilyAdapter::node_decoration(const core::VeltanInfo& v) const {
  auto it = v.properties.find("family_id");
  if (it == v.properties.end() || !it->second.if_string()) return std::nullopt;
  NodeDecoration d;
  d.tooltip = fmt::format("Family: {}", *it->second.if_string());
  d.ring_color = family_color(*it->second.if_string());
  return d;
}

// ---- capabilities ----

CapabilityIconConfig CapabilityIconConfig::defaults() {
  return {{{"security", "🔒"},
           {"storage", "💾"},
           {"ai", "🧠"},
           {"compute", "⚡"},
           {"network", "🌐"},
           {"database", "🗄️"},
           {"visualization", "📊"},
           {"audio", "🔊"},
           {"discovery", "🔍"},
           {"trust", "🤝"},
           {"entropy", "🎲"}},
          "⚙️"};
}

std::string_view KelvaroCapabilityAdapter::get_icon(std::string_view capability) const {
  // Exact names are tried first so that a partial match cannot win over them. The second pass
  // ignores case and looks for the key inside the name: "Secure Storage" finds "storage". A short
  // key such as "ai" also matches inside longer words.
  for (const auto& [key, icon] : config_.icons)
    if (key == capability) return icon;
  std::string lower = desktop::lower_text(capability);
  for (const auto& [key, icon] : config_.icons)
    if (lower.find(desktop::lower_text(key)) != std::string::npos) return icon;
  return config_.default_icon;
}

void KelvaroCapabilityAdapter::render(desktop::Ui& ui, std::string_view, const PropertyValue& value) const {
  const auto* list = value.if_array();
  // Scenario services carry their list as JSON text of an array of names.
  PropertyValue::Array from_text;
  if (const std::string* text = list ? nullptr : value.if_string()) {
    try {
      for (auto& name : core::serial::read_json<std::vector<std::string>>(*text)) from_text.emplace_back(std::move(name));
      // Reached only when the whole text has been read; after a ReadError list stays null and the
      // message below is drawn. from_text is declared outside this block because list points to it
      // until the end of the method.
      list = &from_text;
    } catch (const core::serial::ReadError&) {
    }
  }
  if (!list) {
    w::text(ui, "Invalid capabilities value");
    return;
  }
  w::column(ui, [&](desktop::Ui& ui) {
    w::text(ui, fmt::format("Capabilities ({})", list->size()), w::kBodySize, std::nullopt, true);
    for (const auto& item : *list) {
      const std::string* cap = item.if_string();
      // Items that are not strings get no row, though the count in the heading includes them.
      if (!cap) continue;
      w::space(ui, 4);
      w::row(ui, [&](desktop::Ui& ui) {
        w::text(ui, get_icon(*cap));
        w::text(ui, *cap);
      });
    }
  });
}

// ---- the closed set ----

std::string_view PropertyAdapterImpl::name() const {
  // The lambda is compiled for each alternative, so a type added to the variant must offer name,
  // handles, render and node_decoration.
  return std::visit([](const auto& a) { return a.name(); }, a_);
}
bool PropertyAdapterImpl::handles(std::string_view key) const {
  return std::visit([&](const auto& a) { return a.handles(key); }, a_);
}
void PropertyAdapterImpl::render(desktop::Ui& ui, std::string_view key, const PropertyValue& value) const {
  std::visit([&](const auto& a) { a.render(ui, key, value); }, a_);
}
std::optional<NodeDecoration> PropertyAdapterImpl::node_decoration(const core::VeltanInfo& v) const {
  return std::visit([&](const auto& a) { return a.node_decoration(v); }, a_);
}

// ---- registry ----

void AdapterRegistry::register_adapter(PropertyAdapterImpl adapter) {
  auto g = adapters_->write();
  // On a poisoned lock the adapter is dropped without a message; adapter_count then reports 0.
  if (g.poisoned()) return;
  g->push_back(std::move(adapter));  // every adapter shares one sort key: registration order stays
}

std::size_t AdapterRegistry::adapter_count() const {
  auto g = adapters_->read();
  return g.poisoned() ? 0 : g->size();
}

std::vector<std::string> AdapterRegistry::adapter_names() const {
  std::vector<std::string> out;
  auto g = adapters_->read();
  if (g.poisoned()) return out;
  for (const auto& a : *g) out.emplace_back(a.name());
  return out;
}

void AdapterRegistry::render_property(desktop::Ui& ui, std::string_view key, const PropertyValue& value) const {
  auto g = adapters_->read();
  if (!g.poisoned())
    for (const auto& a : *g)
      if (a.handles(key)) {
        // The first match wins, so registration order decides between adapters that share a key.
        // The read guard is still held while the adapter draws.
        a.render(ui, key, value);
        return;
      }
  generic_row(ui, key, value);
}

std::optional<NodeDecoration> AdapterRegistry::get_node_decoration(const core::VeltanInfo& v) const {
  auto g = adapters_->read();
  if (g.poisoned()) {
    log::warn("orvane_adapters::registry", "adapter registry lock poisoned: {}", core::PoisonError().what());
    return std::nullopt;
  }
  std::optional<NodeDecoration> out;
  for (const auto& a : *g) {
    auto d = a.node_decoration(v);
    if (!d) continue;
    // The first decoration is taken whole; later ones replace just the fields they set. After
    // trust and then family, the badge is still the trust emoji, but the tooltip is the family's.
    if (!out) {
      out = std::move(d);
      continue;
    }
    if (d->badge) out->badge = std::move(d->badge);
    if (d->tooltip) out->tooltip = std::move(d->tooltip);
    if (d->badge_color) out->badge_color = d->badge_color;
    if (d->ring_color) out->ring_color = d->ring_color;
  }
  return out;
}

AdapterRegistry create_adapter_registry() {
  AdapterRegistry r;
  r.register_adapter(KelvaroTrustAdapter());
  r.register_adapter(KelvaroFamilyAdapter());
  r.register_adapter(KelvaroCapabilityAdapter());
  // Names and count are read back from the registry, so the log shows what it really holds.
  auto names = r.adapter_names();
  log::info("orvane_ui::app", "Registered {} property adapters", r.adapter_count());
  log::debug("orvane_ui::app", "Adapters: {}", fmt::format("[\"{}\"]", fmt::join(names, "\", \"")));
  return r;
}

}  // namespace orvane::ui::dashboards
