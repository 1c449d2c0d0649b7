#pragma once
// The writing side of orvane's record codecs.
//
// A record's writer is written once against `Sink`; the compact JSON text writer, the JSON
// document tree builder and the pretty RON writer implement it. Containers are opened and closed
// explicitly; inside a struct each member starts with `field`, inside a map each entry is a key
// value followed by its value. Separators are the sink's business.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane::core::serial {

class Sink {
 public:
  virtual ~Sink() = default;

  virtual void null() = 0;  // JSON null, RON ()
  virtual void boolean(bool v) = 0;
  virtual void unsigned_int(std::uint64_t v) = 0;
  /// A u8; forms that keep widths apart (binary) write it as one byte.
  virtual void byte(std::uint8_t v) { unsigned_int(v); }
  virtual void signed_int(std::int64_t v) = 0;
  /// Non-finite values: JSON null, RON NaN/inf/-inf.
  virtual void f64(double v) = 0;
  virtual void f32(float v) = 0;
  virtual void string(std::string_view v) = 0;
  virtual void character(char32_t c) = 0;

  // Option values: JSON writes the value bare (or null), RON wraps it in Some( ) (or None).
  virtual void none() = 0;
  virtual void some_begin() = 0;
  virtual void some_end() = 0;

  virtual void struct_begin(std::string_view name) = 0;
  virtual void field(std::string_view name) = 0;
  virtual void struct_end() = 0;

  virtual void seq_begin() = 0;
  virtual void seq_end() = 0;

  /// Inside a map each entry is: the key value, then the value. JSON writes non-string keys quoted.
  virtual void map_begin() = 0;
  virtual void map_end() = 0;

  /// Tuples: JSON arrays, RON "(a, b)" on one line.
  virtual void tuple_begin() = 0;
  virtual void tuple_end() = 0;

  /// Newtype structs: transparent in JSON, "(value)" in RON.
  virtual void newtype_begin(std::string_view name) = 0;
  virtual void newtype_end() = 0;

  /// Enums: a unit variant is JSON "Name" / RON Name; a payload variant JSON {"Name": payload} /
  /// RON Name(payload) for newtype payloads.
  virtual void unit_variant(std::string_view name) = 0;
  virtual void variant_begin(std::string_view name) = 0;
  virtual void variant_end() = 0;
};

}  // namespace orvane::core::serial
