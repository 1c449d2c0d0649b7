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
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

class JsonTextSource final : public Source {
 public:
  explicit JsonTextSource(std::string_view text);
  /// Starts reading at `start` within `text` (positions still count from the text's start):
  /// a second pass over part of a document, e.g. to find a tag before reading the record.
  JsonTextSource(std::string_view text, std::size_t start);

  /// After the top-level value: only white space may follow ("trailing characters").
  void finish();
  /// Line and column of the current position (column = bytes consumed on the line).
  std::pair<std::size_t, std::size_t> position() const;
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  Kind peek() override;
  bool boolean(std::string_view expected) override;
  std::uint64_t unsigned_int(std::string_view expected, std::uint64_t max) override;
  std::int64_t signed_int(std::string_view expected, std::int64_t min, std::int64_t max) override;
  double number(std::string_view expected, bool allow_null) override;
  std::string string(std::string_view expected) override;
  std::string_view string_view(std::string_view expected) override;
  char32_t character(std::string_view expected) override;
  void unit(std::string_view expected) override;
  bool option_begin() override;
  StructForm struct_begin(std::string_view name, std::string_view expected) override;
  bool struct_key(std::string_view& key) override;
  void seq_begin(std::string_view expected) override;
  bool seq_next() override;
  void seq_end_fixed(std::size_t read, std::string_view expected) override;
  void map_begin(std::string_view expected) override;
  bool map_next() override;
  std::string enum_variant(std::string_view expected) override;
  bool enum_has_payload() override;
  void enum_unit() override;
  void enum_end() override;
  Content buffer() override;
  void skip() override;
  [[noreturn]] void fail(std::string message) override;

  /// Adds this reader's position to an error raised without one (from buffered content).
  [[noreturn]] void rethrow_positioned(const ReadError& e);

 private:
  struct Number {
    enum class Type : std::uint8_t { Unsigned, Signed, Float } type;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  int skip_ws();  // next byte without consuming, or -1 at the end
  int value_start();  // handles a pending ':' after a key, then skip_ws
  [[noreturn]] void fail_at_peek(std::string message);
  [[noreturn]] void fail_eof_value();
  [[noreturn]] void invalid_type_here(std::string_view expected);
  void enter();
  void leave() { ++depth_left_; }
  Number parse_number();
  std::string_view parse_string_raw();  // at the opening quote; view into text or scratch_
  void parse_ident(std::string_view word);
  void skip_value();
  Content buffer_value();
  bool next_in_seq();
  bool next_in_map(bool struct_keys);
  template <class T> T number_from_key();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  bool pending_colon_ = false;
  bool key_next_ = false;  // inside a map: the next scalar read is the key
  std::string scratch_;
  // Per open container: whether the first element has been read.
  std::vector<bool> first_;
  // Whether the last variant read was the {"Name": ...} form, and the depth of every enum object
  // still open: a nested tagged value closes its own object, not the enclosing one.
  bool enum_object_ = false;
  std::vector<int> enum_depths_;
};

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
/// How many elements the array starting at `at` holds (white space and the `:` after a key may
/// come first), by a scan ahead that checks nothing else: room to reserve before reading it.
/// 0 when no array starts there or it is not closed.
std::size_t scan_array_size(std::string_view text, std::size_t at);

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
