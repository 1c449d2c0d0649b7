#include "orvane/ipc/fennic_codec.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"

namespace orvane::ipc::fennic {

std::string_view request_name(std::size_t case_index) {
  static constexpr std::string_view names[operation_count] = {
      "OrvaneRpc.capabilities_list", "OrvaneRpc.discovery_find_capability", "OrvaneRpc.health_check",
      "OrvaneRpc.version_get",       "OrvaneRpc.protocols_list",            "OrvaneRpc.ui_render_graph",
      "OrvaneRpc.metrics_get"};
  return case_index < operation_count ? names[case_index] : std::string_view{};
}

// ---- Encoder ----

namespace {
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

void Encoder::varint(std::uint64_t v) {
  if (v <= 250) {
    out_.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    out_.push_back(251);
    put_le(out_, v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    out_.push_back(252);
    put_le(out_, v, 4);
  } else {
    out_.push_back(253);
    put_le(out_, v, 8);
  }
}

void Encoder::f32(float v) { put_le(out_, std::bit_cast<std::uint32_t>(v), 4); }

void Encoder::bytes(std::span<const std::uint8_t> v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

void Encoder::text(std::string_view v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

void Encoder::text_list(const std::vector<std::string>& v) {
  varint(v.size());
  for (const auto& s : v) text(s);
}

void Encoder::text_map(const std::map<std::string, std::string>& v) {
  varint(v.size());
  for (const auto& [k, val] : v) {
    text(k);
    text(val);
  }
}

// ---- Decoder ----

std::span<const std::uint8_t> Decoder::take(std::size_t n) {
  if (n > remaining()) throw DecodeError("unexpected end of input");
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::uint8_t Decoder::u8() { return take(1)[0]; }

bool Decoder::boolean() {
  const std::uint8_t b = u8();
  if (b > 1) throw DecodeError(fmt::format("invalid value: integer `{}`, expected a boolean", b));
  return b == 1;
}

std::uint64_t Decoder::varint() {
  const std::uint8_t first = u8();
  int n = 0;
  switch (first) {
    case 251: n = 2; break;
    case 252: n = 4; break;
    case 253: n = 8; break;
    default:
      if (first <= 250) return first;
      throw DecodeError(fmt::format("invalid value: integer `{}`, expected a variable-length integer tag", first));
  }
  auto bytes = take(static_cast<std::size_t>(n));
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{bytes[static_cast<std::size_t>(i)]} << (8 * i);
  return v;
}

std::uint32_t Decoder::u32() {
  const std::uint64_t v = varint();
  if (v > std::numeric_limits<std::uint32_t>::max())
    throw DecodeError(fmt::format("invalid value: integer `{}`, expected u32", v));
  return static_cast<std::uint32_t>(v);
}

float Decoder::f32() {
  auto b = take(4);
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{b[static_cast<std::size_t>(i)]} << (8 * i);
  return std::bit_cast<float>(bits);
}

std::size_t Decoder::length() {
  const std::uint64_t n = varint();
  // Every element takes at least one byte: a count beyond the input is a lie, not a reason to
  // reserve memory.
  if (n > remaining()) throw DecodeError(fmt::format("length {} exceeds the {} bytes left", n, remaining()));
  return static_cast<std::size_t>(n);
}

std::vector<std::uint8_t> Decoder::bytes() {
  auto s = take(length());
  return {s.begin(), s.end()};
}

std::string Decoder::text() {
  auto s = take(length());
  std::string out(s.begin(), s.end());
  if (!core::env::is_valid_utf8(out)) throw DecodeError("invalid UTF-8 in text");
  return out;
}

std::vector<std::string> Decoder::text_list() {
  const std::size_t n = length();
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(text());
  return out;
}

std::map<std::string, std::string> Decoder::text_map() {
  const std::size_t n = length();
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = text();
    out.insert_or_assign(std::move(k), text());
  }
  return out;
}

void Decoder::finish() const {
  if (remaining() != 0) throw DecodeError(fmt::format("{} trailing bytes after the value", remaining()));
}

// ---- records ----

namespace {

void put(Encoder& e, const HealthStatus& v) {
  e.text(v.status);
  e.text(v.version);
  e.varint(v.uptime_seconds);
  e.text_list(v.capabilities);
  e.text_map(v.details);
}
HealthStatus get_health(Decoder& d) {
  HealthStatus v;
  v.status = d.text();
  v.version = d.text();
  v.uptime_seconds = d.varint();
  v.capabilities = d.text_list();
  v.details = d.text_map();
  return v;
}

void put(Encoder& e, const VersionInfo& v) {
  e.text(v.version);
  e.text(v.fennic_version);
  e.text(v.jsonrpc_version);
  e.option(v.build, [&](const std::string& s) { e.text(s); });
  e.text_list(v.capabilities);
}
VersionInfo get_version(Decoder& d) {
  VersionInfo v;
  v.version = d.text();
  v.fennic_version = d.text();
  v.jsonrpc_version = d.text();
  v.build = d.option<std::string>([&] { return d.text(); });
  v.capabilities = d.text_list();
  return v;
}

void put(Encoder& e, const ProtocolInfo& v) {
  e.text(v.name);
  e.text(v.endpoint);
  e.boolean(v.available);
  e.u8(v.priority);
  e.text_map(v.options);
}
ProtocolInfo get_protocol(Decoder& d) {
  ProtocolInfo v;
  v.name = d.text();
  v.endpoint = d.text();
  v.available = d.boolean();
  v.priority = d.u8();
  v.options = d.text_map();
  return v;
}

void put(Encoder& e, const VeltanMetrics& v) {
  auto f = [&](float x) { e.f32(x); };
  e.option(v.cpu_percent, f);
  e.option(v.memory_mb, f);
  e.boolean(v.gpu_available);
  e.varint(v.requests_total);
  e.option(v.latency_ms, f);
  e.option(v.active_connections, [&](std::uint64_t x) { e.varint(x); });
  e.varint(v.uptime_seconds);
  e.text_map(v.custom);
}
VeltanMetrics get_metrics(Decoder& d) {
  VeltanMetrics v;
  auto f = [&] { return d.f32(); };
  v.cpu_percent = d.option<float>(f);
  v.memory_mb = d.option<float>(f);
  v.gpu_available = d.boolean();
  v.requests_total = d.varint();
  v.latency_ms = d.option<float>(f);
  v.active_connections = d.option<std::uint64_t>([&] { return d.varint(); });
  v.uptime_seconds = d.varint();
  v.custom = d.text_map();
  return v;
}

void put(Encoder& e, const VeltanEndpoint& v) {
  e.text(v.id);
  e.option(v.fennic_endpoint, [&](const std::string& s) { e.text(s); });
  e.text(v.jsonrpc_endpoint);
  e.text_list(v.capabilities);
  e.text(v.health);
  e.text(v.version);
  e.text_map(v.metadata);
}
VeltanEndpoint get_endpoint(Decoder& d) {
  VeltanEndpoint v;
  v.id = d.text();
  v.fennic_endpoint = d.option<std::string>([&] { return d.text(); });
  v.jsonrpc_endpoint = d.text();
  v.capabilities = d.text_list();
  v.health = d.text();
  v.version = d.text();
  v.metadata = d.text_map();
  return v;
}

void put(Encoder& e, const RenderRequest& v) {
  e.bytes(v.topology);
  e.bytes(v.data);
  e.varint(v.width);
  e.varint(v.height);
  e.text(v.format);
  e.text_map(v.settings);
  e.option(v.metadata, [&](const TextMap& m) { e.text_map(m); });
}
RenderRequest get_render_request(Decoder& d) {
  RenderRequest v;
  v.topology = d.bytes();
  v.data = d.bytes();
  v.width = d.u32();
  v.height = d.u32();
  v.format = d.text();
  v.settings = d.text_map();
  v.metadata = d.option<TextMap>([&] { return d.text_map(); });
  return v;
}

void put(Encoder& e, const RenderResponse& v) {
  e.boolean(v.success);
  e.bytes(v.data);
  e.varint(v.width);
  e.varint(v.height);
  e.option(v.error, [&](const RenderError& err) {
    e.text(err.kind);
    e.text(err.message);
  });
  e.varint(v.render_time_ms);
}
RenderResponse get_render_response(Decoder& d) {
  RenderResponse v;
  v.success = d.boolean();
  v.data = d.bytes();
  v.width = d.u32();
  v.height = d.u32();
  v.error = d.option<RenderError>([&] {
    RenderError err;
    err.kind = d.text();
    err.message = d.text();
    return err;
  });
  v.render_time_ms = d.varint();
  return v;
}

std::size_t case_index(Decoder& d) {
  const std::uint64_t i = d.varint();
  if (i >= operation_count)
    throw DecodeError(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", i, operation_count));
  return static_cast<std::size_t>(i);
}

template <class T, class F> std::vector<T> get_list(Decoder& d, F&& get) {
  const std::size_t n = d.length();
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(get(d));
  return out;
}

}  // namespace

void encode(Encoder& e, const OrvaneRpcRequest& v) {
  e.varint(v.index());
  if (const auto* r = std::get_if<request::DiscoveryFindCapability>(&v)) e.text(r->capability);
  if (const auto* r = std::get_if<request::UiRenderGraph>(&v)) put(e, r->request);
}

OrvaneRpcRequest decode_request_value(Decoder& d) {
  switch (case_index(d)) {
    case 0: return request::CapabilitiesList{};
    case 1: return request::DiscoveryFindCapability{d.text()};
    case 2: return request::HealthCheck{};
    case 3: return request::VersionGet{};
    case 4: return request::ProtocolsList{};
    case 5: return request::UiRenderGraph{get_render_request(d)};
    default: return request::MetricsGet{};
  }
}

void encode(Encoder& e, const OrvaneRpcResponse& v) {
  e.varint(v.index());
  switch (v.index()) {
    case 0: e.text_list(std::get<0>(v)); break;
    case 1: {
      const auto& list = std::get<1>(v);
      e.varint(list.size());
      for (const auto& item : list) put(e, item);
      break;
    }
    case 2: put(e, std::get<2>(v)); break;
    case 3: put(e, std::get<3>(v)); break;
    case 4: {
      const auto& list = std::get<4>(v);
      e.varint(list.size());
      for (const auto& item : list) put(e, item);
      break;
    }
    case 5: put(e, std::get<5>(v)); break;
    default: put(e, std::get<6>(v)); break;
  }
}

OrvaneRpcResponse decode_response_value(Decoder& d) {
  switch (case_index(d)) {
    case 0: return OrvaneRpcResponse{std::in_place_index<0>, d.text_list()};
    case 1: return OrvaneRpcResponse{std::in_place_index<1>, get_list<VeltanEndpoint>(d, get_endpoint)};
    case 2: return OrvaneRpcResponse{std::in_place_index<2>, get_health(d)};
    case 3: return OrvaneRpcResponse{std::in_place_index<3>, get_version(d)};
    case 4: return OrvaneRpcResponse{std::in_place_index<4>, get_list<ProtocolInfo>(d, get_protocol)};
    case 5: return OrvaneRpcResponse{std::in_place_index<5>, get_render_response(d)};
    default: return OrvaneRpcResponse{std::in_place_index<6>, get_metrics(d)};
  }
}

std::vector<std::uint8_t> encode_request(const RequestEnvelope& envelope) {
  Encoder e;
  e.varint(envelope.request_id);
  encode(e, envelope.request);
  return e.take();
}

std::vector<std::uint8_t> encode_response(const ResponseEnvelope& envelope) {
  Encoder e;
  e.varint(envelope.request_id);
  encode(e, envelope.response);
  return e.take();
}

RequestEnvelope decode_request(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  RequestEnvelope env;
  env.request_id = d.varint();
  env.request = decode_request_value(d);
  d.finish();
  return env;
}

ResponseEnvelope decode_response(std::span<const std::uint8_t> payload) {
  Decoder d(payload);
  ResponseEnvelope env;
  env.request_id = d.varint();
  env.response = decode_response_value(d);
  d.finish();
  return env;
}

// ---- frames ----

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  if (payload.size() > max_frame_len)
    throw DecodeError(fmt::format("frame of {} bytes exceeds the limit of {} bytes", payload.size(), max_frame_len));
  std::vector<std::uint8_t> out;
  out.reserve(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::size_t frame_length(std::span<const std::uint8_t, 4> h) {
  const std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
  if (n > max_frame_len)
    throw DecodeError(fmt::format("frame of {} bytes exceeds the limit of {} bytes", n, max_frame_len));
  return n;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> FrameReader::next() {
  if (buffered() < 4) return std::nullopt;
  const std::size_t n = frame_length(std::span<const std::uint8_t, 4>(buf_.data() + pos_, 4));
  if (buffered() < 4 + n) return std::nullopt;
  std::vector<std::uint8_t> payload(buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + 4),
                                    buf_.begin() + static_cast<std::ptrdiff_t>(pos_ + 4 + n));
  pos_ += 4 + n;
  if (pos_ > 64 * 1024 && pos_ * 2 > buf_.size()) {  // keep the buffer from growing without end
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  return payload;
}

}  // namespace orvane::ipc::fennic
