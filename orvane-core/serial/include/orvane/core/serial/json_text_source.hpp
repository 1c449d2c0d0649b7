#pragma once
// The strict JSON text reader (see json.hpp for its rules and messages). Apart from the rest of
// the JSON module so that the record readers (record.hpp) can call it directly.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

/// How many elements the array starting at `at` holds (white space and the `:` after a key may
/// come first), by a scan ahead that checks nothing else: room to reserve before reading it.
/// 0 when no array starts there or it is not closed.
std::size_t scan_array_size(std::string_view text, std::size_t at);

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
  /// The number of elements of the array that starts at the next value when it lies near the
  /// top of the document (the lists of records a snapshot or an answer carries), so that a
  /// large one is read into room reserved once; 0 elsewhere or when the text does not tell.
  std::size_t array_size_hint() const;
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
  // The next byte past white space, without consuming it, or -1 at the end. Compact text has
  // none: the first byte is looked at here, the loop only past a blank.
  int skip_ws() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return static_cast<unsigned char>(text_[pos_]);
    return skip_ws_slow();
  }
  int skip_ws_slow();
  // Handles a pending ':' after a key, then skip_ws.
  int value_start() { return pending_colon_ ? after_colon() : skip_ws(); }
  int after_colon();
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
  // Whether the innermost open container has had no element yet. One flag is enough: a container
  // opens as an element of its parent, whose first element has then begun.
  bool first_ = false;
  // Whether the last variant read was the {"Name": ...} form, and the depth of every enum object
  // still open: a nested tagged value closes its own object, not the enclosing one.
  bool enum_object_ = false;
  std::vector<int> enum_depths_;
};

}  // namespace orvane::core::serial
