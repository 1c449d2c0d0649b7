#pragma once
// Strict JSON text reading and the compact JSON writer.
//
// Reading: a position-tracking scanner; messages read "<message> at line L column C", the
// position being where the reader stopped (the column counts the bytes consumed on that line).
// Integers and floats stay apart; at most 127 nested arrays and objects ("recursion limit
// exceeded" at the 128th). Writing: compact, members in the order given, shortest round-trip
// floats with ".0" on integral values, non-finite numbers as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/base/number_text.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json_text_source.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

class JsonTextSink final : public Sink {
 public:
  explicit JsonTextSink(std::string& out) : out_(out) {}

  void null() override;
  void boolean(bool v) override;
  void unsigned_int(std::uint64_t v) override;
  void signed_int(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override;
  void character(char32_t c) override;
  void none() override;
  void some_begin() override {}
  void some_end() override {}
  void struct_begin(std::string_view name) override;
  void field(std::string_view name) override;
  void struct_end() override;
  void seq_begin() override;
  void seq_end() override;
  void map_begin() override;
  void map_end() override;
  void tuple_begin() override { seq_begin(); }
  void tuple_end() override { seq_end(); }
  void newtype_begin(std::string_view) override {}
  void newtype_end() override {}
  void unit_variant(std::string_view name) override;
  void variant_begin(std::string_view name) override;
  void variant_end() override;

 private:
  enum class Ctx : std::uint8_t { Seq, Map, Struct };
  struct Frame { Ctx ctx; std::size_t count; };
  void before_value();  // separator, and the key quoting inside maps
  void scalar(std::string_view text);  // a number or literal, quoted when it is a map key
  std::string& out_;
  std::vector<Frame> stack_;
  bool quote_key_ = false;  // writing a non-string map key: wrap in quotes
};

// ---- number and string text ----

using core::append_f32;
using core::append_f32_plain;
using core::append_f64;
using core::append_f64_plain;
/// UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t c);
/// A JSON string literal with the standard escapes.
void append_json_string(std::string& out, std::string_view s);

// ---- entry points ----

namespace detail {
template <class F> void with_json_source(std::string_view text, F&& f) { with_text_source<JsonTextSource>(text, std::forward<F>(f)); }
}  // namespace detail

/// Reads one value from JSON text; throws ReadError.
template <class T> T read_json(std::string_view text) {
  T value{};
  detail::with_json_source(text, [&](Source& s) { read_value(s, value); });
  return value;
}

/// Writes one value as compact JSON text.
template <class T> std::string write_json(const T& value) {
  std::string out;
  JsonTextSink sink(out);
  write_value(sink, value);
  return out;
}

template <class T> void append_json(std::string& out, const T& value) {
  JsonTextSink sink(out);
  write_value(sink, value);
}

}  // namespace orvane::core::serial
