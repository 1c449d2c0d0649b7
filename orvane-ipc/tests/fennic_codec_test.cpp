/*
 * Pins the byte layout of fennic messages and frames. Encoder output is compared with literal
 * bytes, because a round trip alone would still pass if both directions changed alike; decoding is
 * then checked against the same values. An envelope is the id, the case index and the fields in
 * order, with a count before each string or list and a 0 or 1 before an optional value. The frame
 * tests cover the length header around such a payload and the reader that cuts a byte stream back
 * into payloads.
 */
#include "orvane/ipc/fennic_codec.hpp"
#include "orvane/testing/expect_error.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace fennic = orvane::ipc::fennic;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Adds neither a count nor a terminator; expected bytes spell out the count before it.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// Up to 250 a value is its own single byte. Above that a tag comes first, then the value in
// little-endian order: 0xFB with two bytes, 0xFC with four, 0xFD with eight. So 300, which is
// 0x012C, becomes FB 2C 01. 251 already needs the tag, since a bare 0xFB would read as one. The
// table stands on both sides of each switch of form.
TEST(FennicCodec, UnsignedIntegersUseTheVariableLengthForm) {
  const struct {
    std::uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {250, {0xFA}},
      {251, {0xFB, 0xFB, 0x00}},
      {300, {0xFB, 0x2C, 0x01}},
      {65535, {0xFB, 0xFF, 0xFF}},
      {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
      {0xFFFFFFFFull, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x100000000ull, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {std::numeric_limits<std::uint64_t>::max(), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    fennic::Encoder e;
    e.varint(c.value);
    EXPECT_EQ(e.data(), c.bytes) << c.value;
    fennic::Decoder d(c.bytes);
    EXPECT_EQ(d.varint(), c.value);
    // The decoder must consume exactly what the encoder wrote, or the next field would start at
    // the wrong byte.
    EXPECT_EQ(d.remaining(), 0u);
  }
}

TEST(FennicCodec, RequestEnvelopesAsBytes) {
  // id 1, case 1 (discovery_find_capability) with the empty capability.
  const fennic::RequestEnvelope find{1, fennic::request::DiscoveryFindCapability{""}};
  EXPECT_EQ(fennic::encode_request(find), (Bytes{0x01, 0x01, 0x00}));

  // id 300, case 5 with a render request: two byte strings, 1920 x 1080, "svg", one setting,
  // metadata present and empty.
  fennic::RenderRequest rr;
  rr.topology = {0xAA};
  rr.data = {};
  rr.width = 1920;
  rr.height = 1080;
  rr.format = "svg";
  rr.settings = {{"k", "v"}};
  rr.metadata = fennic::TextMap{};
  // 1920 is 0x0780 and 1080 is 0x0438, hence FB 80 07 and FB 38 04. The closing 01 00 means a map
  // that is present and has no entries, which must stay distinct from an absent map.
  const Bytes render = cat({{0xFB, 0x2C, 0x01, 0x05},
                            {0x01, 0xAA, 0x00},
                            {0xFB, 0x80, 0x07, 0xFB, 0x38, 0x04},
                            {0x03},
                            text_bytes("svg"),
                            {0x01, 0x01, 'k', 0x01, 'v'},
                            {0x01, 0x00}});
  EXPECT_EQ(fennic::encode_request({300, fennic::request::UiRenderGraph{rr}}), render);

  for (const Bytes& bytes : {Bytes{0x01, 0x01, 0x00}, render}) {
    const auto env = fennic::decode_request(bytes);
    EXPECT_EQ(fennic::encode_request(env), bytes);
  }
  EXPECT_EQ(fennic::decode_request(render).request, fennic::OrvaneRpcRequest(fennic::request::UiRenderGraph{rr}));
  EXPECT_EQ(fennic::request_name(6), "OrvaneRpc.metrics_get");
}

TEST(FennicCodec, ResponseEnvelopesAsBytes) {
  // An empty discovery answer is the case index 1 and the count 0.
  EXPECT_EQ(fennic::encode_response({2, fennic::OrvaneRpcResponse{std::in_place_index<1>}}), (Bytes{0x02, 0x01, 0x00}));

  fennic::HealthStatus health{"ok", "1", 300, {"a"}, {}};
  // Id 3 and case 2 lead. Of the numbers only 300 needs a tag; the counts fit in one byte each.
  const Bytes health_bytes = cat({{0x03, 0x02}, {0x02, 'o', 'k'}, {0x01, '1'}, {0xFB, 0x2C, 0x01}, {0x01, 0x01, 'a'}, {0x00}});
  EXPECT_EQ(fennic::encode_response({3, health}), health_bytes);

  fennic::VeltanMetrics metrics;
  metrics.cpu_percent = 1.5f;  // 0x3FC00000
  metrics.gpu_available = true;
  metrics.active_connections = 7;
  metrics.uptime_seconds = 9;
  // After id 4 and case 6, `cpu_percent` is the flag 01 and the float's four raw bytes in
  // little-endian order. `gpu_available` is a bare 01, `active_connections` is flag 01 then 7, and
  // `uptime_seconds` is a bare 9. The zeros are fields left unset.
  const Bytes metrics_bytes = {0x04, 0x06, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x01, 0x00, 0x00, 0x01, 0x07, 0x09, 0x00};
  EXPECT_EQ(fennic::encode_response({4, metrics}), metrics_bytes);

  fennic::ProtocolInfo proto{"fennic", "unix://x", true, 2, {}};
  const Bytes proto_bytes = cat({{0x05, 0x04, 0x01, 0x06}, text_bytes("fennic"), {0x08}, text_bytes("unix://x"), {0x01, 0x02, 0x00}});
  EXPECT_EQ(fennic::encode_response({5, std::vector<fennic::ProtocolInfo>{proto}}), proto_bytes);

  fennic::RenderResponse render{true, {}, 0, 0, fennic::RenderError{"E", "m"}, 0};
  // After id 6 and case 5 come success, empty data, and zero width and height. The next 01 marks
  // the error as present, followed by its two strings and the final 0.
  const Bytes render_bytes = {0x06, 0x05, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 'E', 0x01, 'm', 0x00};
  EXPECT_EQ(fennic::encode_response({6, render}), render_bytes);

  fennic::VersionInfo version{"1.7.0", "0.37", "2.0", std::nullopt, {}};
  fennic::VeltanEndpoint endpoint{"id", std::string("fennic://127.0.0.1:1"), "/s", {"c"}, "healthy", "1", {{"a", "b"}}};
  // Listed in variant order, so that an element's position is also its case index.
  const fennic::OrvaneRpcResponse all[] = {
      std::vector<std::string>{"x", "y"}, std::vector<fennic::VeltanEndpoint>{endpoint}, health, version,
      std::vector<fennic::ProtocolInfo>{proto}, render, metrics};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    const fennic::ResponseEnvelope env{i, all[i]};
    const auto bytes = fennic::encode_response(env);
    // The id `i` is below 251 and takes one byte, which puts the case index at position 1.
    EXPECT_EQ(bytes[1], i) << "case index";
    EXPECT_EQ(fennic::decode_response(bytes), env) << i;
  }
  EXPECT_EQ(render.error->display(), "E: m");
}

// Index 7 is one past the last case. FB 01 promises two bytes and has one; the length 5 is
// followed by a single byte. "trailing byte" is a complete request, 01 00, with one byte too many.
TEST(FennicCodec, MalformedPayloadsAreRejected) {
  const struct {
    const char* what;
    Bytes bytes;
    const char* message;  // a part of the error text
  } cases[] = {
      {"case index 7", {0x01, 0x07}, "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"truncated id", {0xFB, 0x01}, "unexpected end of input"},
      {"no case", {0x01}, "unexpected end of input"},
      {"length beyond input", {0x01, 0x01, 0x05, 'a'}, "exceeds"},
      {"invalid UTF-8", {0x01, 0x01, 0x01, 0xFF}, "UTF-8"},
      {"trailing byte", {0x01, 0x00, 0x00}, "trailing"},
      {"varint tag 254", {0xFE}, "integer `254`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (const auto e = orvane::testing::catch_error<fennic::DecodeError>([&] { fennic::decode_request(c.bytes); })) {
      EXPECT_NE(std::string(e->what()).find(c.message), std::string::npos) << c.what << ": " << e->what();
    }
  }
  // A boolean is 0 or 1; a u32 field holds no more than 32 bits.
  EXPECT_THROW(fennic::decode_response(Bytes{0x01, 0x06, 0x00, 0x00, 0x02}), fennic::DecodeError);
  // The width is sent as 0xFD and eight bytes holding 2^32, a well-formed integer one above the
  // u32 range. It must be refused, not cut down to 0.
  const Bytes wide = {0x01, 0x05, 0x01, 0x00, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x00, 0x00};
  EXPECT_THROW(fennic::decode_response(wide), fennic::DecodeError);
}

TEST(FennicCodec, FramesCarryABigEndianLengthUpTo16MiB) {
  EXPECT_EQ(fennic::frame(text_bytes("abc")), (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));

  // The limit is inclusive: 0x01000000 is exactly 16 MiB and passes, one byte more does not.
  const std::uint8_t at_cap[4] = {0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(fennic::frame_length(std::span<const std::uint8_t, 4>(at_cap)), 16u * 1024 * 1024);
  const std::uint8_t over[4] = {0x01, 0x00, 0x00, 0x01};
  EXPECT_THROW(fennic::frame_length(std::span<const std::uint8_t, 4>(over)), fennic::DecodeError);

  // Frames split anywhere and run together come out whole and in order.
  Bytes stream = cat({fennic::frame(text_bytes("first")), fennic::frame({}), fennic::frame(text_bytes("third"))});
  fennic::FrameReader reader;
  std::vector<Bytes> got;
  // The stream has 9 + 4 + 9 = 22 bytes. Steps of 3 cut through the first header, at bytes 0 to 3,
  // and the second, at 9 to 12; the last step has one byte, which the `min` allows for.
  for (std::size_t i = 0; i < stream.size(); i += 3) {
    reader.feed(std::span(stream).subspan(i, std::min<std::size_t>(3, stream.size() - i)));
    while (auto p = reader.next()) got.push_back(*p);
  }
  // A frame of length 0 comes out as an empty payload, distinct from "no frame yet", which ends
  // the loop.
  EXPECT_EQ(got, (std::vector<Bytes>{text_bytes("first"), {}, text_bytes("third")}));
  EXPECT_EQ(reader.buffered(), 0u);

  fennic::FrameReader bad;
  // The header alone is enough to fail, so the reader does not wait for a payload it would refuse.
  bad.feed(over);
  EXPECT_THROW(bad.next(), fennic::DecodeError);
}
