#pragma once
// The reading side of orvane's record codecs.
//
// A record's reader is written once against `Source`; JSON text, a JSON document tree, buffered
// content and RON text each implement it, so every input form follows the same rules and messages.
// Readers throw `ReadError`; a failed read leaves the target unspecified, and the public entry
// points (`from_json`, `from_ron`, ...) never hand out a partly read value.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::core::serial {

class Content;

/// A reading failure. `positioned()` tells whether the message already carries where the text
/// reader stopped; entry points add the position to messages raised without one.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(std::string message, bool positioned = false)
      : std::runtime_error(std::move(message)), positioned_(positioned) {}
  bool positioned() const noexcept { return positioned_; }

 private:
  bool positioned_;
};

/// What the next value looks like, without consuming it.
enum class Kind : std::uint8_t {
  Null,     // JSON null, RON None
  Unit,     // RON ()
  Bool,
  Unsigned, // a non-negative integer
  Signed,   // a negative integer
  Float,
  Char,     // RON character literal
  String,
  Seq,      // JSON array, RON list or tuple
  Map,      // JSON object, RON map or struct
  Some,     // RON Some(...)
  Ident,    // RON bare identifier (enum variant or struct name)
  End,      // nothing left (end of input or a closing bracket)
};

/// How a record arrived: as a map of named fields or as a sequence of its fields in order.
enum class StructForm : std::uint8_t { Map, Seq };

class Source {
 public:
  virtual ~Source() = default;

  /// Whether this is the JSON text reader (`JsonTextSource`), which record readers then call
  /// directly rather than through the virtual functions.
  bool is_json_text() const noexcept { return json_text_; }

  virtual Kind peek() = 0;

  // Scalars. `expected` names what the caller wanted ("a string", "u64", "struct X"); it appears
  // in the invalid-type message when the value is of another kind.
  virtual bool boolean(std::string_view expected) = 0;
  /// Any integer in 0..max; out of range fails with the invalid-value message naming `expected`.
  virtual std::uint64_t unsigned_int(std::string_view expected, std::uint64_t max) = 0;
  virtual std::int64_t signed_int(std::string_view expected, std::int64_t min, std::int64_t max) = 0;
  /// Any number, converted to a 64-bit float. `allow_null` accepts null as NaN.
  virtual double number(std::string_view expected, bool allow_null = false) = 0;
  // Forms that keep widths apart (binary) read these in their own size.
  virtual float f32(std::string_view expected) { return static_cast<float>(number(expected)); }
  virtual std::uint8_t byte(std::string_view expected) {
    return static_cast<std::uint8_t>(unsigned_int(expected, 0xFF));
  }
  virtual std::string string(std::string_view expected) = 0;
  /// A string read into a view valid until the next call on this source.
  virtual std::string_view string_view(std::string_view expected) = 0;
  virtual char32_t character(std::string_view expected) = 0;
  /// JSON null, RON ().
  virtual void unit(std::string_view expected) = 0;

  // Option: true when a value follows (then read it and call option_end).
  virtual bool option_begin() = 0;
  virtual void option_end() {}

  // Records. After struct_begin, a Map form is walked with struct_key until it returns false,
  // a Seq form with seq_next until it returns false; both consume the closing bracket.
  virtual StructForm struct_begin(std::string_view name, std::string_view expected) = 0;
  virtual bool struct_key(std::string_view& key) = 0;

  // Sequences (lists, JSON arrays, RON tuples).
  virtual void seq_begin(std::string_view expected) = 0;
  virtual bool seq_next() = 0;
  /// Elements left over after a fixed-length read fail with "invalid length N, expected ...".
  virtual void seq_end_fixed(std::size_t read, std::string_view expected);

  // Maps. After map_next returns true, read the key with a scalar call (JSON keys are strings;
  // an integer key is parsed from the key text), then the value.
  virtual void map_begin(std::string_view expected) = 0;
  virtual bool map_next() = 0;

  // Newtype structs: transparent in JSON, a one-member tuple in RON.
  virtual void newtype_begin(std::string_view name) { (void)name; }
  virtual void newtype_end() {}

  // Enums: `enum_variant` reads the variant name (JSON "Name" or {"Name": ...}, RON Name or
  // Name(...)); then either `enum_unit` for a unit variant, or read the payload and `enum_end`.
  virtual std::string enum_variant(std::string_view expected) = 0;
  virtual bool enum_has_payload() = 0;
  virtual void enum_unit() = 0;
  virtual void enum_end() = 0;

  /// Reads the next value whole, keeping kinds, order and repeated keys.
  virtual Content buffer() = 0;
  virtual void skip() = 0;

  /// Raises `ReadError` with this source's position (if it has one) after the message.
  [[noreturn]] virtual void fail(std::string message) = 0;

  // The standard messages.
  [[noreturn]] void fail_missing_field(std::string_view field);
  [[noreturn]] void fail_duplicate_field(std::string_view field);
  [[noreturn]] void fail_unknown_field(std::string_view field, std::string_view expected);
  [[noreturn]] void fail_unknown_variant(std::string_view found, std::string_view variants);
  [[noreturn]] void fail_invalid_length(std::size_t len, std::string_view expected);
  [[noreturn]] void fail_invalid_type(std::string_view unexpected, std::string_view expected);
  [[noreturn]] void fail_invalid_value(std::string_view unexpected, std::string_view expected);
  /// "data did not match any variant of untagged enum X"
  [[noreturn]] void fail_untagged(std::string_view enum_name);

 protected:
  Source() noexcept = default;
  explicit Source(bool json_text) noexcept : json_text_(json_text) {}

 private:
  bool json_text_ = false;
};

/// Texts for the invalid-type and invalid-value messages: "integer `42`", "string \"x\"", ...
std::string unexpected_unsigned(std::uint64_t v);
std::string unexpected_signed(std::int64_t v);
std::string unexpected_float(double v);
std::string unexpected_string(std::string_view s);
std::string unexpected_bool(bool b);
std::string unexpected_char(char32_t c);

/// "one of `A`, `B`, `C`" ("`A` or `B`", "`A`") for unknown-variant and unknown-field messages.
std::string one_of(std::span<const std::string_view> names);
inline std::string one_of(std::initializer_list<std::string_view> names) {
  return one_of(std::span<const std::string_view>(names.begin(), names.size()));
}

namespace detail {
/// Runs `f` on a reader of `text` of type `Src`, then checks that nothing follows; an error
/// raised without a position gets the reader's current one.
template <class Src, class F> void with_text_source(std::string_view text, F&& f) {
  Src src(text);
  try {
    f(src);
    src.finish();
  } catch (const ReadError& e) {
    if (e.positioned()) throw;
    src.rethrow_positioned(e);
  }
}
}  // namespace detail

}  // namespace orvane::core::serial
