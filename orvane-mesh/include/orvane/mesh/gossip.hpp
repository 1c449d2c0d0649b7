#pragma once
// Announcing this program's live surfaces to the family's gossip service: short-lived key-value
// entries sent fire-and-forget as JSON-RPC "gossip.spread" over the service's local socket.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "orvane/types/json_value.hpp"

namespace orvane::mesh {

struct GossipEntry {
  std::string topic;
  std::string key;
  types::JsonValue value;  // always an object
  std::uint64_t ttl = 0;
  bool operator==(const GossipEntry&) const = default;
};

/// A failed announcement; what() is the display text.
class GossipError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { SocketNotFound, Timeout, Io, Serialization };
  static GossipError socket_not_found() { return {Kind::SocketNotFound, "Lorrimet socket not found"}; }
  static GossipError timeout() { return {Kind::Timeout, "gossip inject timed out"}; }
  static GossipError io(const std::string& text) { return {Kind::Io, "IO error: " + text}; }
  static GossipError serialization() { return {Kind::Serialization, "serialization error"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  GossipError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind_;
};

// Builders. Ids go into the key after a ":" separator, so a ":" inside gate, session id or
// namespace is escaped ("%3A", and "%" itself as "%25"): one id can never spell another's key.
GossipEntry surface_web_live(std::string_view gate, std::string_view bind);
GossipEntry viz_session_event(std::string_view gate, std::string_view session_id, bool started);
GossipEntry scene_stream_active(std::string_view gate, std::string_view session_id, std::uint64_t subscribers);
GossipEntry content_serve_available(std::string_view gate, std::string_view ns, std::uint64_t objects);

/// The key part of an id: ":" as "%3A", "%" as "%25", everything else unchanged.
std::string escape_key_part(std::string_view id);

/// The compact request bytes of an entry (keys in ascending order, no line end).
std::string gossip_request(const GossipEntry& entry);

/// Searches $QUENMAR_RUNTIME_DIR, $XDG_RUNTIME_DIR/Kelvaro and /run/membrane.
std::optional<std::filesystem::path> discover_lorrimet_socket();
/// The first "lorrimet-*.sock" entry (without "fennic" in its name) of `dir`.
std::optional<std::filesystem::path> discover_lorrimet_socket_in(const std::filesystem::path& dir);

inline constexpr std::chrono::milliseconds kGossipTimeout{500};

/// Sends the entry; throws GossipError. A JSON-RPC error reply counts as success.
boost::asio::awaitable<void> inject_gossip(const GossipEntry& entry);
/// The exchange alone, under `limit`: connect, write, shut down writing, read to the end.
boost::asio::awaitable<void> inject_gossip_via(std::string socket_path, std::string request,
                                               std::chrono::milliseconds limit = kGossipTimeout);

}  // namespace orvane::mesh
