/*
 * Edits the set of selected objects of a perspective and serialises the sync mode by name. The
 * kSync table is indexed by enumerator value, so it must follow the enum's order.
 */
#include "orvane/interaction/perspective.hpp"

#include <array>

#include "enum_codec.hpp"

namespace orvane::interaction {

// Leaves id as the sole selection. Taking it by value matters: the caller may pass an element of
// selection, which clear() would destroy before the insert.
void Perspective::select(DataObjectId id) {
  selection.clear();
  selection.insert(std::move(id));
}

bool Perspective::is_selected(const DataObjectId& id) const { return selection.contains(id); }

void Perspective::add_to_selection(DataObjectId id) { selection.insert(std::move(id)); }

void Perspective::toggle_selection(DataObjectId id) { selection.toggle(std::move(id)); }

namespace {
constexpr std::array<std::string_view, 4> kSync = {"Independent", "SharedSelection", "SharedViewport", "Full"};
}

void read_value(core::serial::Source& s, PerspectiveSync& v) { detail::read_plain_enum(s, v, kSync, "enum PerspectiveSync"); }
void write_value(core::serial::Sink& s, PerspectiveSync v) { detail::write_plain_enum(s, v, kSync); }

}  // namespace orvane::interaction
