#pragma once
// The compact binary form: no field names, no type tags; a record is its fields in declaration
// order, so reader and writer must agree on the type.
//
//   unsigned integers, lengths and counts: <= 250 one byte; <= 0xFFFF the byte 251 and 2 bytes
//     little-endian; <= 0xFFFFFFFF the byte 252 and 4 bytes; else 253 and 8 bytes (300 is FB 2C 01);
//   signed integers: zig-zag mapped, then as unsigned; u8 and bool: one byte (a bool is 0 or 1);
//   f32 and f64: 4 and 8 bytes little-endian;
//   text: the length, then UTF-8 bytes; character: its code point as an unsigned integer;
//   sequence and tuple: the count, then the elements; map: the count, then key and value of each;
//   optional: 0 (absent) or 1 followed by the value; unit and struct wrappers: nothing.
// Enumerations have no name-based form here: a protocol writes its own case index
// (`unsigned_int`) and then the case's value.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core::serial {

class BinarySink final : public Sink {
 public:
  /// The variable-length unsigned form on its own (case indexes, envelope ids).
  void varint(std::uint64_t v);

  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

  void null() override {}
  void boolean(bool v) override;
  void byte(std::uint8_t v) override;
  void unsigned_int(std::uint64_t v) override;
  void signed_int(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view v) override;
  void character(char32_t c) override;
  void none() override;
  void some_begin() override;
  void some_end() override { --level_; }
  void struct_begin(std::string_view name) override;
  void field(std::string_view) override {}
  void struct_end() override { --level_; }
  void seq_begin() override { open(); }
  void seq_end() override { close(1); }
  void map_begin() override { open(); }
  void map_end() override { close(2); }
  void tuple_begin() override { open(); }
  void tuple_end() override { close(1); }
  void newtype_begin(std::string_view) override {}
  void newtype_end() override {}
  void unit_variant(std::string_view name) override;
  void variant_begin(std::string_view name) override;
  void variant_end() override { --level_; }

 private:
  // A container's count is known at its end: its first byte is held open and widened if needed.
  struct Open {
    std::size_t at;     // where its count goes
    std::size_t level;  // the nesting level of its own elements
    std::size_t values = 0;
  };
  void value();  // a value begins: counts towards the innermost open container
  void open();
  void close(std::size_t values_per_item);

  std::vector<std::uint8_t> out_;
  std::vector<Open> open_;
  std::size_t level_ = 0;  // values, structs and options open around the current position
};

/// Reads what `BinarySink` writes. Errors are `ReadError`s without a position.
class BinarySource final : public Source {
 public:
  explicit BinarySource(std::span<const std::uint8_t> in) : in_(in) {}

  std::uint64_t varint();
  /// A length or count, checked against the bytes left (every element takes at least one).
  std::size_t length();
  /// Fails when bytes are left over.
  void finish() const;
  std::size_t remaining() const { return in_.size() - pos_; }

  Kind peek() override;
  bool boolean(std::string_view expected) override;
  std::uint8_t byte(std::string_view expected) override;
  std::uint64_t unsigned_int(std::string_view expected, std::uint64_t max) override;
  std::int64_t signed_int(std::string_view expected, std::int64_t min, std::int64_t max) override;
  double number(std::string_view expected, bool allow_null = false) override;
  float f32(std::string_view expected) override;
  std::string string(std::string_view expected) override;
  std::string_view string_view(std::string_view expected) override;
  char32_t character(std::string_view expected) override;
  void unit(std::string_view) override {}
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

 private:
  std::span<const std::uint8_t> take(std::size_t n);
  // Open containers: a struct hands out fields until the record's reader ends it; a sequence
  // or map its announced count.
  struct Open {
    bool is_struct;
    std::size_t left;
  };
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
};

}  // namespace orvane::core::serial
