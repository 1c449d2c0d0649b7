#pragma once
// A perspective's selection: a set of data objects that keeps the order they were added in.
// Membership is one hash look-up, so selecting n objects costs n steps, not n².

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "orvane/interaction/data_object_id.hpp"

namespace orvane::interaction {

class Selection {
 public:
  using value_type = DataObjectId;
  using const_iterator = std::vector<DataObjectId>::const_iterator;
  using iterator = const_iterator;

  Selection() = default;
  /// The ids in order; of equal ids only the first is kept.
  explicit Selection(std::vector<DataObjectId> ids) { assign(std::move(ids)); }
  Selection& operator=(std::vector<DataObjectId> ids) {
    assign(std::move(ids));
    return *this;
  }

  const std::vector<DataObjectId>& items() const noexcept { return items_; }
  operator const std::vector<DataObjectId>&() const noexcept { return items_; }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const DataObjectId& operator[](std::size_t i) const { return items_[i]; }
  const DataObjectId& front() const { return items_.front(); }
  const DataObjectId& back() const { return items_.back(); }

  bool contains(const DataObjectId& id) const { return index_.contains(id); }
  /// Appends id unless an equal member is present; true when it was added.
  bool insert(DataObjectId id);
  /// Removes an equal member by moving the last member into its place, else appends.
  void toggle(DataObjectId id);
  /// Removes every member equal to one of `ids`, keeping the others in order.
  void erase(const std::vector<DataObjectId>& ids);
  void clear() noexcept;

  friend bool operator==(const Selection& a, const Selection& b) { return a.items_ == b.items_; }
  friend bool operator==(const Selection& a, const std::vector<DataObjectId>& b) { return a.items_ == b; }

 private:
  void assign(std::vector<DataObjectId> ids);

  std::vector<DataObjectId> items_;
  std::unordered_map<DataObjectId, std::size_t, DataObjectIdHash> index_;  // member -> its place in items_
};

}  // namespace orvane::interaction
