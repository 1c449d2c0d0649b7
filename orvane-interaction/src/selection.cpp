/*
 * Keeps a list of unique ids in items_ and a map, index_, from each id to its position in that
 * list, so a lookup needs no scan. Any change to one must be matched in the other.
 */
#include "orvane/interaction/selection.hpp"

namespace orvane::interaction {

bool Selection::insert(DataObjectId id) {
  const auto [it, added] = index_.try_emplace(id, items_.size());
  if (added) items_.push_back(std::move(id));
  return added;
}

void Selection::toggle(DataObjectId id) {
  const auto it = index_.find(id);
  if (it == index_.end()) {
    index_.emplace(id, items_.size());
    items_.push_back(std::move(id));
    return;
  }
  const std::size_t at = it->second;
  index_.erase(it);
  // The last id fills the gap so that no other position shifts: toggling a in [a, b, c] gives [c,
  // b], with c re-indexed to 0.
  if (at + 1 != items_.size()) {
    items_[at] = std::move(items_.back());
    index_[items_[at]] = at;
  }
  items_.pop_back();
}

// Keeps the order of the remaining ids, unlike toggle. Unknown or repeated ids have no extra
// effect, since each known id just sets a flag.
void Selection::erase(const std::vector<DataObjectId>& ids) {
  std::vector<bool> gone(items_.size(), false);
  bool any = false;
  for (const auto& id : ids) {
    if (const auto it = index_.find(id); it != index_.end()) {
      gone[it->second] = true;
      any = true;
    }
  }
  if (!any) return;
  std::vector<DataObjectId> kept;
  kept.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (!gone[i]) kept.push_back(std::move(items_[i]));
  assign(std::move(kept));
}

void Selection::clear() noexcept {
  items_.clear();
  index_.clear();
}

// Duplicates collapse to their first occurrence, because insert refuses an id that is already
// indexed.
void Selection::assign(std::vector<DataObjectId> ids) {
  clear();
  index_.reserve(ids.size());
  items_.reserve(ids.size());
  for (auto& id : ids) insert(std::move(id));
}

}  // namespace orvane::interaction
