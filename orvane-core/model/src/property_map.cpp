#include "orvane/core/model/property_map.hpp"

#include <algorithm>

#include "orvane/core/serial/record.hpp"

namespace orvane::core {

PropertyMap::PropertyMap(std::initializer_list<value_type> entries) : PropertyMap(from_entries(Entries(entries))) {}

PropertyMap PropertyMap::from_entries(Entries entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
  PropertyMap map;
  if (entries.empty()) return map;
  Keys keys;
  // Of each run of equal keys the last is kept.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    keys.push_back(std::move(entries[i].first));
    map.values_.push_back(std::move(entries[i].second));
  }
  keys.shrink_to_fit();
  map.values_.shrink_to_fit();
  map.keys_ = std::make_shared<Keys>(std::move(keys));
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
  PropertyMap::Entries entries;
  s.map_begin("a map");
  while (s.map_next()) {
    auto& entry = entries.emplace_back();
    serial::read_value(s, entry.first);
    read_value(s, entry.second);
  }
  v = PropertyMap::from_entries(std::move(entries));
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
