#pragma once
// The rows of a list that pass its filter and search, kept between frames.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui::panels {

/// The rows of a list that pass its filter and search, and its statistics, worked out again only
/// when the entries (their revision), the filter or the search changed: a frame of a long list
/// then costs the rows in sight, not a pass over every entry.
template <class Filter, class Stats>
class ListView {
 public:
  template <class Entry, class Passes, class Count>
  void refresh(std::span<const Entry> entries, std::uint64_t revision, Filter filter, std::string_view search,
               Passes passes, Count count) {
    if (valid_ && revision == revision_ && entries.data() == data_ && entries.size() == size_ && filter == filter_ &&
        search == search_)
      return;
    rows.clear();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (passes(entries[i], filter, search)) rows.push_back(i);
    stats = count(entries);
    valid_ = true;
    revision_ = revision;
    data_ = entries.data();
    size_ = entries.size();
    filter_ = filter;
    search_.assign(search);
  }
  std::vector<std::size_t> rows;
  Stats stats{};

 private:
  bool valid_ = false;
  std::uint64_t revision_ = 0;
  const void* data_ = nullptr;
  std::size_t size_ = 0;
  Filter filter_{};
  std::string search_;
};

}  // namespace orvane::ui::panels
