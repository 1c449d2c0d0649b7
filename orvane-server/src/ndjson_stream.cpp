/*
 * Turns stream items into single lines of JSON and back, and renders them as short display text.
 * Reading and writing pass through the same name table and the field tables declared first, so a
 * change there alters both directions. Incoming lines lose Unicode white space at both ends before
 * they are parsed. The last two functions stand apart: one pulls code and message out of a
 * JSON-RPC error reply, the other words an IPC failure by its phase.
 */
#include "orvane/server/ndjson_stream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "tagged_union.hpp"

namespace orvane::server {

namespace stream_item {
// Data has no field table here, unlike the other three kinds; these overloads hand out its payload
// itself. They sit in Data's own namespace, so an unqualified call finds them by
// argument-dependent lookup.
core::serial::JsonValue& wrapped(Data& d) { return d.payload; }
const core::serial::JsonValue& wrapped(const Data& d) { return d.payload; }
}  // namespace stream_item

}  // namespace orvane::server

namespace orvane::core::serial {
// A specialization has to be declared before the first use that would instantiate it, so these
// tables stand ahead of read_value and write_value.
template <> struct Record<server::stream_item::Progress> {
  using R = server::stream_item::Progress;
  static constexpr std::string_view name = "variant StreamItem::Progress";
  static constexpr auto fields = std::make_tuple(field("percent", &R::percent), field("message", &R::message));
};
template <> struct Record<server::stream_item::End> {
  using R = server::stream_item::End;
  static constexpr std::string_view name = "variant StreamItem::End";
  static constexpr auto fields = std::make_tuple(field("summary", &R::summary, kSkipNone));
};
template <> struct Record<server::stream_item::Error> {
  using R = server::stream_item::Error;
  static constexpr std::string_view name = "variant StreamItem::Error";
  static constexpr auto fields = std::make_tuple(field("code", &R::code), field("message", &R::message));
};
}  // namespace orvane::core::serial

namespace orvane::server {

namespace {
constexpr std::array<std::string_view, 4> kItemNames = {"data", "progress", "end", "error"};

bool is_white_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of one UTF-8 sequence (no checks: a broken one is simply not white space).
char32_t decode(std::string_view seq) {
  const auto b = static_cast<unsigned char>(seq[0]);
  const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  // The mask keeps the payload bits of the lead byte, and each later byte adds six. E2 80 A8 has
  // two extra bytes: E2 & 0x0F = 2, then 0x80, then 0x2028, the line separator.
  char32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int i = 1; i <= extra && i < static_cast<int>(seq.size()); ++i) c = (c << 6) | (seq[i] & 0x3F);
  return c;
}

std::size_t sequence_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Unicode white space off both ends.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    // A sequence cut off by the end of the text is clamped, since remove_prefix past the size is
    // undefined.
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(s[0])), s.size());
    if (!is_white_space(decode(s.substr(0, n)))) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, at most four bytes in all.
    // For `x` followed by E3 80 80, start goes from 3 to 1, the sequence decodes to 0x3000, and
    // three bytes are dropped.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(s.substr(start)))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}
}  // namespace

void read_value(core::serial::Source& s, StreamItem& v) {
  detail::read_union(s, v.value, kItemNames, "enum StreamItem");
}
void write_value(core::serial::Sink& s, const StreamItem& v) { detail::write_union(s, v.value, kItemNames); }

std::string StreamItem::to_ndjson_line() const {
  std::string out;
  out.reserve(128);
  try {
    core::serial::append_json(out, *this);
  } catch (const std::exception&) {
    // An empty string means the item could not be written; a success has at least its newline.
    return {};
  }
  out += '\n';
  return out;
}

StreamItem StreamItem::parse_ndjson_line(std::string_view line) {
  return core::serial::read_json<StreamItem>(trim_unicode(line));
}

std::string StreamItem::display() const {
  if (const auto* d = std::get_if<stream_item::Data>(&value)) return "Data(" + core::serial::write_json(d->payload) + ")";
  if (const auto* p = std::get_if<stream_item::Progress>(&value)) {
    // percent is a fraction: 0.256 shows as 26%. Rounding first sends halves away from zero, so
    // 0.125 gives 13, where formatting 12.5 alone would give 12.
    return fmt::format("Progress({:.0f}%: {})", std::round(p->percent * 100.0), p->message);
  }
  if (const auto* e = std::get_if<stream_item::End>(&value)) {
    return std::string("End(summary=") + (e->summary ? "true" : "false") + ")";
  }
  // The other three kinds have returned by now; a further alternative in the variant would make
  // this get throw.
  const auto& e = std::get<stream_item::Error>(value);
  return fmt::format("Error({}: {})", e.code, e.message);
}

std::optional<std::pair<std::int64_t, std::string>> extract_rpc_error(const nlohmann::json& response) {
  if (!response.is_object()) return std::nullopt;
  const auto error = response.find("error");
  if (error == response.end() || !error->is_object()) return std::nullopt;
  const auto code = error->find("code");
  if (code == error->end() || !code->is_number_integer()) return std::nullopt;
  // A value above the signed maximum would wrap to a negative code: 9223372036854775808 would come
  // out as -9223372036854775808. It counts as no usable error instead.
  if (code->is_number_unsigned() &&
      code->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const auto message = error->find("message");
  // A missing or non-string message still yields an error, with empty text; only the code is
  // required.
  std::string text = message != error->end() && message->is_string() ? message->get<std::string>() : std::string();
  return std::pair<std::int64_t, std::string>(code->get<std::int64_t>(), std::move(text));
}

std::string IpcErrorPhase::display() const {
  switch (kind) {
    case Kind::Connect: return "Connect: " + message;
    case Kind::Write: return "Write: " + message;
    case Kind::Read: return "Read: " + message;
    case Kind::InvalidJson: return "InvalidJson: " + message;
    case Kind::JsonRpc: return fmt::format("JSON-RPC error (code {}): {}", code, message);
    case Kind::Timeout: return "Timeout: " + message;
    case Kind::Serialization: return "Serialization: " + message;
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return message;
}

}  // namespace orvane::server
