/*
 * Turns fennic requests and answers into bytes and back, and cuts a byte stream into frames. An
 * envelope is a request id followed by a variant case, and a case is its index followed by its
 * value, laid out for records by their Record table. Variant order and table order thus define the
 * wire format, and both peers have to agree on them. Outgoing data passes through encode_request
 * or encode_response and then frame; incoming bytes pass through frame_length or FrameReader and
 * then the matching decode function. Read errors and oversized frames surface as DecodeError.
 */
#include "orvane/ipc/fennic_codec.hpp"

#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "orvane/core/serial/record.hpp"

namespace orvane::ipc::fennic {

std::string_view request_name(std::size_t case_index) {
  // Indexed by the case number of the request variant, so a new case needs its name at the same
  // position: request_name(5) gives OrvaneRpc.ui_render_graph, whose answer the client unpacks at
  // index 5. A number past the end gives an empty view instead of an out-of-bounds read.
  static constexpr std::string_view names[operation_count] = {
      "OrvaneRpc.capabilities_list", "OrvaneRpc.discovery_find_capability", "OrvaneRpc.health_check",
      "OrvaneRpc.version_get",       "OrvaneRpc.protocols_list",            "OrvaneRpc.ui_render_graph",
      "OrvaneRpc.metrics_get"};
  return case_index < operation_count ? names[case_index] : std::string_view{};
}

}  // namespace orvane::ipc::fennic

// ---- records: their fields in wire order ----

namespace orvane::core::serial {

namespace fennic = ipc::fennic;

// The position in the tuple decides the place on the wire, so moving, adding or removing an entry
// in this or a later table breaks the exchange with peers that use the former layout.
template <> struct Record<fennic::HealthStatus> {
  using T = fennic::HealthStatus;
  static constexpr std::string_view name = "HealthStatus";
  static constexpr auto fields = std::make_tuple(field("status", &T::status), field("version", &T::version),
                                                 field("uptime_seconds", &T::uptime_seconds),
                                                 field("capabilities", &T::capabilities), field("details", &T::details));
};

template <> struct Record<fennic::VersionInfo> {
  using T = fennic::VersionInfo;
  static constexpr std::string_view name = "VersionInfo";
  static constexpr auto fields =
      std::make_tuple(field("version", &T::version), field("fennic_version", &T::fennic_version),
                      field("jsonrpc_version", &T::jsonrpc_version), field("build", &T::build),
                      field("capabilities", &T::capabilities));
};

// Travels as an element of the list in answer case 4, not as a case of its own.
template <> struct Record<fennic::ProtocolInfo> {
  using T = fennic::ProtocolInfo;
  static constexpr std::string_view name = "ProtocolInfo";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("endpoint", &T::endpoint),
                                                 field("available", &T::available), field("priority", &T::priority),
                                                 field("options", &T::options));
};

template <> struct Record<fennic::VeltanMetrics> {
  using T = fennic::VeltanMetrics;
  static constexpr std::string_view name = "VeltanMetrics";
  static constexpr auto fields =
      std::make_tuple(field("cpu_percent", &T::cpu_percent), field("memory_mb", &T::memory_mb),
                      field("gpu_available", &T::gpu_available), field("requests_total", &T::requests_total),
                      field("latency_ms", &T::latency_ms), field("active_connections", &T::active_connections),
                      field("uptime_seconds", &T::uptime_seconds), field("custom", &T::custom));
};

template <> struct Record<fennic::VeltanEndpoint> {
  using T = fennic::VeltanEndpoint;
  static constexpr std::string_view name = "VeltanEndpoint";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("fennic_endpoint", &T::fennic_endpoint),
                      field("jsonrpc_endpoint", &T::jsonrpc_endpoint), field("capabilities", &T::capabilities),
                      field("health", &T::health), field("version", &T::version), field("metadata", &T::metadata));
};

// Not a case by itself: it is the single field of UiRenderGraph, and this table is what lets that
// field be read and written.
template <> struct Record<fennic::RenderRequest> {
  using T = fennic::RenderRequest;
  static constexpr std::string_view name = "RenderRequest";
  static constexpr auto fields =
      std::make_tuple(field("topology", &T::topology), field("data", &T::data), field("width", &T::width),
                      field("height", &T::height), field("format", &T::format), field("settings", &T::settings),
                      field("metadata", &T::metadata));
};

template <> struct Record<fennic::RenderError> {
  using T = fennic::RenderError;
  static constexpr std::string_view name = "RenderError";
  static constexpr auto fields = std::make_tuple(field("kind", &T::kind), field("message", &T::message));
};

template <> struct Record<fennic::RenderResponse> {
  using T = fennic::RenderResponse;
  static constexpr std::string_view name = "RenderResponse";
  static constexpr auto fields =
      std::make_tuple(field("success", &T::success), field("data", &T::data), field("width", &T::width),
                      field("height", &T::height), field("error", &T::error),
                      field("render_time_ms", &T::render_time_ms));
};

// Of the request cases, this one and UiRenderGraph carry data and need a table; for the empty ones
// write_case writes the index alone.
template <> struct Record<fennic::request::DiscoveryFindCapability> {
  static constexpr std::string_view name = "DiscoveryFindCapability";
  static constexpr auto fields = std::make_tuple(field("capability", &fennic::request::DiscoveryFindCapability::capability));
};

template <> struct Record<fennic::request::UiRenderGraph> {
  static constexpr std::string_view name = "UiRenderGraph";
  static constexpr auto fields = std::make_tuple(field("request", &fennic::request::UiRenderGraph::request));
};

}  // namespace orvane::core::serial

namespace orvane::ipc::fennic {

using core::serial::read_value;
using core::serial::write_value;

// Satisfied by types with a Record table. The constraint keeps the two overloads below off other
// types, which stay with the core::serial overloads brought in by the using declarations.
template <class T>
concept Tabled = requires { core::serial::Record<T>::fields; };

// Sits in the namespace of the record types, where argument-dependent lookup can find it for
// records nested in other values.
template <Tabled T> void read_value(core::serial::Source& s, T& v) { core::serial::read_record(s, v); }
template <Tabled T> void write_value(core::serial::Sink& s, const T& v) { core::serial::write_record(s, v); }

namespace {

// A case is its index, then its value; cases without fields carry nothing more.
template <class V> void write_case(Encoder& e, const V& v) {
  // The index goes first because the reader must know the case before it can interpret the bytes
  // that follow. HealthCheck is case 2 and is written as the varint 2 and nothing else.
  e.varint(v.index());
  std::visit(
      [&](const auto& value) {
        // std::is_empty asks whether the type has data members, so an empty vector is still
        // written as a value. The reference is stripped first, because is_empty is false for a
        // reference type.
        if constexpr (!std::is_empty_v<std::remove_cvref_t<decltype(value)>>) write_value(e, value);
      },
      v);
}

template <std::size_t I, class V> void read_value_at(Decoder& d, V& out) {
  // emplace default-constructs the chosen alternative inside out and the value is then read in
  // place; a case without fields is complete at this point.
  auto& value = out.template emplace<I>();
  if constexpr (!std::is_empty_v<std::remove_cvref_t<decltype(value)>>) read_value(d, value);
}

template <class V> V read_case(Decoder& d) {
  constexpr std::size_t n = std::variant_size_v<V>;
  const std::uint64_t index = d.varint();
  // Without this check an index past the last case would match nothing in the fold below, and the
  // default-constructed first case would be returned as if it had been received.
  if (index >= n)
    d.fail_invalid_value(core::serial::unexpected_unsigned(index), fmt::format("variant index 0 <= i < {}", n));
  V out;
  // Turns the run-time index into a compile-time one. For index 3 the comparisons with 0, 1 and 2
  // are false, the fourth one reads the value, and its true stops the fold. The comma supplies
  // that true, because read_value_at returns void.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I && (read_value_at<I>(d, out), true)) || ...);
  }(std::make_index_sequence<n>{});
  return out;
}

// Decoding errors of the binary reader are the wire's DecodeError.
template <class F> auto decoding(F&& f) {
  try {
    return f();
  } catch (const core::serial::ReadError& e) {
    // Just ReadError is translated; other exceptions, such as a failed allocation, pass through
    // unchanged.
    throw DecodeError(e.what());
  }
}

}  // namespace

// Writes a bare case without a request id into the caller's encoder; decode_request_value is the
// counterpart.
void encode(Encoder& e, const OrvaneRpcRequest& v) { write_case(e, v); }
void encode(Encoder& e, const OrvaneRpcResponse& v) { write_case(e, v); }

// Reads from the caller's decoder and does not call finish, so bytes after the case are left to
// the caller.
OrvaneRpcRequest decode_request_value(Decoder& d) {
  return decoding([&] { return read_case<OrvaneRpcRequest>(d); });
}
OrvaneRpcResponse decode_response_value(Decoder& d) {
  return decoding([&] { return read_case<OrvaneRpcResponse>(d); });
}

namespace {

// An envelope is the request id, then the case.
template <class Envelope, class Body>
std::vector<std::uint8_t> encode_envelope(const Envelope& envelope, Body Envelope::*body) {
  Encoder e;
  // Request id 7 with VersionGet becomes the varint 7 followed by the varint 3. The member pointer
  // selects the field to write, so requests and responses share one layout.
  e.varint(envelope.request_id);
  write_case(e, envelope.*body);
  return e.take();
}

template <class Envelope, class Body>
Envelope decode_envelope(std::span<const std::uint8_t> payload, Body Envelope::*body) {
  return decoding([&] {
    Decoder d(payload);
    Envelope env;
    // Has to mirror the order in encode_envelope, as nothing in the payload marks which part is
    // the id and which the case.
    env.request_id = d.varint();
    env.*body = read_case<Body>(d);
    d.finish();
    return env;
  });
}

}  // namespace

std::vector<std::uint8_t> encode_request(const RequestEnvelope& envelope) {
  return encode_envelope(envelope, &RequestEnvelope::request);
}

// Belongs with decode_request to the answering side; FennicClient uses encode_request and
// decode_response.
std::vector<std::uint8_t> encode_response(const ResponseEnvelope& envelope) {
  return encode_envelope(envelope, &ResponseEnvelope::response);
}

RequestEnvelope decode_request(std::span<const std::uint8_t> payload) {
  return decode_envelope(payload, &RequestEnvelope::request);
}

ResponseEnvelope decode_response(std::span<const std::uint8_t> payload) {
  return decode_envelope(payload, &ResponseEnvelope::response);
}

// ---- frames ----

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  // The limit applies to the payload without the 4 header bytes. A payload of exactly
  // max_frame_len is allowed, as it is in frame_length, so both directions agree on the boundary.
  if (payload.size() > max_frame_len)
    throw DecodeError(fmt::format("frame of {} bytes exceeds the limit of {} bytes", payload.size(), max_frame_len));
  std::vector<std::uint8_t> out;
  out.reserve(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The length goes out most significant byte first: 300 bytes is 0x12C and gives the header 00 00
  // 01 2C.
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::size_t frame_length(std::span<const std::uint8_t, 4> h) {
  // The bytes are widened to unsigned 32 bits before the shift, since plain promotion to int would
  // put a top byte of 0x80 or more into the sign bit. The header 00 00 01 2C gives 256 + 44 = 300.
  const std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
  if (n > max_frame_len)
    throw DecodeError(fmt::format("frame of {} bytes exceeds the limit of {} bytes", n, max_frame_len));
  return n;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  // Once everything has been handed out, the buffer restarts at the front; clear keeps the
  // capacity, and no bytes have to be moved.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

// Hands out at most one frame per call, so a caller repeats it until it gets nullopt, because one
// feed may bring several frames. An incomplete frame leaves pos_ untouched and waits for more
// bytes. A length over the limit throws, also without moving pos_, so later calls meet the same
// header again.
std::optional<std::vector<std::uint8_t>> FrameReader::next() {
  if (buffered() < 4) return std::nullopt;
  const std::size_t n = frame_length(std::span<const std::uint8_t, 4>(buf_.data() + pos_, 4));
  // A header saying 300 needs 304 buffered bytes before the frame counts as complete.
  if (buffered() < 4 + n) return std::nullopt;
  // Copied out, so the result stays valid when feed or the erase below changes buf_.
  std::vector<std::uint8_t> payload(buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + 4),
                                    buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + 4 + n));
  pos_ += 4 + n;
  // Erasing once more than half is consumed means that fewer bytes are moved than dropped. With
  // 100000 of 150000 bytes consumed, the remaining 50000 move to the front; with 100000 of 300000
  // nothing is moved yet.
  if (pos_ > 64 * 1024 && pos_ * 2 > buf_.size()) {  // keep the buffer from growing without end
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  return payload;
}

}  // namespace orvane::ipc::fennic
