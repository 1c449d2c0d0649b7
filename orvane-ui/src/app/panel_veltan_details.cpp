/*
 * Shows the details of the selected veltan and lets the user close them. The panel takes the
 * graph's read lock, finds the node and turns its info into a summary of display texts, properties
 * and optional chart data; the sections are then drawn from that summary. The helpers that read
 * properties accept missing or malformed values and fall back, so a poor record only loses
 * sections or shows defaults. A click on the close button is carried out after the lock is
 * released.
 */
#include "orvane/ui/app/panel_veltan_details.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/ui/dashboards/property_adapters.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using desktop::Color32;

namespace {
constexpr const char* kTarget = "orvane_ui::app_panels::veltan_details";
constexpr Color32 kRed{255, 0, 0, 255}, kDetailsGrey{160, 160, 160, 255};

// The pointer leads into the map and is valid only while that entry lives.
const core::PropertyValue* find(const core::PropertyMap& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

void section_title(desktop::Ui& ui, std::string_view t) {
  w::text(ui, t, 16, std::nullopt, true);
  w::space(ui, 6);
}

/// A titled section with the registry's drawing of one property in a filled box, when it is there.
void boxed_property(desktop::Ui& ui, const dashboards::AdapterRegistry& adapters, const core::PropertyMap& props,
                    std::string_view title, std::string_view key, Color32 fill) {
  const core::PropertyValue* value = find(props, key);
  if (!value) return;
  w::separator(ui);
  w::space(ui, 8);
  section_title(ui, title);
  ui.frame([&](desktop::Ui& ui) { adapters.render_property(ui, key, *value); }, fill, fill);
  w::space(ui, 12);
}

// A system clock set before 1970 gives 0 instead of wrapping to a huge number.
std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}
}  // namespace

// Unknown and any value without a case share the grey look after the switch.
HealthLook health_look(core::VeltanHealthStatus h) {
  switch (h) {
    case core::VeltanHealthStatus::Healthy: return {"✅", "Healthy", {0, 200, 0, 255}};
    case core::VeltanHealthStatus::Warning: return {"⚠️", "Warning", {255, 200, 0, 255}};
    case core::VeltanHealthStatus::Critical: return {"❌", "Critical", {255, 50, 50, 255}};
    case core::VeltanHealthStatus::Unknown: break;
  }
  return {"❓", "Unknown", {128, 128, 128, 255}};
}

// A last_seen of 100 at time 130 gives "30 seconds ago". A peer whose clock runs ahead gives 0,
// where the unsigned subtraction would wrap.
std::string last_seen_text(std::uint64_t last_seen, std::uint64_t now_unix) {
  return fmt::format("{} seconds ago", now_unix > last_seen ? now_unix - last_seen : 0);
}

// Looks first for JSON kept as a string, then for the structured property, and under each form
// prefers the "bindings" name to the "channels" one. Only one source is parsed: if it is
// malformed, the others are not tried.
std::optional<std::vector<types::DataBinding>> data_channels_of(const core::PropertyMap& props) {
  std::optional<std::string> text;
  const core::PropertyValue* v = find(props, "data_bindings_json");
  // The second name is tried only when the first is absent. A first value that is not a string
  // leads on to the structured properties instead.
  if (!v) v = find(props, "data_channels_json");
  if (v && v->if_string()) text = *v->if_string();
  if (!text) {
    const core::PropertyValue* raw = find(props, "data_bindings");
    if (!raw) raw = find(props, "data_channels");
    // Written out as JSON so that one parser serves both forms.
    if (raw) text = core::to_json_string(*raw);
  }
  if (!text) return std::nullopt;
  try {
    auto bindings = types::read_data_bindings_json(*text);
    // An empty list counts as no channels, so no chart section is drawn for it.
    if (bindings.empty()) return std::nullopt;
    return bindings;
  } catch (const std::exception&) {
    return std::nullopt;  // a service's malformed channels only leave the charts out
  }
}

// A missing, non-numeric or NaN health counts as 100. Other values are clamped to a byte and cut,
// so 250.7 gives 250, 300 gives 255 and -5 gives 0. NaN must be caught first: it would pass
// through clamp, and its conversion to an integer is undefined.
std::uint8_t health_score_of(const core::PropertyMap& props) {
  const core::PropertyValue* v = find(props, "health");
  const double* n = v ? v->if_number() : nullptr;
  if (!n || std::isnan(*n)) return 100;
  return static_cast<std::uint8_t>(std::clamp(*n, 0.0, 255.0));
}

VeltanDetailsSummary VeltanDetailsSummary::of(const core::VeltanInfo& v, std::uint64_t now_unix) {
  // Initialised by position, so the order here must follow the order of the struct's fields.
  VeltanDetailsSummary s{v.name,     v.id.as_string(),   v.veltan_type, v.endpoint, v.capabilities,
                         health_look(v.health), last_seen_text(v.last_seen, now_unix), v.properties, std::nullopt};
  // A veltan without properties gets its capability list as one, since the panel draws
  // capabilities from the properties. When there are other properties but no "capabilities",
  // nothing is added and the panel says they are not available.
  if (s.properties.empty()) {
    core::PropertyValue::Array caps(v.capabilities.begin(), v.capabilities.end());
    s.properties = core::PropertyMap{{"capabilities", core::PropertyValue(std::move(caps))}};
  }
  // Without readable channels detail stays empty, and the panel leaves the charts out.
  if (auto bindings = data_channels_of(s.properties))
    s.detail = paint::NodeDetail{v.name, v.veltan_type, v.capabilities, std::move(*bindings),
                                 health_score_of(s.properties)};
  return s;
}

void render_veltan_details_panel(desktop::Ui& ui, std::string_view selected_id, const desktop::ColorPalette& palette,
                                 const paint::SharedGraph& graph, const dashboards::AdapterRegistry& adapters,
                                 paint::Visual2DRenderer& renderer) {
  w::heading(ui, "🔍 Veltan Details");
  w::space(ui, 8);
  w::separator(ui);
  w::space(ui, 8);
  if (!graph) {
    w::text(ui, "Node not found", w::kBodySize, kRed);
    return;
  }
  // Declared outside the locked block because it is acted on after the block ends.
  bool close = false;
  {
  // The guard lives until the end of the block, since found and node point into the graph. The
  // early returns release it too.
  auto g = graph->read();
  if (g.poisoned()) {
    core::log::error(kTarget, "graph lock poisoned");
    w::text(ui, "Failed to access graph", w::kBodySize, kRed);
    return;
  }
  // The first node in graph order with the id, found through the graph's index.
  const core::Node* found = g->first_node(selected_id);
  const core::VeltanInfo* node = found ? &found->info : nullptr;
  if (!node) {
    w::text(ui, "Node not found", w::kBodySize, kRed);
    return;
  }
  const VeltanDetailsSummary s = VeltanDetailsSummary::of(*node, unix_now());
  // Taken before the row starts, as the available area inside the row begins further right once
  // items are placed.
  const float right = ui.available_rect().max.x;
  w::row(ui, [&](desktop::Ui& ui) {
    // A name of any length keeps to its row, beside the close button at the row's right end.
    w::sized_column(ui, "##details_name", {std::max(40.0f, right - ui.available_rect().min.x - 40), 28},
                    [&](desktop::Ui& ui) { w::fitted_text(ui, desktop::peer_text(s.name, 4096), 20, std::nullopt, desktop::TextStyle::Bold); });
    // Pushes the button to the right end, for which 40 units are reserved. With the row from 10 to
    // 400 the name column is 350 wide and ends at 360, so no gap is left; in a very narrow panel
    // the value is negative and skipped.
    const float gap = right - w::last_item_rect().max.x - 40;
    if (gap > 0) w::space(ui, gap);
    close = w::button(ui, "✖", true);
  });
  w::space(ui, 8);
  w::fitted_text(ui, "ID: " + desktop::peer_text(s.id, 4096), 12, kDetailsGrey);
  w::space(ui, 4);
  w::fitted_text(ui, "Type: " + desktop::peer_text(s.veltan_type, 4096), 14);
  w::space(ui, 4);
  w::fitted_text(ui, "📍 " + desktop::peer_text(s.endpoint, 4096), 12, palette.text_dim);
  w::space(ui, 12);
  boxed_property(ui, adapters, s.properties, "🔒 Trust Level", "trust_level", {40, 40, 45, 255});
  boxed_property(ui, adapters, s.properties, "👨👩👧👦 Family Lineage", "family_id", {30, 40, 60, 255});
  w::separator(ui);
  w::space(ui, 8);
  section_title(ui, "🩺 Health Status");
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, s.health.icon, 24);
    w::text(ui, s.health.text, 16, s.health.color);
  });
  w::space(ui, 12);
  w::separator(ui);
  w::space(ui, 8);
  // The node's capability list decides which branch is shown, but the drawing reads the property
  // of the same name, so the two can differ.
  if (!s.capabilities.empty()) {
    w::scroll_area(ui, "veltan_capabilities", {0, 200}, [&](desktop::Ui& ui) {
      if (const core::PropertyValue* caps = find(s.properties, "capabilities"))
        adapters.render_property(ui, "capabilities", *caps);
      else
        w::text(ui, "Capabilities not available", w::kBodySize, kDetailsGrey);
    });
  } else {
    section_title(ui, "⚙️ Capabilities");
    w::text(ui, "No capabilities listed", w::kBodySize, kDetailsGrey);
  }
  w::space(ui, 12);
  if (s.detail) {
    w::separator(ui);
    w::space(ui, 8);
    paint::draw_node_detail(ui, *s.detail);
    w::space(ui, 12);
  }
  w::separator(ui);
  w::space(ui, 8);
  w::text(ui, "⏱️ Last seen: " + s.last_seen, 12, kDetailsGrey);
  w::space(ui, 16);
  }  // the graph's read lock ends with the drawing
  // Done once the read guard is gone, so the selection does not change under the graph lock.
  if (close) renderer.set_selected_node(std::nullopt);
}

}  // namespace orvane::ui::app
