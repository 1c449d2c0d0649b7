#pragma once
// RON text reading and the pretty RON writer (session and instance files).
//
// Reading: struct names are optional (a given name must be the record's own), structs, maps,
// lists, tuples, unit, Some/None, newtype structs, enums, all number, string and character forms,
// nested comments and the `#![enable(...)]` extensions at the head. Messages read "L:C: message",
// line and column (both from 1, the column counted in characters) where reading stopped. At most
// 128 nested levels (brackets, Some and newtype parentheses, variant payloads).
// `buffer()` keeps a value as Content: a struct becomes a map with string keys, a tuple a
// sequence, `()` unit, None null, Some(x) some; a name before parentheses is dropped (Name(1) is
// the sequence [1]) and a bare identifier becomes a string.
// Writing: four-space indentation, CR LF, no struct names, tuples on one line, plain floats,
// no final line break; the same 128-level limit (exceeding it throws `RonWriteError`).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

/// Extensions a RON document may switch on with `#![enable(...)]`.
struct RonExtensions {
  bool implicit_some = false;            // a bare value where an option is expected is Some
  bool unwrap_newtypes = false;          // a newtype struct may be given as its bare inner value
  // Name(a: 1) for a variant holding a struct. Struct variants look the same, so the reader
  // accepts this form with or without the extension.
  bool unwrap_variant_newtypes = false;
};

class RonSource final : public Source {
 public:
  explicit RonSource(std::string_view text);

  /// After the top-level value: only white space and comments may follow.
  void finish();
  /// Line and column (both from 1, the column in characters) of the current position.
  std::pair<std::size_t, std::size_t> position() const;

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
  void option_end() override;
  StructForm struct_begin(std::string_view name, std::string_view expected) override;
  bool struct_key(std::string_view& key) override;
  void seq_begin(std::string_view expected) override;
  bool seq_next() override;
  void map_begin(std::string_view expected) override;
  bool map_next() override;
  void newtype_begin(std::string_view name) override;
  void newtype_end() override;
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
  enum class FrameType : std::uint8_t { Struct, Seq, Map, Some, Newtype, Variant };
  struct Frame {
    FrameType type;
    char close;             // the closing bracket
    bool first = true;      // no element (Some/Newtype/Variant: no payload) started yet
    bool key_next = false;  // map: the next value read is a key
    bool colon = false;     // map: a ':' comes before the next value
    bool shared = false;    // struct: uses the parentheses of its enclosing variant
    bool closed = false;    // variant: its ')' was consumed by a shared struct
    bool counted = true;    // opened a nesting level
    std::string_view name{};  // struct: the record's name, for messages
  };
  struct Number {
    enum class Type : std::uint8_t { Unsigned, Signed, Float } type;
    std::uint64_t u;
    std::int64_t i;
    double f;  // the value as a float, for every type
  };
  enum class Tok : std::uint8_t {
    Eof, LParen, LBracket, LBrace, Close, String, Char, Number,
    True, False, None, Some, Float,  // keywords (Float: inf, NaN)
    Ident, Other,
  };

  void head();  // the extension attributes, once
  std::size_t ws_end(std::size_t at, bool* unterminated) const;  // past white space and comments
  void skip_ws();
  void prepare();      // head, white space, a pending map ':'
  void value_start();  // prepare, and the bookkeeping of the enclosing container
  bool at(char c) const;
  bool fresh_variant() const;  // at the payload of a variant whose '(' has just been read
  bool at_field_start(std::size_t at) const;  // `ident :` or `)`
  Kind paren_kind(std::size_t at_paren) const;
  Tok classify(std::size_t at) const;
  std::string_view ident_at(std::size_t at, std::size_t* end, bool* raw) const;  // empty when none
  std::string_view read_ident(std::string_view what);
  void expect(char c);
  [[noreturn]] void fail_expected(std::string_view what);
  [[noreturn]] void invalid_type_here(std::string_view expected);
  std::string describe_here();
  void enter();
  void leave() { --depth_; }
  void open(FrameType type, char close, std::string_view name = {});
  void open_raw();
  void pop();
  Frame& top(FrameType type);
  bool next_element(char close, bool& first);
  void close_paren(FrameType type);
  Number parse_number();
  std::string_view parse_string();  // at the opening quote or 'r'; a view into text or scratch_
  char32_t parse_char();
  char32_t parse_escape(bool in_char);
  void check_utf8(std::size_t from, std::size_t to);
  template <bool Build> Content parse_any();
  template <bool Build> Content parse_paren_body();  // after '('
  template <bool Build> Content parse_struct_body();  // fields up to ')'
  template <bool Build> Content read_whole();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool head_done_ = false;
  RonExtensions ext_;
  std::vector<Frame> stack_;
  std::vector<bool> options_;   // per open option: whether it has its own parentheses
  std::vector<bool> newtypes_;  // per open newtype: whether it has its own parentheses
  bool variant_pending_ = false;  // enum_variant read, payload not yet looked for
  bool variant_payload_ = false;
  std::string_view closed_struct_;  // the struct whose ')' was just read, for missing fields
  std::string scratch_;
};

/// A writing failure (nesting deeper than the limit).
class RonWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RonSink final : public Sink {
 public:
  explicit RonSink(std::string& out) : out_(out) {}

  void null() override;
  void boolean(bool v) override;
  void unsigned_int(std::uint64_t v) override;
  void signed_int(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override;
  void character(char32_t c) override;
  void none() override;
  void some_begin() override;
  void some_end() override;
  void struct_begin(std::string_view name) override;
  void field(std::string_view name) override;
  void struct_end() override;
  void seq_begin() override;
  void seq_end() override;
  void map_begin() override;
  void map_end() override;
  void tuple_begin() override;
  void tuple_end() override;
  void newtype_begin(std::string_view name) override;
  void newtype_end() override;
  void unit_variant(std::string_view name) override;
  void variant_begin(std::string_view name) override;
  void variant_end() override;

 private:
  enum class Ctx : std::uint8_t { Struct, Seq, Map, Tuple, Paren };
  struct Frame {
    Ctx ctx;
    std::size_t count = 0;
    bool key_next = true;  // map: the next value is a key
  };
  void before_value();
  void open(Ctx ctx, std::string_view text);
  void close_block(char bracket);  // struct, sequence, map
  void close_paren();              // tuple, newtype, Some, variant
  void newline();
  std::string& out_;
  std::vector<Frame> stack_;
  int level_ = 0;  // indentation level
};

// ---- entry points ----

namespace detail {
template <class F> void with_ron_source(std::string_view text, F&& f) { with_text_source<RonSource>(text, std::forward<F>(f)); }
}  // namespace detail

/// Reads one value from RON text; throws ReadError.
template <class T> T read_ron(std::string_view text) {
  T value{};
  detail::with_ron_source(text, [&](Source& s) { read_value(s, value); });
  return value;
}

/// Writes one value as pretty RON text; throws RonWriteError past the nesting limit.
template <class T> std::string write_ron(const T& value) {
  std::string out;
  RonSink sink(out);
  write_value(sink, value);
  return out;
}

}  // namespace orvane::core::serial
