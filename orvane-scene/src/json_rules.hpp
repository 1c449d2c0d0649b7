#pragma once
// Reading rules of the scene JSON form, shared by the scene and primitive codecs.
//
// They differ from the toolkit's generic codecs in a few places, which is why the scene records
// are read through `get` and `read_struct` here rather than `read_record`:
// - null where a value is required is described as "unit value";
// - an array form with too many elements fails with "invalid length N, expected fewer
//   elements in array", N being the element count, whatever the input form;
// - a one-field record's short array form expects "struct X with 1 element".
// Records are still declared once, as `serial::Record<T>` tables (scene_records.hpp), and
// written with the toolkit's `write_record`.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/scene/node_id.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene::detail {

namespace serial = core::serial;
using serial::Kind;
using serial::Source;
using serial::Sink;

/// Consumes the null ahead and fails with "invalid type: unit value, expected ...".
[[noreturn]] void fail_null(Source& s, std::string_view expected);
/// Fails with the invalid-type message describing the value ahead (null as "unit value").
[[noreturn]] void fail_kind(Source& s, std::string_view expected);
inline void no_null(Source& s, std::string_view expected) {
  if (s.peek() == Kind::Null) fail_null(s, expected);
}

void get(Source& s, double& v);
void get(Source& s, float& v);
void get(Source& s, bool& v);
void get(Source& s, std::string& v);
void get(Source& s, std::uint32_t& v);
void get(Source& s, NodeId& v);
void get(Source& s, Point2D& v);
void get(Source& s, Vec3& v);
void get(Source& s, std::array<double, 16>& v);
template <class T> void get(Source& s, std::optional<T>& v);
template <class T> void get(Source& s, std::vector<T>& v);
/// Records and variants of the scene model: their own `read_value`, which follows these rules.
template <class T>
  requires(std::is_class_v<T> || std::is_enum_v<T>)
void get(Source& s, T& v) {
  read_value(s, v);
}

template <class T> void get(Source& s, std::optional<T>& v) {
  if (s.option_begin()) {
    T inner{};
    get(s, inner);
    s.option_end();
    v = std::move(inner);
  } else {
    v.reset();
  }
}

template <class T> void get(Source& s, std::vector<T>& v) {
  no_null(s, "a sequence");
  s.seq_begin("a sequence");
  v.clear();
  while (s.seq_next()) get(s, v.emplace_back());
}

/// After the last expected element of a fixed-length array: extra elements fail with their
/// total count against "fewer elements in array".
inline void end_fixed(Source& s, std::size_t read) { s.Source::seq_end_fixed(read, "fewer elements in array"); }

template <class T> constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(serial::Record<T>::fields)>>;
}

template <class T> const std::string& struct_expected() {
  static const std::string text = "struct " + std::string(serial::Record<T>::name);
  return text;
}
template <class T> const std::string& struct_len_expected() {
  constexpr std::size_t n = field_count<T>();
  static const std::string text = "struct " + std::string(serial::Record<T>::name) + " with " + std::to_string(n) +
                                  (n == 1 ? " element" : " elements");
  return text;
}

template <class F, class M> void get_field(Source& s, const F& f, M& m) {
  if (f.read) f.read(s, m);
  else get(s, m);
}

/// A record from a JSON object (exact keys, others skipped, first missing required field in
/// declaration order reported) or from an array of all its fields in declaration order.
template <class T> void read_struct(Source& s, T& out) {
  constexpr auto& fields = serial::Record<T>::fields;
  constexpr std::size_t n = field_count<T>();
  static_assert(n <= 64, "records hold at most 64 fields");
  const std::string& expected = struct_expected<T>();
  no_null(s, expected);
  const serial::StructForm form = s.struct_begin(serial::Record<T>::name, expected);
  if (form == serial::StructForm::Map) {
    std::uint64_t seen = 0;
    std::string_view key;
    while (s.struct_key(key)) {
      bool matched = false;
      serial::detail::for_each_field(fields, [&](const auto& f, auto idx) {
        if (matched || key != f.name) return;
        matched = true;
        constexpr std::uint64_t bit = std::uint64_t{1} << decltype(idx)::value;
        if (seen & bit) s.fail_duplicate_field(f.name);
        seen |= bit;
        get_field(s, f, out.*(f.member));
      });
      if (!matched) s.skip();
    }
    serial::detail::for_each_field(fields, [&](const auto& f, auto idx) {
      constexpr std::uint64_t bit = std::uint64_t{1} << decltype(idx)::value;
      if (seen & bit) return;
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if constexpr (serial::is_optional<M>::value) out.*(f.member) = M{};
      else s.fail_missing_field(f.name);
    });
  } else {
    std::size_t index = 0;
    serial::detail::for_each_field(fields, [&](const auto& f, auto) {
      if (!s.seq_next()) s.fail_invalid_length(index, struct_len_expected<T>());
      get_field(s, f, out.*(f.member));
      ++index;
    });
    end_fixed(s, index);
  }
}

/// Reads the tag of an externally tagged value whose alternatives all carry a body: a one-member
/// object whose name is one of `names` and whose value is an object. Returns the alternative's
/// position, with the source at the body; after reading the body call `end_tagged`.
/// A bare string naming an alternative fails ("unit variant" against "struct variant").
std::size_t begin_tagged(Source& s, std::initializer_list<std::string_view> names, bool& text_form);
void end_tagged(Source& s, bool text_form);

/// A unit enumeration: the name as a string, or a one-member object {"Name": null}.
std::size_t read_unit_enum(Source& s, std::initializer_list<std::string_view> names);

/// Forwards to another sink, widening singles to doubles: the generic form carries a single's
/// exact value as a double rather than its shortest text.
class WideningSink final : public Sink {
 public:
  explicit WideningSink(Sink& inner) : inner_(inner) {}
  void null() override { inner_.null(); }
  void boolean(bool v) override { inner_.boolean(v); }
  void unsigned_int(std::uint64_t v) override { inner_.unsigned_int(v); }
  void signed_int(std::int64_t v) override { inner_.signed_int(v); }
  void f64(double v) override { inner_.f64(v); }
  void f32(float v) override { inner_.f64(static_cast<double>(v)); }
  void string(std::string_view v) override { inner_.string(v); }
  void character(char32_t c) override { inner_.character(c); }
  void none() override { inner_.none(); }
  void some_begin() override { inner_.some_begin(); }
  void some_end() override { inner_.some_end(); }
  void struct_begin(std::string_view name) override { inner_.struct_begin(name); }
  void field(std::string_view name) override { inner_.field(name); }
  void struct_end() override { inner_.struct_end(); }
  void seq_begin() override { inner_.seq_begin(); }
  void seq_end() override { inner_.seq_end(); }
  void map_begin() override { inner_.map_begin(); }
  void map_end() override { inner_.map_end(); }
  void tuple_begin() override { inner_.tuple_begin(); }
  void tuple_end() override { inner_.tuple_end(); }
  void newtype_begin(std::string_view name) override { inner_.newtype_begin(name); }
  void newtype_end() override { inner_.newtype_end(); }
  void unit_variant(std::string_view name) override { inner_.unit_variant(name); }
  void variant_begin(std::string_view name) override { inner_.variant_begin(name); }
  void variant_end() override { inner_.variant_end(); }

 private:
  Sink& inner_;
};

}  // namespace orvane::scene::detail
