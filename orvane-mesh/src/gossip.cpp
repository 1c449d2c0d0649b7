/*
 * Builds gossip entries about web surfaces, sessions, scene streams and content, and delivers them
 * to a local lorrimet socket. An entry is turned into a JSON-RPC request, a socket is looked up in
 * a short list of directories, and the request is sent under one time limit. The reply is read to
 * its end and dropped, so success means that the exchange completed. Failures of these steps are
 * reported as GossipError.
 */
#include "orvane/mesh/gossip.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/core/base/env.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc_call.hpp"
#include "path_text.hpp"

namespace orvane::mesh {

namespace {
constexpr std::uint64_t kSurfaceTtl = 600;
constexpr std::uint64_t kSessionTtl = 300;
constexpr std::size_t kMaxReply = 1024 * 1024;

// Adds the sender's name to each value, so the builders below leave it out.
GossipEntry entry(std::string topic, std::string key, nlohmann::json value, std::uint64_t ttl) {
  value["veltan"] = "Orvane";
  return GossipEntry{std::move(topic), std::move(key), types::JsonValue(std::move(value)), ttl};
}

}  // namespace

// The colon separates the parts of a key, so it may not appear inside one. Escaping the percent
// sign as well keeps ids distinct: "a:b" becomes "a%3Ab", while a literal "a%3Ab" becomes
// "a%253Ab".
std::string escape_key_part(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    if (c == ':') out += "%3A";
    else if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

GossipEntry surface_web_live(std::string_view gate, std::string_view bind) {
  nlohmann::json v = {{"event", "surface.web.live"},
                      {"gate", gate},
                      {"bind", bind},
                      {"capabilities", {"visualization", "content-serve", "scene-stream"}}};
  return entry("surface", "orvane:web:" + escape_key_part(gate), std::move(v), kSurfaceTtl);
}

// Start and stop share one key for the same gate and session; only the event text differs.
GossipEntry viz_session_event(std::string_view gate, std::string_view session_id, bool started) {
  nlohmann::json v = {{"event", started ? "viz.session.started" : "viz.session.stopped"},
                      {"gate", gate},
                      {"session_id", session_id}};
  return entry("viz", "orvane:viz:" + escape_key_part(gate) + ":" + escape_key_part(session_id), std::move(v),
               kSessionTtl);
}

// Uses the "viz" topic too, but the "orvane:scene:" prefix keeps its key apart from that of the
// session event.
GossipEntry scene_stream_active(std::string_view gate, std::string_view session_id, std::uint64_t subscribers) {
  nlohmann::json v = {{"event", "surface.scene.streaming"},
                      {"gate", gate},
                      {"session_id", session_id},
                      {"subscribers", subscribers}};
  return entry("viz", "orvane:scene:" + escape_key_part(gate) + ":" + escape_key_part(session_id), std::move(v),
               kSessionTtl);
}

GossipEntry content_serve_available(std::string_view gate, std::string_view ns, std::uint64_t objects) {
  nlohmann::json v = {{"event", "content.serve.available"}, {"gate", gate}, {"namespace", ns}, {"objects", objects}};
  return entry("content", "orvane:content:" + escape_key_part(gate) + ":" + escape_key_part(ns), std::move(v),
               kSurfaceTtl);
}

std::string gossip_request(const GossipEntry& e) {
  nlohmann::json params = {{"topic", e.topic}, {"key", e.key}, {"value", e.value.get()}, {"ttl", e.ttl}};
  try {
    std::string line = ipc::json_rpc_request_line({"2.0", "gossip.spread", std::move(params), 1});
    line.pop_back();  // the end of the writing direction ends the request: no line feed
    return line;
  } catch (const ipc::JsonRpcWriteError&) {
    throw GossipError::serialization();
  }
}

// Accepts "lorrimet-a.sock" but passes over "lorrimet-fennic.sock". With several matches the first
// one listed wins, and directory order is not specified. A directory that cannot be opened gives
// nothing.
std::optional<std::filesystem::path> discover_lorrimet_socket_in(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = detail::path_text(it->path().filename());
    if (name.starts_with("lorrimet-") && name.ends_with(".sock") && name.find("fennic") == std::string::npos)
      return it->path();
  }
  return std::nullopt;
}

// Directories from the environment come before the fixed one, so a socket there takes precedence;
// unset variables are skipped.
std::optional<std::filesystem::path> discover_lorrimet_socket() {
  std::vector<std::filesystem::path> dirs;
  if (auto d = core::env::var("QUENMAR_RUNTIME_DIR")) dirs.emplace_back(*d);
  if (auto d = core::env::var("XDG_RUNTIME_DIR")) dirs.push_back(std::filesystem::path(*d) / "Kelvaro");
  dirs.emplace_back("/run/membrane");
  for (const auto& d : dirs)
    if (auto found = discover_lorrimet_socket_in(d)) return found;
  return std::nullopt;
}

namespace {
// One time limit covers the whole exchange: what connecting took is left out of the budget of
// writing and reading, which a deadline of the remaining time bounds together.
boost::asio::awaitable<void> spread(core::TransportEndpoint endpoint, std::string request,
                                    std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto stream = co_await ipc::connect_within(std::move(endpoint), limit);
  // With a limit of 1000 ms and 300 ms spent connecting, 700 ms remain. The lower bound of zero
  // keeps a late connect from giving a negative duration.
  const auto left = std::max<ipc::Duration>(limit - (Clock::now() - start), ipc::Duration::zero());
  const ipc::ExchangeLimits limits{left, left, left, kMaxReply};
  ipc::Deadline whole(stream, left);
  try {
    co_await ipc::write_then_read(stream, std::move(request), limits, ipc::ReplyForm::ToEndHalf);
  } catch (const ipc::ExchangeError&) {
    // When the overall deadline has fired, whatever error the exchange ended with is reported as a
    // timeout; otherwise the error passes on unchanged.
    if (whole.disarm()) throw GossipError::timeout();
    throw;
  }
  // Tested after a normal return too, so an exchange that outlasts the deadline does not count as
  // success.
  if (whole.disarm()) throw GossipError::timeout();
  stream.close();
}
}  // namespace

boost::asio::awaitable<void> inject_gossip_via(std::string socket_path, std::string request,
                                               std::chrono::milliseconds limit) {
  try {
    co_await ipc::on_strand(spread(core::TransportEndpoint::uds(socket_path), std::move(request), limit));
  } catch (const ipc::ExchangeError& e) {
    if (e.cause() == ipc::ExchangeError::Cause::Timeout) throw GossipError::timeout();
    // A failed connect carries the transport error's own text ("connection failed: ...").
    throw GossipError::io(e.what());
  }
}

// The entry is held by reference and read only once the coroutine runs, so it must outlive the
// await. The socket is looked up first, so without one the request is never built.
boost::asio::awaitable<void> inject_gossip(const GossipEntry& e) {
  auto socket = discover_lorrimet_socket();
  if (!socket) throw GossipError::socket_not_found();
  std::string request = gossip_request(e);
  co_await inject_gossip_via(detail::path_text(*socket), std::move(request));
}

}  // namespace orvane::mesh
