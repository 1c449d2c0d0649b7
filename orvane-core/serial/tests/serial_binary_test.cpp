/*
 * Pins down the binary format by exact bytes, by round trips and by rejected input. The demo types
 * are described by Record specializations, and their read_value and write_value overloads forward
 * to the generic record functions. Tests go through to_binary and from_binary, which run a value
 * through a sink or a source, and compare with the defaulted equality. The last test sends the
 * same record through JSON.
 */
#include "orvane/core/serial/binary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/testing/expect_error.hpp"

namespace serial = orvane::core::serial;
using Bytes = std::vector<std::uint8_t>;

namespace demo {

struct Point {
  std::int32_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Shape {
  std::string name;
  std::uint8_t layer = 0;
  double weight = 0;
  float alpha = 0;
  std::vector<Point> points;
  std::vector<std::vector<std::uint16_t>> rows;
  std::map<std::string, std::vector<std::string>> tags;
  std::optional<Point> anchor;
  bool closed = false;
  friend bool operator==(const Shape&, const Shape&) = default;
};

}  // namespace demo

template <> struct serial::Record<demo::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::make_tuple(field("x", &demo::Point::x), field("y", &demo::Point::y));
};

template <> struct serial::Record<demo::Shape> {
  using T = demo::Shape;
  static constexpr std::string_view name = "Shape";
  // The order of this tuple is the order of the fields in the binary form, which carries no field
  // names. Moving an entry changes the bytes expected in RecordsAsBytes.
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("layer", &T::layer), field("weight", &T::weight),
                      field("alpha", &T::alpha), field("points", &T::points), field("rows", &T::rows),
                      field("tags", &T::tags), field("anchor", &T::anchor), field("closed", &T::closed));
};

namespace demo {
// These overloads live beside their types so that argument-dependent lookup finds them from
// unqualified calls in templates such as from_binary.
void read_value(serial::Source& s, Point& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Point& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, Shape& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Shape& v) { serial::write_record(s, v); }
}  // namespace demo

namespace {

template <class T> Bytes to_binary(const T& v) {
  serial::BinarySink sink;
  write_value(sink, v);
  return sink.take();
}

template <class T> T from_binary(const Bytes& bytes) {
  serial::BinarySource src(bytes);
  T v{};
  read_value(src, v);
  // Rejects bytes left over after the value. Without this call, the bytes 01 02 read as a
  // std::uint8_t would pass as 1.
  src.finish();
  return v;
}

// Decodes as a Shape and returns the error text, or "decoded" if nothing was thrown, so that an
// input wrongly accepted shows up as a plain string mismatch.
std::string read_error(const Bytes& bytes) {
  if (const auto e = orvane::testing::catch_error<serial::ReadError>([&] { from_binary<demo::Shape>(bytes); }, true)) {
    return e->what();
  }
  return "decoded";
}

}  // namespace

TEST(SerialBinary, RecordsAsBytes) {
  demo::Shape s;
  s.name = "ab";
  s.layer = 200;     // u8: one byte, not the variable-length form
  s.weight = -0.0;
  s.alpha = 1.5f;    // 0x3FC00000
  s.points = {{-1, 300}};
  s.rows = {{1}, {}};
  s.tags = {{"k", {"v"}}};
  s.anchor = demo::Point{2, -2};
  s.closed = true;
  // Multi-byte values are little-endian. Signed integers are zig-zag coded, so the anchor's 2 and
  // -2 become 4 and 3 after the presence byte 1. The 600 for y does not fit the one-byte form, so
  // tag FB announces two bytes, 58 02, which is 0x0258.
  const Bytes expected = {
      0x02, 'a', 'b',                                        // name
      0xC8,                                                  // layer
      0, 0, 0, 0, 0, 0, 0, 0x80,                             // weight
      0x00, 0x00, 0xC0, 0x3F,                                // alpha
      0x01, 0x01, 0xFB, 0x58, 0x02,                          // points: x -1 zig-zag 1, y 300 as 600
      0x02, 0x01, 0x01, 0x00,                                // rows
      0x01, 0x01, 'k', 0x01, 0x01, 'v',                      // tags
      0x01, 0x04, 0x03,                                      // anchor
      0x01,                                                  // closed
  };
  EXPECT_EQ(to_binary(s), expected);
  const auto back = from_binary<demo::Shape>(expected);
  EXPECT_EQ(back, s);
  // Equality treats -0.0 and 0.0 as the same, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(back.weight));
}

TEST(SerialBinary, CountsOfEveryWidthRoundTrip) {
  // Counts are known only at a container's end; nested ones widen their head in place.
  for (std::size_t n : {0u, 1u, 250u, 251u, 70000u}) {
    demo::Shape s;
    s.points.resize(n, demo::Point{7, 8});
    s.rows = {std::vector<std::uint16_t>(n, 65535), {}, std::vector<std::uint16_t>(3, 251)};
    // The remainder keeps the string list short: 70000 gives 100 entries, while 250 and 251 stay
    // as they are.
    s.tags["long"] = std::vector<std::string>(n % 300, "x");
    const Bytes bytes = to_binary(s);
    EXPECT_EQ(from_binary<demo::Shape>(bytes), s) << n;
  }
  // The two limits use the full 64 bits after zig-zag coding: INT64_MIN maps to the largest
  // unsigned value and INT64_MAX to one less.
  std::vector<std::int64_t> extremes = {INT64_MIN, -1, 0, 1, INT64_MAX};
  EXPECT_EQ(from_binary<std::vector<std::int64_t>>(to_binary(extremes)), extremes);
}

TEST(SerialBinary, MalformedInputIsRejected) {
  // A Shape starts with its name, so the first byte of each case is read as a string length. Hence
  // 05 promises five bytes where one is left, and FE is neither a one-byte length nor a known tag.
  const struct {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {{}, "unexpected end of input"},
      {{0x05, 'a'}, "length 5 exceeds the 1 bytes left"},
      {{0x01, 0xFF}, "invalid UTF-8 in text"},
      {{0xFE}, "invalid value: integer `254`, expected a variable-length integer tag"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.message);

  // A bool is 0 or 1, an option tag too; integers stay within their type.
  EXPECT_EQ(from_binary<bool>({0x01}), true);
  EXPECT_THROW(from_binary<bool>({0x02}), serial::ReadError);
  EXPECT_THROW(from_binary<std::optional<bool>>({0x02}), serial::ReadError);
  // Tag FC introduces four bytes, here 0x00010000 or 65536, one more than a std::uint16_t can
  // hold. The value must be refused, not truncated to 0.
  if (const auto e = orvane::testing::catch_error<serial::ReadError>(
          [&] { from_binary<std::uint16_t>({0xFC, 0x00, 0x00, 0x01, 0x00}); })) {
    EXPECT_STREQ(e->what(), "invalid value: integer `65536`, expected u16");
  }
  EXPECT_THROW(from_binary<std::int8_t>({0xFB, 0x00, 0x01}), serial::ReadError);
  EXPECT_THROW(from_binary<std::uint8_t>({0x01, 0x02}), serial::ReadError);  // trailing byte
}

TEST(SerialBinary, TextFormsKeepTheirU8AndF32Readings) {
  // The one-byte and 4-byte hooks default to the number readers in the other forms.
  demo::Shape s;
  s.layer = 255;
  // 0.1f has no exact binary value, so the exact comparison holds only if the JSON text keeps
  // enough digits to restore the same float.
  s.alpha = 0.1f;
  EXPECT_EQ(serial::read_json<demo::Shape>(serial::write_json(s)), s);
}
