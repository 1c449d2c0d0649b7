#pragma once
// Field tables: a record's reader and writer as one short declaration next to the record.
//
//   template <> struct serial::Record<ConnectionMetrics> {
//     static constexpr std::string_view name = "ConnectionMetrics";
//     static constexpr auto fields = std::make_tuple(
//         serial::field("request_count", &ConnectionMetrics::request_count, serial::kDefault | serial::kSkipNone),
//         ...);
//   };
//   void read_value(serial::Source& s, ConnectionMetrics& v) { serial::read_record(s, v); }
//   void write_value(serial::Sink& s, const ConnectionMetrics& v) { serial::write_record(s, v); }
//
// Reading a record (any input form):
// - map form: unknown keys are skipped with their values; a key given twice fails with
//   "duplicate field `x`"; after the closing bracket the first missing required field, in
//   declaration order, fails with "missing field `x`" (the declared name, never an alias);
//   a missing std::optional field reads as none, a `kDefault` field as the member's value in a
//   default-constructed record (its declared default, not its type's zero);
// - sequence form: the fields in declaration order; a missing element is an invalid-length
//   error unless the field is `kDefault`; extra elements fail.
// Writing: members in declaration order; `kSkipNone` leaves out an empty optional,
// `kSkipEmpty` an empty container.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane/core/serial/json_text_source.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

// ---- value codecs for standard types (declared first so that templates see each other) ----

void read_value(Source& s, std::string& v);
void read_value(Source& s, bool& v);
void read_value(Source& s, double& v);
void read_value(Source& s, float& v);
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void read_value(Source& s, T& v);
template <class T> void read_value(Source& s, std::optional<T>& v);
template <class T, class A> void read_value(Source& s, std::vector<T, A>& v);
template <class T, class C, class A> void read_value(Source& s, std::set<T, C, A>& v);
template <class T, class H, class E, class A> void read_value(Source& s, std::unordered_set<T, H, E, A>& v);
template <class K, class V, class C, class A> void read_value(Source& s, std::map<K, V, C, A>& m);
template <class K, class V, class H, class E, class A> void read_value(Source& s, std::unordered_map<K, V, H, E, A>& m);
template <class A, class B> void read_value(Source& s, std::pair<A, B>& v);

void write_value(Sink& s, const std::string& v);
void write_value(Sink& s, std::string_view v);
void write_value(Sink& s, const char* v);
void write_value(Sink& s, bool v);
void write_value(Sink& s, double v);
void write_value(Sink& s, float v);
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void write_value(Sink& s, T v);
template <class T> void write_value(Sink& s, const std::optional<T>& v);
template <class T, class A> void write_value(Sink& s, const std::vector<T, A>& v);
template <class T, class C, class A> void write_value(Sink& s, const std::set<T, C, A>& v);
template <class T, class H, class E, class A> void write_value(Sink& s, const std::unordered_set<T, H, E, A>& v);
template <class K, class V, class C, class A> void write_value(Sink& s, const std::map<K, V, C, A>& m);
template <class K, class V, class H, class E, class A> void write_value(Sink& s, const std::unordered_map<K, V, H, E, A>& m);
template <class A, class B> void write_value(Sink& s, const std::pair<A, B>& v);

/// The expected-type name of an integer type: "u8", "u64", "i32", ...
template <class T> constexpr std::string_view int_name() {
  constexpr bool u = std::is_unsigned_v<T>;
  switch (sizeof(T)) {
    case 1: return u ? "u8" : "i8";
    case 2: return u ? "u16" : "i16";
    case 4: return u ? "u32" : "i32";
    default: return u ? "u64" : "i64";
  }
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void read_value(Source& s, T& v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    v = s.byte("u8");
  } else if constexpr (std::is_unsigned_v<T>) {
    v = static_cast<T>(s.unsigned_int(int_name<T>(), std::numeric_limits<T>::max()));
  } else {
    v = static_cast<T>(s.signed_int(int_name<T>(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
}

template <class T> void read_value(Source& s, std::optional<T>& v) {
  if (s.option_begin()) {
    T inner{};
    read_value(s, inner);
    s.option_end();
    v = std::move(inner);
  } else {
    v.reset();
  }
}

template <class T, class A> void read_value(Source& s, std::vector<T, A>& v) {
  s.seq_begin("a sequence");
  v.clear();
  while (s.seq_next()) read_value(s, v.emplace_back());
}

template <class T, class C, class A> void read_value(Source& s, std::set<T, C, A>& v) {
  s.seq_begin("a sequence");
  v.clear();
  while (s.seq_next()) {
    T item{};
    read_value(s, item);
    v.insert(std::move(item));
  }
}

template <class T, class H, class E, class A> void read_value(Source& s, std::unordered_set<T, H, E, A>& v) {
  s.seq_begin("a sequence");
  v.clear();
  while (s.seq_next()) {
    T item{};
    read_value(s, item);
    v.insert(std::move(item));
  }
}

namespace detail {
template <class M> void read_map_into(Source& s, M& m) {
  s.map_begin("a map");
  m.clear();
  while (s.map_next()) {
    typename M::key_type k{};
    read_value(s, k);
    typename M::mapped_type val{};
    read_value(s, val);
    m.insert_or_assign(std::move(k), std::move(val));  // the last of two equal keys wins
  }
}
}  // namespace detail

template <class K, class V, class C, class A> void read_value(Source& s, std::map<K, V, C, A>& m) {
  detail::read_map_into(s, m);
}
template <class K, class V, class H, class E, class A> void read_value(Source& s, std::unordered_map<K, V, H, E, A>& m) {
  detail::read_map_into(s, m);
}

template <class A, class B> void read_value(Source& s, std::pair<A, B>& v) {
  s.seq_begin("a tuple of size 2");
  if (!s.seq_next()) s.fail_invalid_length(0, "a tuple of size 2");
  read_value(s, v.first);
  if (!s.seq_next()) s.fail_invalid_length(1, "a tuple of size 2");
  read_value(s, v.second);
  s.seq_end_fixed(2, "a tuple of size 2");
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void write_value(Sink& s, T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) s.byte(v);
  else if constexpr (std::is_unsigned_v<T>) s.unsigned_int(v);
  else s.signed_int(v);
}

template <class T> void write_value(Sink& s, const std::optional<T>& v) {
  if (!v) return s.none();
  s.some_begin();
  write_value(s, *v);
  s.some_end();
}

namespace detail {
template <class C> void write_seq(Sink& s, const C& c) {
  s.seq_begin();
  for (const auto& item : c) write_value(s, item);
  s.seq_end();
}
template <class M> void write_map(Sink& s, const M& m) {
  s.map_begin();
  for (const auto& [k, v] : m) {
    write_value(s, k);
    write_value(s, v);
  }
  s.map_end();
}
}  // namespace detail

template <class T, class A> void write_value(Sink& s, const std::vector<T, A>& v) { detail::write_seq(s, v); }
template <class T, class C, class A> void write_value(Sink& s, const std::set<T, C, A>& v) { detail::write_seq(s, v); }
template <class T, class H, class E, class A> void write_value(Sink& s, const std::unordered_set<T, H, E, A>& v) {
  detail::write_seq(s, v);
}
template <class K, class V, class C, class A> void write_value(Sink& s, const std::map<K, V, C, A>& m) {
  detail::write_map(s, m);
}
template <class K, class V, class H, class E, class A> void write_value(Sink& s, const std::unordered_map<K, V, H, E, A>& m) {
  detail::write_map(s, m);
}
template <class A, class B> void write_value(Sink& s, const std::pair<A, B>& v) {
  s.tuple_begin();
  write_value(s, v.first);
  write_value(s, v.second);
  s.tuple_end();
}

// ---- field tables ----

enum FieldFlags : unsigned {
  kRequired = 0,
  kDefault = 1u << 0,    // missing (map or sequence form) reads as the default value
  kSkipNone = 1u << 1,   // writer leaves out an empty optional
  kSkipEmpty = 1u << 2,  // writer leaves out an empty container
  kNoWrite = 1u << 3,    // read only (input records)
};

template <class T, class M>
struct FieldDef {
  using Owner = T;
  using Member = M;
  std::string_view name;
  M T::*member;
  unsigned flags = 0;
  std::string_view alias{};
  void (*read)(Source&, M&) = nullptr;         // custom codec, else read_value
  void (*write)(Sink&, const M&) = nullptr;    // custom codec, else write_value

  constexpr FieldDef with_alias(std::string_view a) const { FieldDef f = *this; f.alias = a; return f; }
  constexpr FieldDef with_codec(void (*r)(Source&, M&), void (*w)(Sink&, const M&)) const {
    FieldDef f = *this; f.read = r; f.write = w; return f;
  }
};

template <class T, class M>
constexpr FieldDef<T, M> field(std::string_view name, M T::*member, unsigned flags = kRequired) {
  return FieldDef<T, M>{name, member, flags};
}

/// Specialise for each record: `name` and `fields` (a tuple of FieldDef).
template <class T> struct Record;

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

namespace detail {

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Tuple, class F> constexpr void for_each_field(const Tuple& t, F&& f) {
  for_each_field(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// A field with a custom codec may be of a type that has no read_value/write_value of its own.
template <class F, class M> void read_field(Source& s, const F& f, M& m) {
  if constexpr (requires { read_value(s, m); }) {
    if (f.read) f.read(s, m);
    else read_value(s, m);
  } else {
    f.read(s, m);
  }
}
template <class F, class M> void write_field(Sink& s, const F& f, const M& m) {
  if constexpr (requires { write_value(s, m); }) {
    if (f.write) f.write(s, m);
    else write_value(s, m);
  } else {
    f.write(s, m);
  }
}

/// "struct X" and "struct X with N elements", built once per record type.
// Built by appending: g++ 12 warns falsely (-Warray-bounds) on `"struct " + std::string(...)`
// once inlined into some records.
template <class T> std::string make_struct_expected(bool with_len) {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
  std::string t = "struct ";
  t += Record<T>::name;
  if (with_len) {
    t += " with ";
    t += std::to_string(n);
    t += n == 1 ? " element" : " elements";
  }
  return t;
}
template <class T> const std::string& struct_expected() {
  static const std::string text = make_struct_expected<T>(false);
  return text;
}
template <class T> const std::string& struct_len_expected() {
  static const std::string text = make_struct_expected<T>(true);
  return text;
}

/// The value a missing `kDefault` field takes: that member of a default-constructed record, so a
/// member declared `bool enabled = true;` reads true when absent. The record is built at most
/// once per read, and only when a field is missing; a fresh one each time, because a default
/// may be taken at construction (a creation time).
template <class T> class RecordDefaults {
 public:
  template <class M> void assign(T& out, M T::*member) {
    if (!record_) record_.emplace();
    out.*member = std::move(*record_.*member);
  }

 private:
  std::optional<T> record_;
};

}  // namespace detail

namespace detail {

template <class T> inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

/// A record's field names and aliases in an open-addressed table keyed by the length and the
/// first and last bytes of a name, made at compile time: a key finds its field in about one
/// comparison instead of one per field.
template <std::size_t Slots> struct FieldIndex {
  static_assert(std::has_single_bit(Slots));
  std::array<std::string_view, Slots> names{};
  std::array<std::uint8_t, Slots> fields{};  // field index + 1; 0 marks a free slot

  static constexpr std::size_t slot_of(std::string_view key) noexcept {
    const std::size_t n = key.size();
    if (n == 0) return 0;
    const auto first = static_cast<unsigned char>(key[0]), last = static_cast<unsigned char>(key[n - 1]);
    return (n * 37 + first * 7 + last) & (Slots - 1);
  }
  constexpr void add(std::string_view name, std::size_t field) {
    for (std::size_t i = slot_of(name);; i = (i + 1) & (Slots - 1)) {
      if (fields[i] == 0) {
        names[i] = name;
        fields[i] = static_cast<std::uint8_t>(field + 1);
        return;
      }
      if (names[i] == name) return;  // the first field declared with a name keeps it
    }
  }
  /// The index of the field named or aliased `key`, -1 for none.
  constexpr int find(std::string_view key) const noexcept {
    for (std::size_t i = slot_of(key);; i = (i + 1) & (Slots - 1)) {
      if (fields[i] == 0) return -1;
      if (same_name(names[i], key)) return fields[i] - 1;
    }
  }
  // Field names are short: a loop over their bytes beats a call to memcmp.
  static constexpr bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }
};

template <class T> constexpr std::size_t name_count() {
  std::size_t names = 0;
  for_each_field(Record<T>::fields, [&](const auto& f, auto) { names += f.alias.empty() ? 1 : 2; });
  return names;
}

template <class T> constexpr auto make_field_index() {
  // More than twice as many slots as names, so that probes stay short.
  FieldIndex<std::bit_ceil(2 * name_count<T>() + 1)> index;
  for_each_field(Record<T>::fields, [&](const auto& f, auto idx) {
    index.add(f.name, decltype(idx)::value);
    if (!f.alias.empty()) index.add(f.alias, decltype(idx)::value);
  });
  return index;
}
template <class T> inline constexpr auto field_index = make_field_index<T>();

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_names(std::index_sequence<I...>) {
  return {std::get<I>(Record<T>::fields).name...};
}

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

// A reservation made from the text's element count never exceeds this, whatever the text claims.
inline constexpr std::size_t kMaxReserveBytes = std::size_t{64} << 20;

/// A member read straight from the JSON text reader: the calls its read_value makes, made on the
/// reader's own type, so that none goes through the virtual functions; types without such a
/// path go to their read_value.
template <class M> void read_json_member(JsonTextSource& s, M& m) {
  if constexpr (std::is_same_v<M, std::string>) {
    m = s.string_view("a string");
  } else if constexpr (std::is_same_v<M, bool>) {
    m = s.boolean("a boolean");
  } else if constexpr (std::is_same_v<M, double>) {
    m = s.number("f64", false);
  } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, char> && !std::is_same_v<M, std::uint8_t>) {
    if constexpr (std::is_unsigned_v<M>) {
      m = static_cast<M>(s.unsigned_int(int_name<M>(), std::numeric_limits<M>::max()));
    } else {
      m = static_cast<M>(s.signed_int(int_name<M>(), std::numeric_limits<M>::min(), std::numeric_limits<M>::max()));
    }
  } else if constexpr (is_optional<M>::value) {
    if (s.option_begin()) {
      typename M::value_type inner{};
      read_json_member(s, inner);
      s.option_end();
      m = std::move(inner);
    } else {
      m.reset();
    }
  } else if constexpr (is_vector<M>::value) {
    const std::size_t expect = s.array_size_hint();
    s.seq_begin("a sequence");
    m.clear();
    if (expect > 0) m.reserve(std::min(expect, kMaxReserveBytes / sizeof(typename M::value_type)));
    while (s.seq_next()) read_json_member(s, m.emplace_back());
  } else {
    read_value(static_cast<Source&>(s), m);
  }
}

template <class S, class F, class M> void read_field_from(S& s, const F& f, M& m) {
  if constexpr (std::is_same_v<S, JsonTextSource> && requires(Source& src) { read_value(src, m); }) {
    if (f.read) f.read(s, m);
    else read_json_member(s, m);
  } else {
    read_field(s, f, m);
  }
}

template <class S, class T, std::size_t I> void read_field_at(S& s, T& out) {
  constexpr auto& f = std::get<I>(Record<T>::fields);
  read_field_from(s, f, out.*(f.member));
}
template <class S, class T, std::size_t... I>
constexpr std::array<void (*)(S&, T&), sizeof...(I)> field_readers(std::index_sequence<I...>) {
  return {&read_field_at<S, T, I>...};
}

/// The reading of a record from a source of type S: `Source` itself, or the JSON text reader,
/// whose calls are then made directly.
template <class S, class T> void read_record_from(S& s, T& out) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = field_count<T>;
  static_assert(n <= 64, "records hold at most 64 fields");
  const StructForm form = s.struct_begin(Record<T>::name, struct_expected<T>());
  if (form == StructForm::Map) {
    static constexpr auto readers = field_readers<S, T>(std::make_index_sequence<n>{});
    static constexpr auto names = field_names<T>(std::make_index_sequence<n>{});
    std::uint64_t seen = 0;
    std::string_view key;
    while (s.struct_key(key)) {
      const int i = field_index<T>.find(key);
      if (i < 0) {
        s.skip();
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) s.fail_duplicate_field(names[static_cast<std::size_t>(i)]);
      seen |= bit;
      readers[static_cast<std::size_t>(i)](s, out);
    }
    RecordDefaults<T> defaults;
    for_each_field(fields, [&](const auto& f, auto idx) {
      constexpr std::uint64_t bit = std::uint64_t{1} << decltype(idx)::value;
      if (seen & bit) return;
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (is_optional<M>::value) out.*(f.member) = M{};
      else if (f.flags & kDefault) defaults.assign(out, f.member);
      else s.fail_missing_field(f.name);
    });
  } else {
    std::size_t index = 0;
    bool ended = false;
    RecordDefaults<T> defaults;
    for_each_field(fields, [&](const auto& f, auto) {
      if (!ended && !s.seq_next()) ended = true;
      if (ended) {
        if (!(f.flags & kDefault)) s.fail_invalid_length(index, struct_len_expected<T>());
        defaults.assign(out, f.member);
      } else {
        read_field_from(s, f, out.*(f.member));
      }
      ++index;
    });
    if (!ended) s.seq_end_fixed(index, "fewer elements in array");
  }
}

}  // namespace detail

template <class T> void read_record(Source& s, T& out) {
  if (s.is_json_text()) detail::read_record_from(static_cast<JsonTextSource&>(s), out);
  else detail::read_record_from(s, out);
}

template <class T> void write_record(Sink& s, const T& v) {
  s.struct_begin(Record<T>::name);
  detail::for_each_field(Record<T>::fields, [&](const auto& f, auto) {
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    const M& m = v.*(f.member);
    if (f.flags & kNoWrite) return;
    if constexpr (is_optional<M>::value) {
      if ((f.flags & kSkipNone) && !m) return;
    }
    if constexpr (requires { m.empty(); }) {
      if ((f.flags & kSkipEmpty) && m.empty()) return;
    }
    s.field(f.name);
    detail::write_field(s, f, m);
  });
  s.struct_end();
}

/// A field-by-field equality for records with a table (tests, change detection).
template <class T> bool record_equal(const T& a, const T& b) {
  bool eq = true;
  detail::for_each_field(Record<T>::fields, [&](const auto& f, auto) { eq = eq && (a.*(f.member) == b.*(f.member)); });
  return eq;
}

}  // namespace orvane::core::serial
