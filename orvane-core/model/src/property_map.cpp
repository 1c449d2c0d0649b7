#include "orvane/core/model/property_map.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "orvane/core/serial/record.hpp"

namespace orvane::core {

PropertyMap::PropertyMap(std::initializer_list<value_type> entries) : PropertyMap(from_entries(Entries(entries))) {}

PropertyMap PropertyMap::from_entries(Entries entries) { return from_entries(std::span<value_type>(entries)); }

PropertyMap PropertyMap::from_entries(std::span<value_type> entries) {
  PropertyMap map;
  const std::size_t n = entries.size();
  if (n == 0) return map;
  // The entries' order by key, stable, as positions: a map read from a document has a few
  // entries, which an insertion sort orders without moving them or taking memory.
  constexpr std::size_t kSmall = 16;
  std::array<std::uint32_t, kSmall> small;
  std::vector<std::uint32_t> large;
  std::span<std::uint32_t> order;
  if (n <= kSmall) {
    order = std::span<std::uint32_t>(small.data(), n);
  } else {
    large.resize(n);
    order = large;
  }
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  const auto before = [&](std::uint32_t a, std::uint32_t b) { return entries[a].first < entries[b].first; };
  if (n <= kSmall) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t at = order[i];
      std::size_t j = i;
      for (; j > 0 && before(at, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = at;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  // Of each run of equal keys the last is kept; the lists are made at their final size.
  const auto kept = [&](std::size_t i) { return i + 1 == n || entries[order[i + 1]].first != entries[order[i]].first; };
  std::size_t unique = 0;
  for (std::size_t i = 0; i < n; ++i) unique += kept(i) ? 1 : 0;
  map.values_.reserve(unique);
  for (std::size_t i = 0; i < n; ++i) {
    if (kept(i)) map.values_.push_back(std::move(entries[order[i]].second));
  }
  // Maps built one after another (the services of a document) mostly have the same keys: such
  // a map takes the key list of the one made before it on this thread. The thread holds that
  // list too, so that no map changes it in place while another may still take it.
  thread_local std::shared_ptr<Keys> last;
  const std::shared_ptr<Keys>& previous = last;
  if (previous && previous->size() == unique) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n && k < unique; ++i) {
      if (!kept(i)) continue;
      if ((*previous)[k] != entries[order[i]].first) break;
      ++k;
    }
    if (k == unique) {
      map.keys_ = previous;
      return map;
    }
  }
  auto keys = std::make_shared<Keys>();
  keys->reserve(unique);
  for (std::size_t i = 0; i < n; ++i) {
    if (kept(i)) keys->push_back(std::move(entries[order[i]].first));
  }
  last = keys;
  map.keys_ = std::move(keys);
  return map;
}

PropertyMap::iterator PropertyMap::iter(std::size_t at) noexcept {
  if (!keys_) return {};
  return {keys_->data() + at, values_.data() + at};
}
PropertyMap::iterator PropertyMap::begin() noexcept { return iter(0); }
PropertyMap::iterator PropertyMap::end() noexcept { return iter(values_.size()); }
PropertyMap::const_iterator PropertyMap::begin() const noexcept { return const_cast<PropertyMap*>(this)->begin(); }
PropertyMap::const_iterator PropertyMap::end() const noexcept { return const_cast<PropertyMap*>(this)->end(); }

std::pair<std::size_t, bool> PropertyMap::slot(std::string_view key) const noexcept {
  if (!keys_) return {0, false};
  const auto it = std::lower_bound(keys_->begin(), keys_->end(), key,
                                   [](const std::string& k, std::string_view wanted) { return std::string_view(k) < wanted; });
  const auto at = static_cast<std::size_t>(it - keys_->begin());
  return {at, it != keys_->end() && *it == key};
}

PropertyMap::iterator PropertyMap::find(std::string_view key) {
  const auto [at, found] = slot(key);
  return found ? iter(at) : end();
}
PropertyMap::const_iterator PropertyMap::find(std::string_view key) const { return const_cast<PropertyMap*>(this)->find(key); }

const PropertyValue& PropertyMap::at(std::string_view key) const {
  const auto [at, found] = slot(key);
  if (!found) throw std::out_of_range("no such property");
  return values_[at];
}
PropertyValue& PropertyMap::at(std::string_view key) {
  return const_cast<PropertyValue&>(static_cast<const PropertyMap&>(*this).at(key));
}

std::size_t PropertyMap::place(std::string_view key) {
  const auto [at, found] = slot(key);
  if (!found) insert_at(at, key, PropertyValue());
  return at;
}

PropertyMap::Keys& PropertyMap::own_keys() {
  // Only this map holds a list it made itself; a list it may share is copied before a change.
  if (!keys_ || keys_.use_count() > 1) keys_ = std::make_shared<Keys>(keys_ ? *keys_ : Keys());
  return *keys_;
}

void PropertyMap::insert_at(std::size_t at, std::string_view key, PropertyValue value) {
  Keys& keys = own_keys();
  keys.emplace(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
  values_.emplace(values_.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

std::size_t PropertyMap::erase(std::string_view key) {
  const auto [at, found] = slot(key);
  if (!found) return 0;
  if (values_.size() == 1) {
    clear();
    return 1;
  }
  Keys& keys = own_keys();
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
  return 1;
}

bool PropertyMap::share_keys_with(const PropertyMap& other) {
  if (keys_ == other.keys_) return keys_ != nullptr;
  if (!keys_ || !other.keys_ || *keys_ != *other.keys_) return false;
  keys_ = other.keys_;
  return true;
}

bool operator==(const PropertyMap& a, const PropertyMap& b) {
  if (a.values_ != b.values_) return false;
  return a.keys_ == b.keys_ || (a.keys_ && b.keys_ && *a.keys_ == *b.keys_);
}

void read_value(serial::Source& s, PropertyMap& v) {
  // A service's map holds a handful of entries: they are read into room on the stack, so that
  // the map itself makes its two lists and nothing else.
  constexpr std::size_t kInline = 8;
  std::array<PropertyMap::value_type, kInline> inline_entries;
  PropertyMap::Entries more;
  std::size_t n = 0;
  s.map_begin("a map");
  while (s.map_next()) {
    if (n == kInline) {
      more.reserve(2 * kInline);
      for (auto& e : inline_entries) more.push_back(std::move(e));
    }
    auto& entry = n < kInline ? inline_entries[n] : more.emplace_back();
    ++n;
    serial::read_value(s, entry.first);
    read_value(s, entry.second);
  }
  v = n <= kInline ? PropertyMap::from_entries(std::span(inline_entries.data(), n)) : PropertyMap::from_entries(std::move(more));
}

void write_value(serial::Sink& s, const PropertyMap& v) {
  s.map_begin();
  for (const auto& [key, value] : v) {
    s.string(key);
    write_value(s, value);
  }
  s.map_end();
}

}  // namespace orvane::core
