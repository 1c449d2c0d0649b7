#include "orvane/interaction/perspective.hpp"

#include <algorithm>
#include <array>

#include "enum_codec.hpp"

namespace orvane::interaction {

void Perspective::select(DataObjectId id) {
  selection.clear();
  selection.push_back(std::move(id));
}

bool Perspective::is_selected(const DataObjectId& id) const {
  return std::find(selection.begin(), selection.end(), id) != selection.end();
}

void Perspective::add_to_selection(DataObjectId id) {
  if (!is_selected(id)) selection.push_back(std::move(id));
}

void Perspective::toggle_selection(DataObjectId id) {
  const auto it = std::find(selection.begin(), selection.end(), id);
  if (it == selection.end()) {
    selection.push_back(std::move(id));
    return;
  }
  if (it + 1 != selection.end()) *it = std::move(selection.back());
  selection.pop_back();
}

namespace {
constexpr std::array<std::string_view, 4> kSync = {"Independent", "SharedSelection", "SharedViewport", "Full"};
}

void read_value(core::serial::Source& s, PerspectiveSync& v) { detail::read_plain_enum(s, v, kSync, "enum PerspectiveSync"); }
void write_value(core::serial::Sink& s, PerspectiveSync v) { detail::write_plain_enum(s, v, kSync); }

}  // namespace orvane::interaction
