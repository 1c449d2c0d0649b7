#pragma once
// The open attribute map of a service description. Most services carry none, so the map lives on
// the heap and an empty one is a single null pointer (no hasher, no buckets): a million records
// then pay eight bytes each for it. Lookups and changes read as those of the text-keyed map.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/core/base/seeded_hash.hpp"
#include "orvane/core/model/property_value.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

class PropertyMap {
 public:
  /// Text to value, with its own random hashing keys (see SeededHash).
  using Map = SeededMap<PropertyValue>;
  using key_type = Map::key_type;
  using mapped_type = Map::mapped_type;
  using value_type = Map::value_type;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  PropertyMap() noexcept = default;
  PropertyMap(Map map) {
    if (!map.empty()) map_ = std::make_unique<Map>(std::move(map));
  }
  PropertyMap(std::initializer_list<value_type> entries) : PropertyMap(Map(entries)) {}
  PropertyMap(const PropertyMap& other) : map_(other.empty() ? nullptr : std::make_unique<Map>(*other.map_)) {}
  PropertyMap(PropertyMap&&) noexcept = default;
  PropertyMap& operator=(const PropertyMap& other) {
    if (this != &other) map_ = other.empty() ? nullptr : std::make_unique<Map>(*other.map_);
    return *this;
  }
  PropertyMap& operator=(PropertyMap&&) noexcept = default;

  bool empty() const noexcept { return !map_ || map_->empty(); }
  std::size_t size() const noexcept { return map_ ? map_->size() : 0; }

  iterator begin() noexcept { return storage().begin(); }
  iterator end() noexcept { return storage().end(); }
  const_iterator begin() const noexcept { return as_map().begin(); }
  const_iterator end() const noexcept { return as_map().end(); }

  iterator find(std::string_view key) { return storage().find(key); }
  const_iterator find(std::string_view key) const { return as_map().find(key); }
  std::size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  bool contains(std::string_view key) const { return find(key) != end(); }
  const PropertyValue& at(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("no such property");
    return it->second;
  }
  PropertyValue& at(std::string_view key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("no such property");
    return it->second;
  }
  PropertyValue& operator[](std::string key) { return map()[std::move(key)]; }

  template <class K, class V> std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    return map().insert_or_assign(key_type(std::forward<K>(key)), std::forward<V>(value));
  }
  template <class K, class... A> std::pair<iterator, bool> try_emplace(K&& key, A&&... args) {
    return map().try_emplace(key_type(std::forward<K>(key)), std::forward<A>(args)...);
  }
  template <class... A> std::pair<iterator, bool> emplace(A&&... args) { return map().emplace(std::forward<A>(args)...); }
  std::size_t erase(std::string_view key) {
    if (!map_) return 0;
    const auto it = map_->find(key);
    if (it == map_->end()) return 0;
    map_->erase(it);
    return 1;
  }
  void clear() noexcept { map_.reset(); }

  /// The entries as the map type itself (an empty map when there are none).
  const Map& as_map() const noexcept { return map_ ? *map_ : idle(); }
  /// The map to change, made when absent.
  Map& map() {
    if (!map_) map_ = std::make_unique<Map>();
    return *map_;
  }

  friend bool operator==(const PropertyMap& a, const PropertyMap& b) { return a.as_map() == b.as_map(); }

 private:
  // The one empty map that an absent map's lookups and iterators refer to; never changed.
  static Map& idle() noexcept;
  Map& storage() noexcept { return map_ ? *map_ : idle(); }
  std::unique_ptr<Map> map_;
};

/// As the text-keyed map: a JSON object, a RON map.
void read_value(serial::Source& s, PropertyMap& v);
void write_value(serial::Sink& s, const PropertyMap& v);

}  // namespace orvane::core
