#pragma once
// The fennic binary-RPC wire form, shared by the client and the server.
//
// Values: the compact binary form of orvane/core/serial/binary.hpp (no field names; fields in
// declaration order), written and read through the records' field tables:
//   unsigned integers, lengths, counts, case indexes: <= 250 one byte; <= 0xFFFF the byte 251 and
//     2 bytes little-endian; <= 0xFFFFFFFF the byte 252 and 4 bytes; else 253 and 8 bytes
//     (300 is FB 2C 01);
//   f32: 4 bytes little-endian; bool and u8: one byte (a bool is 0 or 1);
//   text and byte string: the length, then the bytes (text is UTF-8);
//   list: the count, then the elements; map: the count, then key and value of each entry;
//   optional: 0 (absent) or 1 followed by the value; enumeration: the case index, then its fields.
//
// Frames: a 4-byte big-endian payload length, then the payload; at most 16 MiB of payload.
//
// Envelopes (the payload of one frame):
//   request  = request_id (unsigned) · OrvaneRpcRequest  (case index, then the case's fields)
//   response = request_id (unsigned) · OrvaneRpcResponse (case index, then the case's value)
// The response carries the id of the request it answers; answers on one connection may come in
// any order. There is no error envelope: a request that does not decode ends the connection.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/binary.hpp"
#include "orvane/ipc/fennic_types.hpp"

namespace orvane::ipc::fennic {

/// The largest payload of one frame, in either direction.
inline constexpr std::size_t max_frame_len = 16 * 1024 * 1024;

/// A payload or frame that does not decode.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The value writer and reader of the wire form.
using Encoder = core::serial::BinarySink;
/// Throws core::serial::ReadError; the envelope and value decoders below turn it into DecodeError.
using Decoder = core::serial::BinarySource;

// ---- envelopes ----

struct RequestEnvelope {
  std::uint64_t request_id = 0;
  OrvaneRpcRequest request;
  friend bool operator==(const RequestEnvelope&, const RequestEnvelope&) = default;
};

struct ResponseEnvelope {
  std::uint64_t request_id = 0;
  OrvaneRpcResponse response;
  friend bool operator==(const ResponseEnvelope&, const ResponseEnvelope&) = default;
};

std::vector<std::uint8_t> encode_request(const RequestEnvelope& envelope);
std::vector<std::uint8_t> encode_response(const ResponseEnvelope& envelope);
/// Throw DecodeError; a case index of 7 or more reads
/// "invalid value: integer `7`, expected variant index 0 <= i < 7".
RequestEnvelope decode_request(std::span<const std::uint8_t> payload);
ResponseEnvelope decode_response(std::span<const std::uint8_t> payload);

// Single values, for the records' own tests and for callers that nest them.
void encode(Encoder& e, const OrvaneRpcRequest& v);
void encode(Encoder& e, const OrvaneRpcResponse& v);
OrvaneRpcRequest decode_request_value(Decoder& d);
OrvaneRpcResponse decode_response_value(Decoder& d);

// ---- frames ----

/// The 4-byte big-endian length followed by the payload. Throws DecodeError above the cap.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload);
/// The payload length announced by a 4-byte header; throws DecodeError when it exceeds the cap.
std::size_t frame_length(std::span<const std::uint8_t, 4> header);

/// Splits a byte stream into frame payloads as bytes arrive.
class FrameReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  /// The next whole payload, if one has arrived. Throws DecodeError on an oversized length.
  std::optional<std::vector<std::uint8_t>> next();
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
};

}  // namespace orvane::ipc::fennic
