#pragma once
// The open attribute map of a service description: its keys in one sorted list and its values in
// another beside it, with no allocation per entry and no buckets. Maps with the same keys (every
// service a scenario converts) can share one list of keys, so a million services pay for their
// values only; as hash nodes these maps took about 1.5 KB a service. Lookups are binary
// searches, so a peer's keys cannot make them slow; reading a document sorts its entries once.
// Lookups and changes read as those of the text-keyed map, an entry as a (key, value) pair of
// references; entries are listed in key order.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/model/property_value.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

/// A position in a `PropertyMap`: an entry as a pair of references (`it->first`, `it->second`,
/// `auto [key, value] = *it`).
template <bool Const> class PropertyMapIter {
 public:
  using Value = std::conditional_t<Const, const PropertyValue, PropertyValue>;
  using reference = std::pair<const std::string&, Value&>;
  using value_type = std::pair<std::string, PropertyValue>;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;
  struct Arrow {
    reference entry;
    const reference* operator->() const noexcept { return &entry; }
  };

  PropertyMapIter() = default;
  PropertyMapIter(const std::string* key, Value* value) : key_(key), value_(value) {}
  operator PropertyMapIter<true>() const noexcept { return {key_, value_}; }

  reference operator*() const noexcept { return {*key_, *value_}; }
  Arrow operator->() const noexcept { return {**this}; }
  PropertyMapIter& operator++() noexcept {
    ++key_, ++value_;
    return *this;
  }
  PropertyMapIter operator++(int) noexcept {
    PropertyMapIter before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const PropertyMapIter& a, const PropertyMapIter& b) noexcept { return a.value_ == b.value_; }

 private:
  const std::string* key_ = nullptr;
  Value* value_ = nullptr;
};

class PropertyMap {
 public:
  using key_type = std::string;
  using mapped_type = PropertyValue;
  /// What the map is built from (a list of entries, a document's members).
  using value_type = std::pair<std::string, PropertyValue>;
  using Entries = std::vector<value_type>;
  using iterator = PropertyMapIter<false>;
  using const_iterator = PropertyMapIter<true>;

  PropertyMap() noexcept = default;
  /// The last of two equal keys wins, as it does when a document is read.
  PropertyMap(std::initializer_list<value_type> entries);
  /// Takes entries in any order; the last of two equal keys wins.
  static PropertyMap from_entries(Entries entries);
  /// The same over entries held elsewhere, which are moved from.
  static PropertyMap from_entries(std::span<value_type> entries);

  bool empty() const noexcept { return values_.empty(); }
  std::size_t size() const noexcept { return values_.size(); }

  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  bool contains(std::string_view key) const { return slot(key).second; }
  const PropertyValue& at(std::string_view key) const;
  PropertyValue& at(std::string_view key);
  PropertyValue& operator[](std::string_view key) { return values_[place(key)]; }

  template <class K, class V> std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    const auto [at, found] = slot(std::string_view(key));
    if (found) {
      values_[at] = PropertyValue(std::forward<V>(value));
      return std::pair(iter(at), false);
    }
    insert_at(at, std::string_view(key), PropertyValue(std::forward<V>(value)));
    return std::pair(iter(at), true);
  }
  template <class K, class... A> std::pair<iterator, bool> try_emplace(K&& key, A&&... args) {
    const auto [at, found] = slot(std::string_view(key));
    if (found) return std::pair(iter(at), false);
    insert_at(at, std::string_view(key), PropertyValue(std::forward<A>(args)...));
    return std::pair(iter(at), true);
  }
  /// As the map's: an entry already held under the key stays.
  template <class... A> std::pair<iterator, bool> emplace(A&&... args) {
    value_type entry(std::forward<A>(args)...);
    return try_emplace(entry.first, std::move(entry.second));
  }
  std::size_t erase(std::string_view key);
  void clear() noexcept {
    keys_.reset();
    values_ = std::vector<PropertyValue>();
  }

  /// Gives back what a map that is done growing does not use.
  void shrink_to_fit() { values_.shrink_to_fit(); }
  /// Holds this map's keys in `other`'s list when both have the same keys, so that maps built
  /// alike share one; true when they do share it now.
  bool share_keys_with(const PropertyMap& other);

  friend bool operator==(const PropertyMap& a, const PropertyMap& b);

 private:
  using Keys = std::vector<std::string>;
  /// Where `key` is or would go, and whether it is there.
  std::pair<std::size_t, bool> slot(std::string_view key) const noexcept;
  /// The index of `key`'s value, made (null) when absent.
  std::size_t place(std::string_view key);
  void insert_at(std::size_t at, std::string_view key, PropertyValue value);
  /// The key list to change: this map's own (copied first while it is shared).
  Keys& own_keys();
  iterator iter(std::size_t at) noexcept;

  std::shared_ptr<Keys> keys_;  // sorted, one per value; null when empty; changed only when not shared
  std::vector<PropertyValue> values_;
};

/// As the text-keyed map: a JSON object, a RON map.
void read_value(serial::Source& s, PropertyMap& v);
void write_value(serial::Sink& s, const PropertyMap& v);

}  // namespace orvane::core
