/*
 * Names panel ids and panel kinds for debug text and serial form. The two enums are separate,
 * although they share names such as TopMenu, so each has its own table, indexed by enumerator
 * value. Custom carries a free-form name and is written and read by the named-or-custom helpers.
 */
#include "orvane/interaction/panel_id.hpp"

#include <array>

#include "enum_codec.hpp"
#include "orvane/core/base/debug_form.hpp"

namespace orvane::interaction {

namespace {
constexpr std::array<std::string_view, 9> kPanelIds = {
    "LeftSidebar", "RightSidebar", "TopMenu", "SystemDashboard", "AudioPanel",
    "TrustDashboard", "Proprioception", "GraphStats", "Custom"};
constexpr std::array<std::string_view, 14> kPanelKinds = {
    "TopMenu", "Controls", "AudioSonification", "CapabilityStatus", "Dashboard", "TrustDashboard", "Proprioception",
    "Metrics", "GraphBuilder", "GraphCanvas", "VeltanDetails", "Awakening", "Accessibility", "Custom"};
// One name per variant, Custom last: a variant added without its name fails here.
static_assert(kPanelIds.size() == static_cast<std::size_t>(awareness::PanelId::Kind::Custom) + 1);
// Like the check above, this compares only the count: 14 names need Custom to have the value 13.
// Two names in the wrong order would still pass.
static_assert(kPanelKinds.size() == static_cast<std::size_t>(frame::PanelKind::Kind::Custom) + 1);
}  // namespace

namespace awareness {

std::string debug_text(const PanelId& id) {
  // A custom id shows its quoted name, so one called Custom or TopMenu cannot be mistaken for a
  // built-in panel.
  if (id.kind == PanelId::Kind::Custom) return "Custom(" + debug_form::quoted(id.name) + ")";
  return std::string(kPanelIds[static_cast<std::size_t>(id.kind)]);
}

void read_value(core::serial::Source& s, PanelId& v) { detail::read_named_or_custom(s, v, kPanelIds, "enum PanelId"); }
void write_value(core::serial::Sink& s, const PanelId& v) { detail::write_named_or_custom(s, v, kPanelIds); }

}  // namespace awareness

namespace frame {

void read_value(core::serial::Source& s, PanelKind& v) {
  detail::read_named_or_custom(s, v, kPanelKinds, "enum PanelKind");
}
void write_value(core::serial::Sink& s, const PanelKind& v) { detail::write_named_or_custom(s, v, kPanelKinds); }

}  // namespace frame

}  // namespace orvane::interaction
