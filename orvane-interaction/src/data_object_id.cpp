/*
 * Gives an identifier made of a source name and a JSON row key its equality, hash, text form and
 * serialisation. Equality and hashing both walk the key recursively, and they have to agree: two
 * keys that compare equal must hash alike, or a lookup in a hash container misses. A change to one
 * of the two walks therefore needs a matching change in the other.
 */
#include "orvane/interaction/data_object_id.hpp"

#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
template <> struct Record<orvane::interaction::DataObjectId> {
  static constexpr std::string_view name = "DataObjectId";
  static constexpr auto fields = std::make_tuple(field("source", &orvane::interaction::DataObjectId::source),
                                                 field("row_key", &orvane::interaction::DataObjectId::row_key));
};
}  // namespace orvane::core::serial

namespace orvane::interaction {

using nlohmann::json;
using VT = json::value_t;

namespace {
bool is_integer(const json& v) { return v.type() == VT::number_unsigned || v.type() == VT::number_integer; }

// Integers as (negative, magnitude-or-value) so that 5 stored signed or unsigned is one value.
bool integers_equal(const json& a, const json& b) {
  // The sign is tested only on the signed type, because a large unsigned value read as int64 would
  // look negative: 18446744073709551615 would turn into -1.
  const bool an = a.type() == VT::number_integer && a.get<std::int64_t>() < 0;
  const bool bn = b.type() == VT::number_integer && b.get<std::int64_t>() < 0;
  if (an != bn) return false;
  if (an) return a.get<std::int64_t>() == b.get<std::int64_t>();
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

// Depends on order, since the running hash is shifted into each step; [1, 2] and [2, 1] therefore
// generally get different hashes.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
}  // namespace

bool row_keys_equal(const json& a, const json& b) {
  // Integers are handled before the type check because the library stores 5 as either a signed or
  // an unsigned type, which the check would call different. A float never equals an integer here,
  // so 5 and 5.0 are two keys.
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case VT::null: return true;
    case VT::boolean: return a.get<bool>() == b.get<bool>();
    case VT::number_float: return a.get<double>() == b.get<double>();
    case VT::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case VT::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!row_keys_equal(a[i], b[i])) return false;
      return true;
    }
    case VT::object: {
      // Once the sizes match, the loop can test only `ia` against its end without `ib` running
      // past its own.
      if (a.size() != b.size()) return false;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)  // both sorted by key
        if (ia.key() != ib.key() || !row_keys_equal(ia.value(), ib.value())) return false;
      return true;
    }
    default: return false;
  }
}

// Each kind starts from its own seed, so values that look alike, such as 5 and "5" or an empty
// array and an empty object, are kept apart.
std::size_t row_key_hash(const json& v) {
  switch (v.type()) {
    case VT::null: return 0x6e756c6cULL;
    case VT::boolean: return v.get<bool>() ? 0x74ULL : 0x66ULL;
    case VT::number_unsigned: return mix(1, std::hash<std::uint64_t>{}(v.get<std::uint64_t>()));
    case VT::number_integer: {
      const std::int64_t i = v.get<std::int64_t>();
      // A non-negative signed value takes the same route as an unsigned one, so 5 hashes as mix(1,
      // hash of 5) in both storage types, as equality demands.
      return i < 0 ? mix(2, std::hash<std::int64_t>{}(i)) : mix(1, std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(i)));
    }
    case VT::number_float: {
      double d = v.get<double>();
      // The test is true for either zero, and the assignment drops the sign bit, which the
      // bit_cast below would otherwise carry into the hash.
      if (d == 0.0) d = 0.0;  // -0.0 equals 0.0
      return mix(3, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d)));
    }
    case VT::string: return mix(4, std::hash<std::string>{}(v.get_ref<const std::string&>()));
    case VT::array: {
      std::size_t h = 5;
      for (const auto& e : v) h = mix(h, row_key_hash(e));
      return h;
    }
    case VT::object: {
      std::size_t h = 6;
      for (auto it = v.begin(); it != v.end(); ++it) h = mix(mix(h, std::hash<std::string>{}(it.key())), row_key_hash(it.value()));
      return h;
    }
    default: return 7;
  }
}

DataObjectId DataObjectId::make(std::string source, json key) {
  return DataObjectId(std::move(source), core::serial::JsonValue(std::move(key)));
}

// The key is written as JSON, so a string keeps its quotes: source "orders" gives orders:5 for the
// number 5 and orders:"5" for the string.
std::string DataObjectId::text() const { return source + ":" + core::serial::write_json(row_key); }

bool operator==(const DataObjectId& a, const DataObjectId& b) {
  return a.source == b.source && row_keys_equal(a.row_key.get(), b.row_key.get());
}

std::size_t DataObjectIdHash::operator()(const DataObjectId& id) const {
  return mix(std::hash<std::string>{}(id.source), row_key_hash(id.row_key.get()));
}

void read_value(core::serial::Source& s, DataObjectId& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const DataObjectId& v) { core::serial::write_record(s, v); }

}  // namespace orvane::interaction
