/*
 * Writes and reads values in a compact little-endian form that carries no type tags, so the reader
 * must ask for the same types in the same order as the writer put them. Integers travel as
 * varints, signed ones folded by zigzag first. The sink leaves one byte for a container's count
 * and fills it in when the container closes, while the source keeps a matching stack of how many
 * items remain. Calls that need self-describing input, such as peek or skip, throw.
 */
#include "orvane/core/serial/binary.hpp"

#include <bit>
#include <stdexcept>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/content.hpp"

namespace orvane::core::serial {

namespace {

// The lowest byte goes first whatever the host's byte order: 0x0102 with n = 2 gives 02 01. n must
// not exceed 8, as a shift by 64 bits is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The varint of `v` in bytes, without writing it.
std::size_t varint_size(std::uint64_t v) {
  // These limits must stay equal to those in put_varint, because close makes room by this size and
  // then writes the real bytes into it.
  if (v <= 250) return 1;
  if (v <= 0xFFFF) return 3;
  if (v <= 0xFFFFFFFFull) return 5;
  return 9;
}

// Values up to 250 are their own byte; 251, 252 and 253 are tags for the 2, 4 or 8 bytes that
// follow. 300 becomes 251, 44, 1.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  if (v <= 250) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    out.push_back(251);
    put_le(out, v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    out.push_back(252);
    put_le(out, v, 4);
  } else {
    out.push_back(253);
    put_le(out, v, 8);
  }
}

// Folds the sign into the lowest bit so that small negatives stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3. The left shift is done unsigned, where lost high bits are well defined.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

[[noreturn]] void no_named_variants() {
  throw std::logic_error("the binary form has no named enumeration cases: write the case index");
}

}  // namespace

// ---- BinarySink ----

void BinarySink::value() {
  // Counts a value only if it stands directly in the innermost open container. What lies inside an
  // option or record there has a deeper level_ and is left out, so callers must run this before
  // raising level_.
  if (!open_.empty() && open_.back().level == level_) ++open_.back().values;
}

void BinarySink::varint(std::uint64_t v) {
  value();
  put_varint(out_, v);
}

void BinarySink::boolean(bool v) {
  value();
  out_.push_back(v ? 1 : 0);
}

void BinarySink::byte(std::uint8_t v) {
  value();
  out_.push_back(v);
}

void BinarySink::unsigned_int(std::uint64_t v) { varint(v); }

void BinarySink::signed_int(std::int64_t v) { varint(zigzag(v)); }

void BinarySink::f64(double v) {
  value();
  put_le(out_, std::bit_cast<std::uint64_t>(v), 8);
}

void BinarySink::f32(float v) {
  value();
  put_le(out_, std::bit_cast<std::uint32_t>(v), 4);
}

void BinarySink::string(std::string_view v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

void BinarySink::character(char32_t c) { varint(c); }

void BinarySink::none() {
  value();
  out_.push_back(0);
}

void BinarySink::some_begin() {
  value();
  out_.push_back(1);
  ++level_;
}

void BinarySink::struct_begin(std::string_view) {
  value();
  ++level_;
}

void BinarySink::unit_variant(std::string_view) { no_named_variants(); }
void BinarySink::variant_begin(std::string_view) { no_named_variants(); }

void BinarySink::open() {
  // The container counts in its parent first; level_ is then raised before it is recorded, so that
  // its direct items match it.
  value();
  ++level_;
  open_.push_back(Open{out_.size(), level_});
  out_.push_back(0);  // the count, widened at the end if it needs more than one byte
}

void BinarySink::close(std::size_t values_per_item) {
  const Open o = open_.back();
  open_.pop_back();
  --level_;
  // With two values per item, six values written give a count of 3.
  const std::uint64_t count = o.values / values_per_item;
  const std::size_t width = varint_size(count);
  // Only a count above 250 moves the body: for 300 two bytes are inserted, then 251, 44, 1
  // overwrite the three. Containers still open began earlier in out_, so their recorded positions
  // stay right.
  if (width > 1) out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(o.at) + 1, width - 1, 0);
  std::vector<std::uint8_t> head;
  put_varint(head, count);
  std::copy(head.begin(), head.end(), out_.begin() + static_cast<std::ptrdiff_t>(o.at));
}

// ---- BinarySource ----

std::span<const std::uint8_t> BinarySource::take(std::size_t n) {
  if (n > remaining()) fail("unexpected end of input");
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::uint64_t BinarySource::varint() {
  const std::uint8_t first = take(1)[0];
  int n = 0;
  switch (first) {
    case 251: n = 2; break;
    case 252: n = 4; break;
    case 253: n = 8; break;
    default:
      if (first <= 250) return first;
      fail_invalid_value(unexpected_unsigned(first), "a variable-length integer tag");
  }
  auto bytes = take(static_cast<std::size_t>(n));
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
  return v;
}

std::size_t BinarySource::length() {
  const std::uint64_t n = varint();
  // Every element takes at least one byte: a count beyond the input is a lie, not a reason to
  // reserve memory.
  if (n > remaining()) fail(fmt::format("length {} exceeds the {} bytes left", n, remaining()));
  return static_cast<std::size_t>(n);
}

void BinarySource::finish() const {
  if (remaining() != 0) throw ReadError(fmt::format("{} trailing bytes after the value", remaining()));
}

Kind BinarySource::peek() { fail("the binary form does not describe its values"); }

bool BinarySource::boolean(std::string_view expected) {
  const std::uint8_t b = take(1)[0];
  if (b > 1) fail_invalid_value(unexpected_unsigned(b), expected);
  return b == 1;
}

std::uint8_t BinarySource::byte(std::string_view) { return take(1)[0]; }

std::uint64_t BinarySource::unsigned_int(std::string_view expected, std::uint64_t max) {
  const std::uint64_t v = varint();
  if (v > max) fail_invalid_value(unexpected_unsigned(v), expected);
  return v;
}

std::int64_t BinarySource::signed_int(std::string_view expected, std::int64_t min, std::int64_t max) {
  const std::int64_t v = unzigzag(varint());
  if (v < min || v > max) fail_invalid_value(unexpected_signed(v), expected);
  return v;
}

// Both arguments go unused: eight bytes are taken as they are, so NaN needs no null in its place.
double BinarySource::number(std::string_view, bool) {
  auto b = take(8);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{b[static_cast<std::size_t>(i)]} << (8 * i);
  return std::bit_cast<double>(bits);
}

float BinarySource::f32(std::string_view) {
  auto b = take(4);
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{b[static_cast<std::size_t>(i)]} << (8 * i);
  return std::bit_cast<float>(bits);
}

std::string_view BinarySource::string_view(std::string_view) {
  auto s = take(length());
  // The view points into the input, so it lasts as long as those bytes do.
  std::string_view text(reinterpret_cast<const char*>(s.data()), s.size());
  if (!env::is_valid_utf8(text)) fail("invalid UTF-8 in text");
  return text;
}

std::string BinarySource::string(std::string_view expected) { return std::string(string_view(expected)); }

char32_t BinarySource::character(std::string_view expected) {
  const std::uint64_t c = varint();
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) fail_invalid_value(unexpected_unsigned(c), expected);
  return static_cast<char32_t>(c);
}

bool BinarySource::option_begin() { return boolean("an option tag 0 or 1"); }

StructForm BinarySource::struct_begin(std::string_view, std::string_view) {
  // A record has no count in the bytes, hence the flag; the Seq form tells the reader to go by
  // field order.
  open_.push_back(Open{true, 0});
  return StructForm::Seq;
}

bool BinarySource::struct_key(std::string_view&) { fail("the binary form has no field names"); }

void BinarySource::seq_begin(std::string_view) { open_.push_back(Open{false, length()}); }

// Must be called before each element. For a counted container the false answer also pops its
// frame, so no closing call may follow it.
bool BinarySource::seq_next() {
  Open& o = open_.back();
  if (o.is_struct) return true;  // the record's reader knows how many fields it has
  if (o.left == 0) {
    open_.pop_back();
    return false;
  }
  --o.left;
  return true;
}

void BinarySource::seq_end_fixed(std::size_t read, std::string_view expected) {
  const Open o = open_.back();
  open_.pop_back();
  // Taking 2 items of 5 leaves 3, reported as a length of 5.
  if (!o.is_struct && o.left > 0) fail_invalid_length(read + o.left, expected);
}

void BinarySource::map_begin(std::string_view expected) { seq_begin(expected); }
bool BinarySource::map_next() { return seq_next(); }

std::string BinarySource::enum_variant(std::string_view) { no_named_variants(); }
bool BinarySource::enum_has_payload() { no_named_variants(); }
void BinarySource::enum_unit() { no_named_variants(); }
void BinarySource::enum_end() { no_named_variants(); }

Content BinarySource::buffer() { fail("the binary form does not describe its values"); }
void BinarySource::skip() { fail("the binary form does not describe its values"); }

void BinarySource::fail(std::string message) { throw ReadError(std::move(message), true); }

}  // namespace orvane::core::serial
