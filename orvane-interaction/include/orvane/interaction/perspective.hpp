#pragma once
// One observer's view of the shared data: modalities, selection, focus, viewport, and whether
// it shares its selection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/interaction/intent.hpp"
#include "orvane/interaction/modality.hpp"
#include "orvane/interaction/selection.hpp"

namespace orvane::interaction {

enum class PerspectiveSync : std::uint8_t { Independent, SharedSelection, SharedViewport, Full };
/// SharedSelection and Full share selection and focus.
inline bool shares_selection(PerspectiveSync s) {
  return s == PerspectiveSync::SharedSelection || s == PerspectiveSync::Full;
}

struct PerspectiveViewport {
  double x = 0.0, y = 0.0, width = 100.0, height = 100.0, zoom = 1.0;
};

struct Perspective {
  std::uint64_t id = 0;
  std::vector<OutputModality> modalities{OutputModality::Gui};
  std::vector<FilterExpr> filters;
  Selection selection;  // in the order of selecting
  std::optional<DataObjectId> focus;
  PerspectiveViewport viewport;
  PerspectiveSync sync = PerspectiveSync::SharedSelection;
  std::optional<std::string> label;

  explicit Perspective(std::uint64_t id_ = 0) : id(id_) {}
  void select(DataObjectId id);
  bool is_selected(const DataObjectId& id) const;
  void clear_selection() { selection.clear(); }
  /// Appends id unless an equal member is present.
  void add_to_selection(DataObjectId id);
  /// Removes an equal member by moving the last member into its place, else appends.
  void toggle_selection(DataObjectId id);
};

void read_value(core::serial::Source& s, PerspectiveSync& v);
void write_value(core::serial::Sink& s, PerspectiveSync v);

}  // namespace orvane::interaction
