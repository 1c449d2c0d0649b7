/*
 * Converts endpoints from JSON and to display text, builds the transport errors, and derives names
 * and ports from socket paths. read_value buffers the whole value first, because the tag that
 * selects the record may come after the other members. The error factories store a bare detail
 * beside the full message, and debug_string and into_io_error work from that detail. Both path
 * mappings start from uds_path_stem, so paths that share a stem share a pipe name and a port.
 */
#include "orvane/core/net/transport_endpoint.hpp"

#include <cstring>

#include <fmt/format.h>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/os_error.hpp"
#include "orvane/core/base/siphash.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core {

namespace {

// The Uds member as it arrives: the toolkit reads strings, and the path is made from it.
struct UdsWire {
  std::string path;
};

}  // namespace

template <>
struct serial::Record<UdsWire> {
  // This name appears in the reader's messages, such as the one for an array with too few
  // elements.
  static constexpr std::string_view name = "variant TransportEndpoint::Uds";
  static constexpr auto fields = std::make_tuple(serial::field("path", &UdsWire::path));
};
template <>
struct serial::Record<TransportEndpoint::Tcp> {
  static constexpr std::string_view name = "variant TransportEndpoint::Tcp";
  // The order matters: the array form is read by position, so ["tcp","::1",80] fills host and then
  // port.
  static constexpr auto fields = std::make_tuple(serial::field("host", &TransportEndpoint::Tcp::host),
                                                 serial::field("port", &TransportEndpoint::Tcp::port));
};
template <>
struct serial::Record<TransportEndpoint::MeshRelay> {
  static constexpr std::string_view name = "variant TransportEndpoint::MeshRelay";
  static constexpr auto fields = std::make_tuple(serial::field("peer_id", &TransportEndpoint::MeshRelay::peer_id),
                                                 serial::field("capability", &TransportEndpoint::MeshRelay::capability));
};

void read_value(serial::Source& s, TransportEndpoint& endpoint) {
  using serial::Content;
  constexpr std::string_view expected = "internally tagged enum TransportEndpoint";
  const Content whole = s.buffer();
  std::string tag;
  Content members;
  if (whole.type() == Content::Type::Map) {
    std::vector<Content> rest;
    bool found = false;
    for (std::size_t i = 0; i < whole.map_size(); ++i) {
      const Content& k = whole.key(i);
      if (k.type() == Content::Type::String && k.as_string() == "transport") {
        // A second tag is refused, so neither the first nor the last silently wins.
        if (found) s.fail_duplicate_field("transport");
        found = true;
        const Content& v = whole.value(i);
        if (v.type() != Content::Type::String) s.fail_invalid_type(v.unexpected(), "variant identifier");
        tag = v.as_string();
      } else {
        // Keys and values alternate in one flat list. {"transport":"tcp","host":"h","port":80}
        // leaves host, "h", port, 80; unknown keys are passed on as well.
        rest.push_back(k);
        rest.push_back(whole.value(i));
      }
    }
    if (!found) s.fail_missing_field("transport");
    members = Content::map(std::move(rest));
  } else if (whole.type() == Content::Type::Seq) {
    const auto& items = whole.items();
    // The code after each fail call relies on it not returning; here front() would be invalid on
    // an empty array.
    if (items.empty()) s.fail_invalid_length(0, expected);
    if (items.front().type() != Content::Type::String) s.fail_invalid_type(items.front().unexpected(), "variant identifier");
    tag = items.front().as_string();
    // Drops the tag, so ["tcp","h"] passes on one element and the error speaks of length 1.
    members = Content::seq(std::vector<Content>(items.begin() + 1, items.end()));
  } else {
    s.fail_invalid_type(whole.unexpected(), expected);
  }

  serial::ContentSource inner(members);
  if (tag == "uds") {
    // Each branch reads into a local value and assigns it at the end, so endpoint keeps its old
    // value if reading fails.
    UdsWire v;
    serial::read_record(inner, v);
    endpoint = TransportEndpoint::uds(std::move(v.path));
  } else if (tag == "tcp") {
    TransportEndpoint::Tcp v;
    serial::read_record(inner, v);
    endpoint = std::move(v);
  } else if (tag == "mesh_relay") {
    TransportEndpoint::MeshRelay v;
    serial::read_record(inner, v);
    endpoint = std::move(v);
  } else {
    s.fail_unknown_variant(tag, serial::one_of({"uds", "tcp", "mesh_relay"}));
  }
}

std::optional<TransportEndpoint> TransportEndpoint::from_env() {
  auto text = env::var("TRANSPORT_ENDPOINT");
  // A variable that is set but empty is not treated as missing: it goes to the JSON reader, which
  // throws.
  if (!text) return std::nullopt;
  return serial::read_json<TransportEndpoint>(*text);
}

std::string to_string(const TransportEndpoint& endpoint) {
  struct Visitor {
    // Bytes that are not UTF-8 are replaced, so this text can't be relied on to open the path
    // again.
    std::string operator()(const TransportEndpoint::Uds& u) const { return "uds:" + env::utf8_lossy(u.path.native()); }
    // The host is not bracketed: "::1" with port 80 gives "tcp:::1:80".
    std::string operator()(const TransportEndpoint::Tcp& t) const { return fmt::format("tcp:{}:{}", t.host, t.port); }
    std::string operator()(const TransportEndpoint::MeshRelay& m) const {
      return fmt::format("mesh:{}/{}", m.peer_id, m.capability);
    }
  };
  return std::visit(Visitor{}, endpoint.value);
}

// ---- TransportError ----

TransportError::TransportError(Kind kind, std::string detail, std::error_code code, std::string what)
    : std::runtime_error(std::move(what)), kind_(kind), detail_(std::move(detail)), code_(code) {}

TransportError TransportError::capability_not_discovered(std::string capability) {
  // Built before capability is moved into the error; the other factories keep the same order.
  std::string what = fmt::format("capability not discovered: {} (required for this transport)", capability);
  return TransportError(Kind::CapabilityNotDiscovered, std::move(capability), {}, std::move(what));
}

TransportError TransportError::unavailable(std::string message) {
  std::string what = "transport unavailable: " + message;
  return TransportError(Kind::TransportUnavailable, std::move(message), {}, std::move(what));
}

TransportError TransportError::io(std::error_code code, std::string text) {
  // Without a text of its own the error takes the system's message for the code.
  if (text.empty()) text = code.message();
  std::string what = "connection failed: " + text;
  return TransportError(Kind::Io, std::move(text), code, std::move(what));
}

std::string TransportError::debug_string() const {
  switch (kind_) {
    case Kind::CapabilityNotDiscovered: return "CapabilityNotDiscovered { capability: " + debug_form::quoted(detail_) + " }";
    case Kind::TransportUnavailable: return "TransportUnavailable { message: " + debug_form::quoted(detail_) + " }";
    case Kind::Io: return "Io(" + os_error_debug(code_, detail_) + ")";
  }
  return {};
}

// Kinds without a system code get a fixed one: a missing capability becomes "no such file or
// directory", an unavailable transport "connection refused". An Io error keeps its own code, and
// its text comes without the "connection failed: " prefix.
TransportIoError TransportError::into_io_error() const {
  switch (kind_) {
    case Kind::CapabilityNotDiscovered:
      return TransportIoError(std::make_error_code(std::errc::no_such_file_or_directory),
                              "capability not discovered: " + detail_);
    case Kind::TransportUnavailable:
      return TransportIoError(std::make_error_code(std::errc::connection_refused), detail_);
    case Kind::Io: break;
  }
  return TransportIoError(code_, detail_);
}

// ---- socket path mappings ----

std::string uds_path_stem(const std::filesystem::path& path) {
  // The last normal component, as a path library that ignores trailing separators and "." sees it.
  std::string name;
  // The last usable element wins: "/run/user/" yields "/", "run", "user" and an empty one, so name
  // ends as "user".
  for (const auto& el : path) {
    const std::string& s = el.native();
    if (s.empty() || s == ".") continue;
    name = s;
  }
  if (name.empty() || name == "/" || name == "..") return "unknown";
  const auto dot = name.rfind('.');
  // A dot at the start is part of the name, so ".sock" stays whole, while "a.b.sock" loses just
  // its last extension and gives "a.b".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (!env::is_valid_utf8(name)) return "unknown";
  return name;
}

std::string uds_path_to_pipe_name(const std::filesystem::path& path) {
  return "\\\\.\\pipe\\Kelvaro-" + uds_path_stem(path);
}

std::uint16_t uds_path_to_fallback_port(const std::filesystem::path& path) {
  std::string bytes = uds_path_stem(path);
  // This byte is part of the hashed input, so dropping it would change the derived ports, which
  // the tests pin.
  bytes.push_back('\xFF');
  const std::uint64_t h = siphash13(SipKey{}, bytes);
  // The remainder is 0 to 16383, so the port lies in 49152 to 65535 and fits 16 bits. For the stem
  // "abc" it is 49152 + 9501 = 58653.
  return static_cast<std::uint16_t>(49152 + (h % 16384));
}

}  // namespace orvane::core
